// With a sentinel API key in the environment, nothing a failed provider call gives back holds
// it: not an error text, not a piece streamed before the failure, for every provider and also
// when the server echoes the key it was sent in its error body.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../http/fixture_server.h"
#include "adapter_test_util.h"
#include "async/task.h"
#include "env_guard.h"
#include "json/writer.h"
#include "llm/adapter_table.h"

namespace keldrun::llm {
namespace {

using json::Object;
using json::Value;

struct Provider {
  LlmProvider provider;
  const char* key_variable;
  const char* base_variable;
  const char* base_path;  // appended to the server's URL
};

constexpr Provider kProviders[] = {
    {LlmProvider::OpenAi, "OPENAI_API_KEY", "OPENAI_BASE_URL", "/v1"},
    {LlmProvider::Mistral, "MISTRAL_API_KEY", "MISTRAL_BASE_URL", "/v1"},
    {LlmProvider::MiniMax, "MINIMAX_API_KEY", "MINIMAX_BASE_URL", "/v1"},
    {LlmProvider::OpenRouter, "OPENROUTER_API_KEY", "OPENROUTER_BASE_URL", "/v1"},
    {LlmProvider::HuggingFace, "HF_TOKEN", "HF_BASE_URL", "/v1"},
    {LlmProvider::Anthropic, "ANTHROPIC_API_KEY", "ANTHROPIC_BASE_URL", ""},
    {LlmProvider::Google, "GEMINI_API_KEY", "GOOGLE_GEMINI_BASE_URL", ""},
    {LlmProvider::Google, "GOOGLE_API_KEY", "GOOGLE_GEMINI_BASE_URL", ""},
};

// Everything a call gave back, as one text to search.
std::string everything(const LlmResult& r, const std::vector<std::string>& pieces) {
  std::string all;
  for (const std::string& p : pieces) all += p + "\n";
  if (!r) return all + r.error().to_string();
  all += r->text + "\n" + r->model + "\n" + r->finish_reason.value_or("");
  if (r->tool_calls) {
    for (const LlmToolCall& c : *r->tool_calls) all += c.id + c.name + json::to_string(c.arguments);
  }
  return all;
}

TEST(SecretsScan, NoCallGivesBackTheKey) {
  keldrun::testing::FixtureServer server;
  for (const Provider& p : kProviders) {
    testing::EnvGuard env;
    const std::string key = std::string("sk-sentinel-") + p.key_variable + "-0123456789";
    env.set(p.key_variable, key);
    env.set(p.base_variable, server.url(p.base_path));
    auto adapter = adapter_from_env(p.provider, "");
    ASSERT_NE(adapter, nullptr) << p.key_variable;
    const std::string echo =
        R"({"error":{"message":"Incorrect API key provided: )" + key + R"("}})";

    struct Scenario {
      const char* name;
      bool stream;
      Value reply;
    };
    const Scenario scenarios[] = {
        {"401 echoing the key", false, Value(Object{{"status", 401}, {"body", Value(echo)}})},
        {"401 echoing the key, streamed", true,
         Value(Object{{"status", 401}, {"body", Value(echo)}})},
        {"200 not JSON, echoing the key", false,
         Value(Object{{"status", 200}, {"body", Value("<" + key)}})},
        {"connection closed mid-body", true,
         Value(Object{{"chunks", Value(json::Array{Value("data: " + key),
                                                   Value(Object{{"close", true}})})}})},
    };
    for (const Scenario& s : scenarios) {
      server.reset();
      server.script(json::to_string(Value(json::Array{s.reply})));
      LlmRequest request;
      request.provider = p.provider;
      request.messages = {testing::message("user", "hi")};
      std::vector<std::string> pieces;
      LlmResult r = s.stream
                        ? async::sync_wait(adapter->stream(
                              request, [&](std::string_view piece) { pieces.emplace_back(piece); }))
                        : async::sync_wait(adapter->complete(request));
      // The key did reach the server: the scan is not vacuous.
      const std::string sent = json::to_string(server.requests());
      EXPECT_NE(sent.find(key), std::string::npos) << p.key_variable << ": " << s.name;
      const std::string seen = everything(r, pieces);
      EXPECT_EQ(seen.find(key), std::string::npos) << p.key_variable << ": " << s.name << "\n"
                                                   << seen;
    }
  }
}

}  // namespace
}  // namespace keldrun::llm
