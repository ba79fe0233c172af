// The adapters against a real small model: llama-cpp-python's chat-completions server directly,
// and a LiteLLM proxy in front of it for the Anthropic and Gemini formats and for a deployment
// that forces a tool call. Run through tests/servers/llm_servers.sh, which starts the servers
// and passes their addresses. Replies vary slightly even at temperature 0, so only their
// structure is checked.
#include <gtest/gtest.h>

#include <cstdlib>
#include <numeric>
#include <string>
#include <vector>

#include "../cpp/llm/env_guard.h"
#include "async/task.h"
#include "json/reader.h"
#include "llm/anthropic.h"
#include "llm/gemini.h"
#include "llm/openai_compatible.h"

namespace keldrun::llm {
namespace {

using testing::EnvGuard;

// Gives an empty string when the variable is unset, so SetUp can test with empty(); only the two
// URLs are required afterwards.
std::string required_env(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

// A fixture that reads the server addresses and the proxy key from the environment. Each test sets
// the variables its adapter needs through the EnvGuard member env_.
class RealModel : public ::testing::Test {
 protected:
  void SetUp() override {
    chat_ = required_env("KELDRUN_E2E_CHAT_URL");
    proxy_ = required_env("KELDRUN_E2E_PROXY_URL");
    key_ = required_env("KELDRUN_E2E_PROXY_KEY");
    // A fatal failure in SetUp stops gtest from running the test body.
    if (chat_.empty() || proxy_.empty()) {
      GTEST_FAIL() << "the model servers are not running: run this binary through "
                      "tests/servers/llm_servers.sh run (make test does)";
    }
    // These are cleared first, so that a value from the caller's environment cannot point an
    // adapter at another server. Each test then sets only the ones it needs.
    for (const char* v : {"OPENAI_BASE_URL", "LMSTUDIO_BASE_URL", "ANTHROPIC_BASE_URL",
                          "GOOGLE_GEMINI_BASE_URL", "KELDRUN_READ_TIMEOUT"}) {
      env_.unset(v);
    }
  }

  // Builds a request with one user message at temperature 0. max_tokens defaults to 24, and
  // expect_text_both_ways uses it as the upper bound on the reported completion tokens.
  static LlmRequest ask(LlmProvider provider, std::string model, std::string text,
                        uint32_t max_tokens = 24) {
    LlmRequest r;
    r.provider = provider;
    r.model = std::move(model);
    r.temperature = 0.0;
    r.max_tokens = max_tokens;
    LlmMessage m;
    m.role = "user";
    m.content = std::move(text);
    r.messages.push_back(std::move(m));
    return r;
  }

  // One-shot and streamed: text comes back, the pieces make up the streamed text, and a
  // finish reason from `finishes` ends both.
  static void expect_text_both_ways(const LlmProviderAdapter& adapter, const LlmRequest& request,
                                    const std::vector<std::string>& finishes, bool usage_in_stream) {
    // sync_wait blocks until the adapter's task is done; on failure the assertion prints error().
    auto whole = async::sync_wait(adapter.complete(request));
    ASSERT_TRUE(whole) << whole.error().to_string();
    EXPECT_FALSE(whole->text.empty());
    // A plain prompt must give no tool call list at all, not merely an empty one.
    EXPECT_FALSE(whole->tool_calls);
    ASSERT_TRUE(whole->finish_reason);
    EXPECT_NE(std::find(finishes.begin(), finishes.end(), *whole->finish_reason), finishes.end())
        << *whole->finish_reason;
    EXPECT_GT(whole->usage.completion_tokens, 0u);
    // This dereferences max_tokens, so every request passed in must set it, as ask always does.
    EXPECT_LE(whole->usage.completion_tokens, *request.max_tokens);
    EXPECT_EQ(whole->provider, request.provider);

    std::vector<std::string> pieces;
    auto streamed = async::sync_wait(
        adapter.stream(request, [&](std::string_view p) { pieces.emplace_back(p); }));
    ASSERT_TRUE(streamed) << streamed.error().to_string();
    // Requiring at least two pieces shows the reply arrived in parts, and joining them in order
    // must give exactly the streamed text.
    EXPECT_GE(pieces.size(), 2u);
    EXPECT_EQ(std::accumulate(pieces.begin(), pieces.end(), std::string()), streamed->text);
    EXPECT_FALSE(streamed->text.empty());
    ASSERT_TRUE(streamed->finish_reason);
    EXPECT_NE(std::find(finishes.begin(), finishes.end(), *streamed->finish_reason), finishes.end())
        << *streamed->finish_reason;
    // Some servers send no usage in a stream; the flag skips the check for those.
    if (usage_in_stream) {
      EXPECT_GT(streamed->usage.completion_tokens, 0u);
    }
  }

  std::string chat_;
  std::string proxy_;
  std::string key_;
  EnvGuard env_;
};

TEST_F(RealModel, ChatCompletionsThroughTheOpenAiBaseUrl) {
  env_.set("OPENAI_BASE_URL", chat_);
  auto adapter = OpenAiCompatibleAdapter::openai("sk-unused");
  // The llama server sends no usage in its streams.
  expect_text_both_ways(*adapter, ask(LlmProvider::OpenAi, "smollm", "Say hello."),
                        {"stop", "length"}, false);
}

TEST_F(RealModel, ChatCompletionsThroughTheLmStudioPreset) {
  env_.set("LMSTUDIO_BASE_URL", chat_);
  auto adapter = OpenAiCompatibleAdapter::lmstudio("smollm");
  expect_text_both_ways(*adapter, ask(LlmProvider::LmStudio, "", "Name a colour."),
                        {"stop", "length"}, false);
}

// The request goes to the deployment "smollm-forced-tool" and offers one tool, whose schema
// requires a string "city".
LlmRequest weather_request(LlmProvider provider) {
  LlmRequest r;
  r.provider = provider;
  r.model = "smollm-forced-tool";
  r.temperature = 0.0;
  r.max_tokens = 48;
  LlmMessage m;
  m.role = "user";
  m.content = "What is the weather in Paris?";
  r.messages.push_back(m);
  r.tools = std::vector{LlmToolDef{
      "get_weather", "The weather in a city.",
      *json::parse(R"({"type":"object","properties":{"city":{"type":"string"}},"required":["city"]})")}};
  return r;
}

// Checks the shape of the answer, not its values: exactly one call, named get_weather, with a
// non-empty id and object arguments holding a string "city".
void expect_weather_call(const LlmResult& r) {
  ASSERT_TRUE(r) << r.error().to_string();
  ASSERT_TRUE(r->tool_calls);
  ASSERT_EQ(r->tool_calls->size(), 1u);
  const LlmToolCall& call = r->tool_calls->front();
  EXPECT_EQ(call.name, "get_weather");
  EXPECT_FALSE(call.id.empty());
  EXPECT_TRUE(call.arguments.is_object());
  EXPECT_TRUE(call.arguments["city"].is_string()) << "arguments without a city";
  // The server sends "content": null beside the calls.
  EXPECT_EQ(r->text, "");
  // Compares the optional with a literal, so the check fails if the finish reason is absent.
  EXPECT_EQ(r->finish_reason, "tool_calls");
}

TEST_F(RealModel, ForcedToolCallOneShotAndStreamed) {
  // The proxy's deployment forces the tool: the adapters send no tool choice of their own.
  env_.set("OPENAI_BASE_URL", proxy_ + "/v1");
  env_.set("LMSTUDIO_BASE_URL", proxy_ + "/v1");
  auto openai = OpenAiCompatibleAdapter::openai(key_);
  auto lmstudio = OpenAiCompatibleAdapter::lmstudio();
  // Both presets get the same checks, and the trace names the provider of any failure.
  for (const OpenAiCompatibleAdapter* adapter : {openai.get(), lmstudio.get()}) {
    SCOPED_TRACE(std::string(to_string(adapter->provider())));
    const LlmRequest request = weather_request(adapter->provider());
    auto whole = async::sync_wait(adapter->complete(request));
    expect_weather_call(whole);
    std::vector<std::string> pieces;
    auto streamed = async::sync_wait(
        adapter->stream(request, [&](std::string_view p) { pieces.emplace_back(p); }));
    expect_weather_call(streamed);
    // A forced tool call streams no text, so the text callback must never have received a piece.
    EXPECT_TRUE(pieces.empty());

    // The call and its result sent back: the server takes the empty content beside the calls.
    if (!whole || !whole->tool_calls) continue;
    // A second guard, local to this iteration, points OPENAI_BASE_URL at the direct chat server
    // for the follow-up.
    EnvGuard env;
    env.set("OPENAI_BASE_URL", chat_);
    auto chat = OpenAiCompatibleAdapter::openai("sk-unused");
    LlmRequest follow_up = ask(LlmProvider::OpenAi, "smollm", "What is the weather in Paris?");
    LlmMessage assistant;
    assistant.role = "assistant";
    assistant.tool_calls = whole->tool_calls;
    LlmMessage result;
    result.role = "tool";
    // The result is tied to its call by the id copied from the one-shot answer.
    result.tool_call_id = whole->tool_calls->front().id;
    result.content = R"({"celsius":18,"sky":"clear"})";
    follow_up.messages.push_back(assistant);
    follow_up.messages.push_back(result);
    auto answer = async::sync_wait(chat->complete(follow_up));
    ASSERT_TRUE(answer) << answer.error().to_string();
    // Only non-empty text is required; the answer's wording is not checked.
    EXPECT_FALSE(answer->text.empty());
  }
}

TEST_F(RealModel, AnthropicMessagesThroughTheProxy) {
  env_.set("ANTHROPIC_BASE_URL", proxy_);
  env_.set("ANTHROPIC_API_KEY", key_);
  // from_env can fail, so it is asserted before the double dereference below.
  auto adapter = AnthropicAdapter::from_env();
  ASSERT_TRUE(adapter);
  expect_text_both_ways(**adapter, ask(LlmProvider::Anthropic, "claude-smollm", "Say hello."),
                        {"end_turn", "max_tokens"}, true);
}

TEST_F(RealModel, GeminiThroughTheProxy) {
  env_.set("GOOGLE_GEMINI_BASE_URL", proxy_);
  env_.set("GEMINI_API_KEY", key_);
  auto adapter = GeminiAdapter::from_env();
  ASSERT_TRUE(adapter);
  // This format reports finish reasons in upper case, unlike the other two.
  expect_text_both_ways(**adapter, ask(LlmProvider::Google, "gemini-smollm", "Say hello."),
                        {"STOP", "MAX_TOKENS"}, true);
}

}  // namespace
}  // namespace keldrun::llm
