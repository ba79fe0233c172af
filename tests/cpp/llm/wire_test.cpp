// The three adapters against a scripted HTTP server: the exact request each one sends, and the
// replies that break clients (split events, late tool-call indexes, usage-only chunks, ping and
// error events, non-2xx statuses, bodies that are not JSON, a server that stalls).
#include <gtest/gtest.h>

#include "../http/fixture_server.h"
#include "adapter_test_util.h"
#include "async/task.h"
#include "env_guard.h"
#include "json/writer.h"
#include "llm/anthropic.h"
#include "llm/gemini.h"
#include "llm/openai_compatible.h"

namespace keldrun::llm {
namespace {

using json::Array;
using json::Object;
using json::Value;
using keldrun::testing::FixtureServer;
using testing::EnvGuard;
using testing::message;
using testing::parse;

// Every variable an adapter reads for its base address, plus the read timeout; SetUp unsets them
// all, so a value in the environment running the tests cannot point a request away from the
// fixture server.
constexpr const char* kBaseVariables[] = {
    "OPENAI_BASE_URL",  "ANTHROPIC_BASE_URL", "GOOGLE_GEMINI_BASE_URL", "MISTRAL_BASE_URL",
    "MINIMAX_BASE_URL", "OPENROUTER_BASE_URL", "HF_BASE_URL",           "LMSTUDIO_BASE_URL",
    "OLLAMA_HOST",      "KELDRUN_READ_TIMEOUT"};

// A reply whose body is sent whole.
Value whole(int status, std::string_view body) {
  // The fixture server takes each reply as a JSON object; this one sends its status and body in
  // one piece.
  return Value(Object{{"status", status}, {"body", body}});
}
// A reply sent as these chunks, as an event stream.
Value chunked(std::vector<Value> steps) {
  // Each step is a text chunk, or an object that the tests below use to send base64-given bytes or
  // to stall.
  return Value(Object{{"headers", Object{{"Content-Type", "text/event-stream"}}},
                      {"chunks", Value(Array(std::move(steps)))}});
}

class WireTest : public ::testing::Test {
 protected:
  // One server serves the whole suite; SetUp resets it before each test, and the tests rely on
  // this so that only_request sees only their own calls.
  static void SetUpTestSuite() { server_ = new FixtureServer(); }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }
  void SetUp() override {
    server_->reset();
    for (const char* v : kBaseVariables) env_.unset(v);
  }

  static void script(std::vector<Value> replies) {
    // The replies go over as one JSON array and answer the following requests in order, which is
    // why the Anthropic and Gemini stream tests script two replies for their two calls.
    server_->script(json::to_string(Value(Array(std::move(replies)))));
  }
  // The one request the server got.
  static Value only_request() {
    Value seen = server_->requests();
    EXPECT_EQ(seen.size(), 1u);
    // A count other than one is flagged but the test goes on, and with nothing seen an empty Value
    // is returned instead of indexing an empty array.
    return seen.size() == 0 ? Value() : seen[0];
  }

  static LlmResult run(const LlmProviderAdapter& adapter, const LlmRequest& request) {
    // sync_wait blocks until the adapter's asynchronous call completes.
    return async::sync_wait(adapter.complete(request));
  }
  static LlmResult run_stream(const LlmProviderAdapter& adapter, const LlmRequest& request,
                              std::vector<std::string>& pieces) {
    // Each streamed text piece is appended to the caller's vector, so pieces delivered before a
    // failure can still be checked.
    return async::sync_wait(
        adapter.stream(request, [&](std::string_view p) { pieces.emplace_back(p); }));
  }

  static FixtureServer* server_;
  EnvGuard env_;
};

FixtureServer* WireTest::server_ = nullptr;

// The model defaults to empty, and tests that leave it empty check which model the adapter sends
// on its own.
LlmRequest request_of(LlmProvider provider, std::string model = "",
                      std::vector<LlmMessage> messages = {}) {
  LlmRequest r;
  r.provider = provider;
  r.model = std::move(model);
  r.messages = std::move(messages);
  return r;
}

// Fills every part a body is built from (system text, token cap, text plus image message, one
// tool, strict structured output), so each adapter's whole body can be compared at once.
LlmRequest rich_request(LlmProvider provider, std::string model) {
  LlmRequest r;
  r.provider = provider;
  r.model = std::move(model);
  r.system = "Be brief.";
  r.max_tokens = 32;
  r.messages = {LlmMessage::with_blocks(
      "user", {ContentBlock::of_text("What is this?"),
               ContentBlock::image(MediaSource::base64("image/png", "iVBORw0K"))})};
  r.tools = std::vector{LlmToolDef{"lookup", "Looks up a word.",
                                   parse(R"({"type":"object","properties":{"word":{"type":"string"}}})")}};
  r.response_format = ResponseFormat{"answer", parse(R"({"type":"object"})"), true};
  return r;
}

TEST_F(WireTest, ChatCompletionsRequestAndAnswer) {
  env_.set("OPENAI_BASE_URL", server_->url("/v1/"));
  auto adapter = OpenAiCompatibleAdapter::openai("sk-test");
  script({whole(200, R"({"choices":[{"message":{"role":"assistant","content":null,"tool_calls":[
              {"id":"call_1","type":"function","function":{"name":"lookup","arguments":"{\"word\":\"cat\"}"}}]},
              "finish_reason":"tool_calls"}],"usage":{"prompt_tokens":20,"completion_tokens":7}})")});
  // The expected body below carries gpt-4o-mini, not the model named here, and the result's model
  // reports what was sent, since the scripted reply names none.
  auto r = run(*adapter, rich_request(LlmProvider::OpenAi, "claude-sonnet-4-6"));
  ASSERT_TRUE(r) << r.error().to_string();
  EXPECT_EQ(r->text, "");
  ASSERT_TRUE(r->tool_calls);
  // The arguments string from the reply is parsed into JSON, and the null content leaves text
  // empty.
  EXPECT_EQ(*r->tool_calls, (std::vector<LlmToolCall>{{"call_1", "lookup", parse(R"({"word":"cat"})")}}));
  EXPECT_EQ(r->finish_reason, "tool_calls");
  // Absent cache counts stay nullopt rather than becoming 0.
  EXPECT_EQ(r->usage, (LlmUsage{20, 7, std::nullopt, std::nullopt}));
  EXPECT_EQ(r->model, "gpt-4o-mini");

  Value seen = only_request();
  EXPECT_EQ(seen["path"].as_string(), "/v1/chat/completions");
  EXPECT_EQ(seen["headers"]["authorization"].as_string(), "Bearer sk-test");
  EXPECT_EQ(seen["headers"]["content-type"].as_string(), "application/json");
  // Keys come out sorted. The system text becomes a first message with role system, the base64
  // image becomes a data URL, and response_format turns into a json_schema block keeping its name,
  // schema and strict flag.
  EXPECT_EQ(seen["body"].as_string(),
            R"({"max_tokens":32,"messages":[{"content":"Be brief.","role":"system"},)"
            R"({"content":[{"text":"What is this?","type":"text"},{"image_url":{"url":"data:image/png;base64,iVBORw0K"},"type":"image_url"}],"role":"user"}],)"
            R"("model":"gpt-4o-mini","response_format":{"json_schema":{"name":"answer","schema":{"type":"object"},"strict":true},"type":"json_schema"},)"
            R"("tools":[{"function":{"description":"Looks up a word.","name":"lookup","parameters":{"properties":{"word":{"type":"string"}},"type":"object"}},"type":"function"}]})");
}

TEST_F(WireTest, EveryPresetGoesToItsBase) {
  struct Case {
    const char* variable;
    std::string value;
    std::function<std::unique_ptr<OpenAiCompatibleAdapter>()> make;
    const char* path;
    bool keyed;
  };
  // The Ollama variable holds only host and port, and its expected path shows the adapter adds /v1
  // itself.
  const std::string host = "127.0.0.1:" + std::to_string(server_->port());
  // In the last case the variable points at port 1, where nothing listens, so a successful call
  // proves the explicit base was used; its trailing slashes collapse before chat/completions is
  // added.
  const Case cases[] = {
      {"OPENAI_BASE_URL", server_->url("/oa/v1"), [] { return OpenAiCompatibleAdapter::openai("k1"); },
       "/oa/v1/chat/completions", true},
      {"MISTRAL_BASE_URL", server_->url("/mi/v1"), [] { return OpenAiCompatibleAdapter::mistral("k1"); },
       "/mi/v1/chat/completions", true},
      {"MINIMAX_BASE_URL", server_->url("/mm/v1"), [] { return OpenAiCompatibleAdapter::minimax("k1"); },
       "/mm/v1/chat/completions", true},
      {"OPENROUTER_BASE_URL", server_->url("/or/api/v1"),
       [] { return OpenAiCompatibleAdapter::openrouter("k1"); }, "/or/api/v1/chat/completions", true},
      {"HF_BASE_URL", server_->url("/hf/v1"), [] { return OpenAiCompatibleAdapter::huggingface("k1"); },
       "/hf/v1/chat/completions", true},
      {"LMSTUDIO_BASE_URL", server_->url("/lm/v1"), [] { return OpenAiCompatibleAdapter::lmstudio(); },
       "/lm/v1/chat/completions", false},
      {"OLLAMA_HOST", host, [] { return OpenAiCompatibleAdapter::ollama(); }, "/v1/chat/completions",
       false},
      // An explicit base wins over the variable.
      {"LMSTUDIO_BASE_URL", "http://127.0.0.1:1/v1",
       [&] { return OpenAiCompatibleAdapter::lmstudio(std::nullopt, server_->url("/given/v1//")); },
       "/given/v1/chat/completions", false},
  };
  for (const Case& c : cases) {
    // Resetting per case keeps only_request to this case's one call, and the guard made inside the
    // loop scopes the variable to this case.
    server_->reset();
    EnvGuard env;
    env.set(c.variable, c.value);
    auto adapter = c.make();
    script({whole(200, R"({"choices":[{"message":{"content":"ok"}}]})")});
    auto r = run(*adapter, request_of(adapter->provider(), "", {message("user", "hi")}));
    ASSERT_TRUE(r) << c.variable << ": " << r.error().to_string();
    EXPECT_EQ(r->text, "ok");
    Value seen = only_request();
    EXPECT_EQ(seen["path"].as_string(), c.path) << c.variable;
    // Only the presets made with a key send an authorization header; lmstudio and ollama are made
    // without one.
    EXPECT_EQ(seen["headers"].find("authorization") != nullptr, c.keyed) << c.variable;
  }
}

TEST_F(WireTest, ChatCompletionsStream) {
  env_.set("OPENAI_BASE_URL", server_->url("/v1"));
  auto adapter = OpenAiCompatibleAdapter::openai("sk-test", "gpt-x");
  // Besides the split event, the steps send a role-only first delta, a comment, tool-call
  // fragments whose index 1 arrives before index 0, a finish event, a usage-only event with empty
  // choices, and the done marker.
  std::vector<Value> steps = {
      Value("data: {\"choices\":[{\"delta\":{\"role\":\"assistant\"},\"finish_reason\":null}]}\n\n"),
      // An event split in the middle of its JSON and of a two-byte character, with CR LF lines.
      Value("data: {\"choices\":[{\"delta\":{\"content\":\"Caf"),
      Value(Object{{"b64", "w6k="}}),  // é
      Value("\"}}]}\r\n\r\n: keep-alive comment\n\n"),
      Value("data: {\"choices\":[{\"delta\":{\"tool_calls\":[{\"index\":1,\"id\":\"b\",\"function\":{\"name\":\"second\",\"arguments\":\"\"}}]}}]}\n\n"),
      Value("data: {\"choices\":[{\"delta\":{\"tool_calls\":[{\"index\":0,\"id\":\"a\",\"function\":{\"name\":\"first\",\"arguments\":\"{\\\"x\\\"\"}}]}}]}\n\n"),
      Value("data: {\"choices\":[{\"delta\":{\"tool_calls\":[{\"index\":0,\"function\":{\"arguments\":\":1}\"}}]}}]}\n\n"),
      Value("data: {\"choices\":[{\"delta\":{},\"finish_reason\":\"tool_calls\"}]}\n\n"),
      Value("data: {\"choices\":[],\"usage\":{\"prompt_tokens\":3,\"completion_tokens\":4}}\n\n"),
      Value("data: [DONE]\n\n"),
  };
  script({chunked(std::move(steps))});
  std::vector<std::string> pieces;
  auto r = run_stream(*adapter, request_of(LlmProvider::OpenAi, "", {message("user", "hi")}),
                      pieces);
  ASSERT_TRUE(r) << r.error().to_string();
  // Only content deltas reach the callback, and the split event still arrives as a single piece.
  EXPECT_EQ(pieces, std::vector<std::string>{"Café"});
  EXPECT_EQ(r->text, "Café");
  ASSERT_TRUE(r->tool_calls);
  // Calls are ordered by index, not arrival. Index 0's fragments join into {"x":1}, and index 1's
  // empty arguments become {}.
  EXPECT_EQ(*r->tool_calls, (std::vector<LlmToolCall>{{"a", "first", parse(R"({"x":1})")},
                                                      {"b", "second", parse("{}")}}));
  EXPECT_EQ(r->finish_reason, "tool_calls");
  // These counts come from the event whose choices are empty.
  EXPECT_EQ(r->usage, (LlmUsage{3, 4, std::nullopt, std::nullopt}));
  // With an empty request model the body carries the model passed to openai, and streaming adds
  // stream_options asking for usage.
  EXPECT_EQ(only_request()["body"].as_string(),
            R"({"messages":[{"content":"hi","role":"user"}],"model":"gpt-x","stream":true,"stream_options":{"include_usage":true}})");
}

TEST_F(WireTest, LastEventWithoutBlankLineIsRead) {
  env_.set("OPENAI_BASE_URL", server_->url("/v1"));
  auto adapter = OpenAiCompatibleAdapter::openai("k");
  script({chunked({Value("data: {\"choices\":[{\"delta\":{\"content\":\"a\"}}]}\n\n"),
                   Value("data: {\"choices\":[{\"delta\":{\"content\":\"b\"}}]}")})});
  std::vector<std::string> pieces;
  auto r = run_stream(*adapter, request_of(LlmProvider::OpenAi), pieces);
  ASSERT_TRUE(r) << r.error().to_string();
  // The last event has no blank line after it, so b arrives only through the SSE flush at the end
  // of the body.
  EXPECT_EQ(pieces, (std::vector<std::string>{"a", "b"}));
}

TEST_F(WireTest, FailuresAndTheirTexts) {
  const std::string key = "sk-secret-123";
  env_.set("OPENAI_BASE_URL", server_->url("/v1"));
  env_.set("ANTHROPIC_BASE_URL", server_->url());
  env_.set("GOOGLE_GEMINI_BASE_URL", server_->url());
  env_.set("ANTHROPIC_API_KEY", key);
  env_.set("GEMINI_API_KEY", key);
  auto chat = OpenAiCompatibleAdapter::openai(key);
  // from_env is dereferenced at once, so each key variable must be set before the call; Gemini
  // gets its key here through GEMINI_API_KEY.
  auto anthropic = std::move(*AnthropicAdapter::from_env());
  auto gemini = std::move(*GeminiAdapter::from_env());
  // An error body that repeats the key; each expected text below shows it replaced by [REDACTED].
  const std::string echo = R"({"error":{"message":"Incorrect API key provided: )" + key + R"("}})";
  struct Case {
    const char* name;
    const LlmProviderAdapter* adapter;
    bool stream;
    Value reply;
    std::string error;
  };
  const std::string redacted = R"({"error":{"message":"Incorrect API key provided: [REDACTED]"}})";
  // A non-2xx status gives the status, a reason phrase where one is expected, and the body, so 529
  // shows only its number. A decode failure quotes the JSON reader: {"content":[]} is 14
  // characters long, so the missing usage is reported at column 14.
  const Case cases[] = {
      {"401 echoing the key", chat.get(), false, whole(401, echo),
       "provider error: openai-compatible returned 401 Unauthorized: " + redacted},
      {"429 streamed", chat.get(), true, whole(429, "slow down"),
       "provider error: openai-compatible returned 429 Too Many Requests: slow down"},
      {"200 that is not JSON", chat.get(), false, whole(200, "<html>busy</html>"),
       "provider error: openai-compatible response decode failed: expected value at line 1 column 1"},
      {"anthropic 500 echoing the key", anthropic.get(), false, whole(500, echo),
       "provider error: anthropic returned 500 Internal Server Error: " + redacted},
      {"anthropic answer of another shape", anthropic.get(), false, whole(200, R"({"content":[]})"),
       "provider error: anthropic response decode failed: missing field `usage` at line 1 column 14"},
      {"anthropic 529 streamed, unknown reason", anthropic.get(), true, whole(529, "overloaded"),
       "provider error: anthropic returned 529: overloaded"},
      {"gemini 403 echoing the key", gemini.get(), true, whole(403, echo),
       "provider error: gemini returned 403 Forbidden: " + redacted},
      {"gemini 200 that is not JSON", gemini.get(), false, whole(200, "<html>"),
       "provider error: gemini response decode failed: expected value at line 1 column 1"},
  };
  for (const Case& c : cases) {
    server_->reset();
    script({c.reply});
    LlmRequest request = request_of(c.adapter->provider(), "", {message("user", "hi")});
    std::vector<std::string> pieces;
    auto r = c.stream ? run_stream(*c.adapter, request, pieces) : run(*c.adapter, request);
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error().to_string(), c.error) << c.name;
    // No case may pass text to the callback, not even the streamed failures.
    EXPECT_TRUE(pieces.empty()) << c.name;
  }
}

TEST_F(WireTest, TransportFailures) {
  // A short read timeout makes the stalled replies below fail quickly instead of hanging the test.
  env_.set("KELDRUN_READ_TIMEOUT", "0.3");
  env_.set("OPENAI_BASE_URL", server_->url("/v1"));
  auto chat = OpenAiCompatibleAdapter::openai("k");
  // A stream that stops sending after its first event.
  script({chunked({Value("data: {\"choices\":[{\"delta\":{\"content\":\"a\"}}]}\n\n"),
                   Value(Object{{"stall", true}})})});
  std::vector<std::string> pieces;
  auto stalled = run_stream(*chat, request_of(LlmProvider::OpenAi), pieces);
  ASSERT_FALSE(stalled);
  EXPECT_TRUE(stalled.error().to_string().starts_with(
      "provider error: openai-compatible stream read failed: "))
      << stalled.error().to_string();
  // The piece sent before the stall was already delivered and is not taken back.
  EXPECT_EQ(pieces, std::vector<std::string>{"a"});

  // A whole answer that never comes.
  script({chunked({Value(Object{{"stall", true}})})});
  // Without streaming, the same stall is reported as a failed request rather than a failed stream
  // read.
  auto silent = run(*chat, request_of(LlmProvider::OpenAi));
  ASSERT_FALSE(silent);
  EXPECT_TRUE(silent.error().to_string().starts_with(
      "provider error: openai-compatible request failed: "))
      << silent.error().to_string();

  // Nobody listening.
  auto nowhere = OpenAiCompatibleAdapter::lmstudio(std::nullopt, "http://127.0.0.1:1/v1");
  // The explicit base bypasses the variables cleared in SetUp, and both calls fail before any
  // reply arrives.
  auto refused = run(*nowhere, request_of(LlmProvider::LmStudio));
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().to_string().starts_with(
      "provider error: openai-compatible request failed: "));
  auto refused_stream = run_stream(*nowhere, request_of(LlmProvider::LmStudio), pieces);
  ASSERT_FALSE(refused_stream);
  EXPECT_TRUE(refused_stream.error().to_string().starts_with(
      "provider error: openai-compatible stream request failed: "));
}

TEST_F(WireTest, AnthropicRequestAndAnswer) {
  env_.set("ANTHROPIC_BASE_URL", server_->url("/"));
  env_.set("ANTHROPIC_API_KEY", "ak-test");
  auto adapter = std::move(*AnthropicAdapter::from_env());
  script({whole(200, R"({"id":"msg_1","type":"message","content":[{"type":"tool_use","id":"toolu_1","name":"answer","input":{"ok":true}}],
                        "stop_reason":"tool_use","usage":{"input_tokens":30,"output_tokens":9,"cache_creation_input_tokens":25}})")});
  // The Anthropic adapter keeps the model named in the request.
  auto r = run(*adapter, rich_request(LlmProvider::Anthropic, "claude-sonnet-4-6"));
  ASSERT_TRUE(r) << r.error().to_string();
  ASSERT_TRUE(r->tool_calls);
  EXPECT_EQ(*r->tool_calls, (std::vector<LlmToolCall>{{"toolu_1", "answer", parse(R"({"ok":true})")}}));
  EXPECT_EQ(r->finish_reason, "tool_use");
  // Input and output tokens become prompt and completion; the absent cache-read count becomes 0
  // rather than nullopt, and the creation count becomes the write count.
  EXPECT_EQ(r->usage, (LlmUsage{30, 9, 0, 25}));
  EXPECT_EQ(r->model, "claude-sonnet-4-6");

  Value seen = only_request();
  EXPECT_EQ(seen["path"].as_string(), "/v1/messages");
  EXPECT_EQ(seen["headers"]["x-api-key"].as_string(), "ak-test");
  EXPECT_EQ(seen["headers"]["anthropic-version"].as_string(), "2023-06-01");
  EXPECT_EQ(seen["headers"]["content-type"].as_string(), "application/json");
  EXPECT_EQ(seen["headers"].find("authorization"), nullptr);
  // The system text and the request's own tool carry an ephemeral cache_control. response_format
  // becomes an extra answer tool without one, and tool_choice forces that tool, which is why the
  // scripted reply calls answer.
  EXPECT_EQ(seen["body"].as_string(),
            R"({"max_tokens":32,"messages":[{"content":[{"text":"What is this?","type":"text"},)"
            R"({"source":{"data":"iVBORw0K","media_type":"image/png","type":"base64"},"type":"image"}],"role":"user"}],)"
            R"("model":"claude-sonnet-4-6","system":[{"cache_control":{"type":"ephemeral"},"text":"Be brief.","type":"text"}],)"
            R"("tool_choice":{"name":"answer","type":"tool"},"tools":[{"cache_control":{"type":"ephemeral"},"description":"Looks up a word.",)"
            R"("input_schema":{"properties":{"word":{"type":"string"}},"type":"object"},"name":"lookup"},)"
            R"({"description":"Return the final result by calling this tool with arguments matching its schema.","input_schema":{"type":"object"},"name":"answer"}]})");
}

std::string event(std::string_view name, std::string_view data) {
  // The blank line at the end is what completes each event.
  return "event: " + std::string(name) + "\ndata: " + std::string(data) + "\n\n";
}

TEST_F(WireTest, AnthropicStreams) {
  env_.set("ANTHROPIC_BASE_URL", server_->url());
  env_.set("ANTHROPIC_API_KEY", "ak-test");
  auto adapter = std::move(*AnthropicAdapter::from_env());
  // The output count of 1 here is replaced by the 5 that message_delta reports.
  const std::string start = event("message_start", R"({"type":"message_start","message":{"usage":{"input_tokens":12,"output_tokens":1}}})");
  const std::string text = event("content_block_start", R"({"type":"content_block_start","index":0,"content_block":{"type":"text","text":""}})") +
                           event("content_block_delta", R"({"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":"Hel"}})");
  const std::string ping = event("ping", R"({"type":"ping"})");
  // The first reply runs a full text block with a ping between its deltas; the second repeats the
  // opening, then sends an error event and stalls.
  script({chunked({Value(start), Value(text), Value(ping),
                   Value(event("content_block_delta", R"({"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":"lo"}})")),
                   Value(event("content_block_stop", R"({"type":"content_block_stop","index":0})")),
                   Value(event("message_delta", R"({"type":"message_delta","delta":{"stop_reason":"end_turn"},"usage":{"output_tokens":5}})")),
                   Value(event("message_stop", R"({"type":"message_stop"})"))}),
          chunked({Value(start), Value(text), Value(ping),
                   Value(event("error", R"({"type":"error","error":{"type":"overloaded_error","message":"Overloaded"}})")),
                   Value(Object{{"stall", true}})})});
  std::vector<std::string> pieces;
  LlmRequest request = request_of(LlmProvider::Anthropic, "gpt-4o", {message("user", "hi")});
  auto r = run_stream(*adapter, request, pieces);
  ASSERT_TRUE(r) << r.error().to_string();
  EXPECT_EQ(pieces, (std::vector<std::string>{"Hel", "lo"}));
  EXPECT_EQ(r->text, "Hello");
  EXPECT_EQ(r->finish_reason, "end_turn");
  // 12 comes from message_start and 5 from message_delta, and both cache counts come out 0.
  EXPECT_EQ(r->usage, (LlmUsage{12, 5, 0, 0}));
  // The request names gpt-4o, yet the body and result carry claude-opus-4-8, and with no
  // max_tokens given the body sets 16000.
  EXPECT_EQ(r->model, "claude-opus-4-8");
  EXPECT_EQ(server_->requests()[0]["body"].as_string(),
            R"({"max_tokens":16000,"messages":[{"content":"hi","role":"user"}],"model":"claude-opus-4-8","stream":true})");

  // An error event mid-stream ends the call at once, even though the connection stays open.
  pieces.clear();
  auto failed = run_stream(*adapter, request, pieces);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().to_string(),
            "provider error: anthropic stream read failed: overloaded_error: Overloaded");
  // Only the delta sent before the error reached the callback.
  EXPECT_EQ(pieces, std::vector<std::string>{"Hel"});
}

TEST_F(WireTest, GeminiRequestAnswerAndStream) {
  env_.set("GOOGLE_GEMINI_BASE_URL", server_->url());
  env_.set("GOOGLE_API_KEY", "gk-test");
  auto adapter = std::move(*GeminiAdapter::from_env());
  // The first reply answers the complete call, and the second is two CR LF events for the stream
  // call.
  script({whole(200, R"({"candidates":[{"content":{"role":"model","parts":[{"text":"Here: "},
              {"inlineData":{"mimeType":"image/png","data":"iVBO"}},{"functionCall":{"name":"lookup","args":{"word":"cat"}}}]},
              "finishReason":"STOP"}],"usageMetadata":{"promptTokenCount":8,"candidatesTokenCount":3,"totalTokenCount":11}})"),
          chunked({Value("data: {\"candidates\":[{\"content\":{\"role\":\"model\",\"parts\":[{\"text\":\"Hi\"}]}}]}\r\n\r\n"),
                   Value("data: {\"candidates\":[{\"content\":{\"parts\":[{\"text\":\" there\"},{\"functionCall\":{\"name\":\"f\"}}]},\"finishReason\":\"STOP\"}],"
                         "\"usageMetadata\":{\"promptTokenCount\":2,\"candidatesTokenCount\":2}}\r\n\r\n")})});
  auto r = run(*adapter, rich_request(LlmProvider::Google, "gemini-2.5-pro"));
  ASSERT_TRUE(r) << r.error().to_string();
  // Only text parts form the text; the inline image part goes to blocks.
  EXPECT_EQ(r->text, "Here: ");
  ASSERT_TRUE(r->tool_calls);
  // The reply's function calls carry no id, and the expected ids join the part's position with the
  // name: the call is part 2 of the first reply, giving call_2_lookup, and part 1 of the second
  // stream event, giving call_1_f.
  EXPECT_EQ(*r->tool_calls, (std::vector<LlmToolCall>{{"call_2_lookup", "lookup", parse(R"({"word":"cat"})")}}));
  ASSERT_TRUE(r->blocks);
  EXPECT_EQ(*r->blocks, std::vector{ContentBlock::image(MediaSource::base64("image/png", "iVBO"))});
  // finishReason STOP with a function call present is reported as tool_use.
  EXPECT_EQ(r->finish_reason, "tool_use");
  // totalTokenCount is not kept, and both cache counts stay nullopt.
  EXPECT_EQ(r->usage, (LlmUsage{8, 3, std::nullopt, std::nullopt}));

  std::vector<std::string> pieces;
  auto s = run_stream(*adapter, request_of(LlmProvider::Google, "gpt-4o", {message("user", "hi")}),
                      pieces);
  ASSERT_TRUE(s) << s.error().to_string();
  EXPECT_EQ(pieces, (std::vector<std::string>{"Hi", " there"}));
  ASSERT_TRUE(s->tool_calls);
  // A function call without args becomes an empty object.
  EXPECT_EQ(*s->tool_calls, (std::vector<LlmToolCall>{{"call_1_f", "f", parse("{}")}}));

  Value seen = server_->requests();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0]["path"].as_string(), "/v1beta/models/gemini-2.5-pro:generateContent");
  EXPECT_EQ(seen[0]["headers"]["x-goog-api-key"].as_string(), "gk-test");
  EXPECT_EQ(seen[0]["headers"]["content-type"].as_string(), "application/json");
  // response_format becomes responseMimeType and responseSchema without its name or strict flag,
  // max_tokens becomes maxOutputTokens, and the system text becomes systemInstruction.
  EXPECT_EQ(seen[0]["body"].as_string(),
            R"({"contents":[{"parts":[{"text":"What is this?"},{"inlineData":{"data":"iVBORw0K","mimeType":"image/png"}}],"role":"user"}],)"
            R"("generationConfig":{"maxOutputTokens":32,"responseMimeType":"application/json","responseSchema":{"type":"object"}},)"
            R"("systemInstruction":{"parts":[{"text":"Be brief."}]},)"
            R"("tools":[{"functionDeclarations":[{"description":"Looks up a word.","name":"lookup","parameters":{"properties":{"word":{"type":"string"}},"type":"object"}}]}]})");
  // The stream call asks for SSE in the query string and sends gemini-2.5-flash in place of the
  // requested gpt-4o; with only a message set, the body holds nothing but contents.
  EXPECT_EQ(seen[1]["path"].as_string(), "/v1beta/models/gemini-2.5-flash:streamGenerateContent?alt=sse");
  EXPECT_EQ(seen[1]["body"].as_string(), R"({"contents":[{"parts":[{"text":"hi"}],"role":"user"}]})");
}

}  // namespace
}  // namespace keldrun::llm
