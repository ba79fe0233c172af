/*
 * Tests the chat-completions adapter without a network. build_request_body turns an LlmRequest
 * into a request JSON, and to_response maps a parsed answer back into an LlmResponse. For streams,
 * OpenAiStreamAccumulator folds event payloads into one answer that to_response then maps; the
 * accumulate helper drives it and gathers each text delta push_event hands back. RecordingPort
 * stands in for the transport, so complete and stream can be checked for the exact body they send
 * and for how the answer is mapped. The preset factories are checked for their provider and
 * default model.
 */
#include "llm/openai_compatible.h"

#include <gtest/gtest.h>

#include "adapter_test_util.h"
#include "json/reader.h"
#include "json/writer.h"
#include "llm/openai_stream.h"

namespace keldrun::llm {
namespace {

using testing::message;
using testing::parse;

// These cases do not reduce to a single visible rule. An empty name is replaced by the default
// passed in. So are "mock", "mock-model", "react-agent" and a bare claude-prefixed name. A slashed
// name, "mock-model-2" and "gpt-4.1" are sent as requested.
TEST(ChatBody, ModelChoice) {
  struct Case {
    const char* requested;
    const char* sent;
  };
  const Case cases[] = {
      {"", "gpt-4o-mini"},
      {"claude-sonnet-4-6", "gpt-4o-mini"},
      {"anthropic/claude-sonnet-4-6", "anthropic/claude-sonnet-4-6"},
      {"mock", "gpt-4o-mini"},
      {"mock-model", "gpt-4o-mini"},
      {"react-agent", "gpt-4o-mini"},
      {"mock-model-2", "mock-model-2"},
      {"gpt-4.1", "gpt-4.1"},
  };
  for (const Case& c : cases) {
    LlmRequest r;
    r.model = c.requested;
    // Streaming the requested name labels a failure with the case that broke.
    EXPECT_EQ(build_request_body(r, "gpt-4o-mini")["model"].as_string(), c.sent) << c.requested;
  }
}

// Each case compares the whole serialized body. Key order is therefore part of the expectation,
// and the strings list keys alphabetically at every level, as json::to_string writes them here.
TEST(ChatBody, WholeBodies) {
  struct Case {
    const char* name;
    LlmRequest request;
    const char* body;
  };
  std::vector<Case> cases;
  {
    LlmRequest r;
    r.model = "m1";
    r.system = "";
    r.messages = {message("system", "inner"), message("user", "hi")};
    // With an empty system prompt, no leading system message is added. The system message inside
    // messages goes out unchanged, in its place.
    cases.push_back({"empty system prompt adds nothing; a system message is sent", r,
                     R"({"messages":[{"content":"inner","role":"system"},{"content":"hi","role":"user"}],"model":"m1"})"});
  }
  {
    LlmRequest r;
    r.model = "m1";
    // A non-empty system prompt becomes the first message, with role "system", ahead of "find x".
    r.system = "be brief";
    // A temperature of 0.0 is still written as "temperature":0.0, so zero is not treated as unset.
    r.temperature = 0.0;
    r.max_tokens = 32;
    LlmMessage call = message("assistant", "");
    // The arguments are held as a JSON object but sent as a JSON string. That string is
    // re-serialized, so {"q":"x","n":2} goes out as "{\"n\":2,\"q\":\"x\"}".
    call.tool_calls = std::vector{LlmToolCall{"c1", "search", parse(R"({"q":"x","n":2})")}};
    LlmMessage result = message("tool", "found");
    result.tool_call_id = "c1";
    // The name of a tool message is not sent. Only content, role and tool_call_id appear for it in
    // the expected body.
    result.name = "search";
    LlmMessage no_calls = message("assistant", "ok");
    // An engaged but empty tool_calls list is still sent, as "tool_calls":[]. Compare r.tools
    // below, where an empty list is left out.
    no_calls.tool_calls.emplace();
    r.messages = {message("user", "find x"), call, result, no_calls};
    r.tools = std::vector{LlmToolDef{"search", "Searches.", parse(R"({"type":"object"})")},
                          LlmToolDef{"plain", std::nullopt, parse("{}")}};
    // The three values land under response_format.json_schema as name, schema and strict, with
    // type "json_schema" beside it.
    r.response_format = ResponseFormat{"answer", parse(R"({"type":"object"})"), true};
    cases.push_back(
        {"tools, tool messages, sampling and a response format", r,
         R"({"max_tokens":32,"messages":[{"content":"be brief","role":"system"},{"content":"find x","role":"user"},)"
         R"({"content":"","role":"assistant","tool_calls":[{"function":{"arguments":"{\"n\":2,\"q\":\"x\"}","name":"search"},"id":"c1","type":"function"}]},)"
         R"({"content":"found","role":"tool","tool_call_id":"c1"},{"content":"ok","role":"assistant","tool_calls":[]}],"model":"m1",)"
         R"("response_format":{"json_schema":{"name":"answer","schema":{"type":"object"},"strict":true},"type":"json_schema"},"temperature":0.0,)"
         R"("tools":[{"function":{"description":"Searches.","name":"search","parameters":{"type":"object"}},"type":"function"},)"
         R"({"function":{"name":"plain","parameters":{}},"type":"function"}]})"});
  }
  {
    LlmRequest r;
    r.model = "m1";
    r.tools.emplace();  // an empty list counts as none
    // Some blocks are mapped. A URL image goes through as is, and a base64 image or file becomes a
    // data:<type>;base64,<data> URL. Base64 audio keeps only what follows "audio/" as its format,
    // so "audio/wav" gives "wav" while "mp3" stays "mp3". A URL file is sent raw in file_data. The
    // artifact image and the URL audio have no counterpart and vanish from the content list.
    r.messages = {LlmMessage::with_blocks(
        "user",
        {ContentBlock::of_text("look"),
         ContentBlock::image(MediaSource::from_url("https://x/cat.png")),
         ContentBlock::image(MediaSource::base64("image/png", "iVBO")),
         ContentBlock::image(MediaSource::artifact("a1", 2, "image/png")),
         ContentBlock::audio(MediaSource::base64("audio/wav", "UklG")),
         ContentBlock::audio(MediaSource::base64("mp3", "SUQz")),
         ContentBlock::audio(MediaSource::from_url("https://x/a.wav", "audio/wav")),
         ContentBlock::file(MediaSource::from_url("https://x/doc.pdf")),
         ContentBlock::file(MediaSource::base64("application/pdf", "JVBE"))})};
    cases.push_back(
        {"content parts, unmappable blocks left out", r,
         R"({"messages":[{"content":[{"text":"look","type":"text"},{"image_url":{"url":"https://x/cat.png"},"type":"image_url"},)"
         R"({"image_url":{"url":"data:image/png;base64,iVBO"},"type":"image_url"},)"
         R"({"input_audio":{"data":"UklG","format":"wav"},"type":"input_audio"},{"input_audio":{"data":"SUQz","format":"mp3"},"type":"input_audio"},)"
         R"({"file":{"file_data":"https://x/doc.pdf"},"type":"file"},{"file":{"file_data":"data:application/pdf;base64,JVBE"},"type":"file"}],)"
         R"("role":"user"}],"model":"m1"})"});
  }
  // Every case names model "m1", so the "default" argument never shows in these bodies.
  for (const Case& c : cases) {
    EXPECT_EQ(json::to_string(build_request_body(c.request, "default")), c.body) << c.name;
  }
}

// Only the first choice is read: "other" in the first case is ignored. cached_tokens comes from
// prompt_tokens_details and fills the third usage field, and it stays absent when that object is
// missing. Null content beside tool calls reads as "". Broken or missing arguments become {}. A
// structural fault anywhere empties the whole answer: a tool call without an id, a choice without
// a message, a token count given as a string, or a root that is not an object. The text is then
// empty, there are no tool calls, no finish reason, and usage is default.
TEST(ChatResponse, Mapping) {
  struct Case {
    const char* name;
    const char* answer;
    const char* text;
    std::vector<LlmToolCall> calls;
    std::optional<std::string> finish;
    LlmUsage usage;
  };
  const Case cases[] = {
      {"text with usage and cached tokens",
       R"({"choices":[{"message":{"content":"hi"},"finish_reason":"stop"},{"message":{"content":"other"}}],
           "usage":{"prompt_tokens":12,"completion_tokens":3,"prompt_tokens_details":{"cached_tokens":8}}})",
       "hi", {}, "stop", {12, 3, 8, std::nullopt}},
      {"content null beside tool calls, broken and empty arguments",
       R"({"choices":[{"message":{"content":null,"tool_calls":[
            {"id":"a","type":"function","function":{"name":"f","arguments":"{\"x\":1}"}},
            {"id":"b","function":{"name":"g","arguments":"{\"x\":"}},
            {"id":"c","function":{"name":"h"}}]},"finish_reason":"tool_calls"}],"usage":null})",
       "",
       {{"a", "f", parse(R"({"x":1})")}, {"b", "g", parse("{}")}, {"c", "h", parse("{}")}},
       "tool_calls", {}},
      {"usage without details leaves the cache count absent",
       R"({"choices":[],"usage":{"prompt_tokens":5}})", "", {}, std::nullopt, {5, 0, std::nullopt, std::nullopt}},
      {"a tool call without an id empties the whole answer",
       R"({"choices":[{"message":{"content":"t","tool_calls":[{"function":{"name":"f"}}]},"finish_reason":"stop"}],
           "usage":{"prompt_tokens":5,"completion_tokens":1}})",
       "", {}, std::nullopt, {}},
      {"a choice without a message empties the answer",
       R"({"choices":[{"finish_reason":"stop"}],"usage":{"prompt_tokens":5}})", "", {}, std::nullopt, {}},
      {"token counts of the wrong type empty the answer",
       R"({"choices":[{"message":{"content":"x"}}],"usage":{"prompt_tokens":"5"}})", "", {}, std::nullopt, {}},
      {"not an object", R"([1,2])", "", {}, std::nullopt, {}},
  };
  for (const Case& c : cases) {
    // The provider and model passed in are copied into the response whatever the answer holds,
    // which lines below check even for the emptied cases.
    LlmResponse r = OpenAiCompatibleAdapter::to_response(LlmProvider::Mistral, "m", parse(c.answer));
    EXPECT_EQ(r.text, c.text) << c.name;
    // An empty expected list means tool_calls must be absent, not an engaged empty vector.
    if (c.calls.empty()) {
      EXPECT_FALSE(r.tool_calls) << c.name;
    } else {
      ASSERT_TRUE(r.tool_calls) << c.name;
      EXPECT_EQ(*r.tool_calls, c.calls) << c.name;
    }
    EXPECT_EQ(r.finish_reason, c.finish) << c.name;
    EXPECT_EQ(r.usage, c.usage) << c.name;
    EXPECT_EQ(r.model, "m");
    EXPECT_EQ(r.provider, LlmProvider::Mistral);
    // This wire format never fills blocks.
    EXPECT_FALSE(r.blocks);
  }
}

// Feeds payloads through an accumulator; returns the deltas and the mapped response.
std::pair<std::vector<std::string>, LlmResponse> accumulate(const std::vector<std::string>& events) {
  // A fresh accumulator per call, so no state carries over between tests.
  OpenAiStreamAccumulator acc;
  std::vector<std::string> deltas;
  for (const std::string& e : events) {
    // push_event returns a delta only for chunks with non-empty content. Role-only chunks, empty
    // content and unparsable payloads give nothing.
    if (auto d = acc.push_event(e)) deltas.push_back(*d);
  }
  // finish takes the accumulator as an rvalue, so acc must not be used after this point.
  return {deltas, OpenAiCompatibleAdapter::to_response(LlmProvider::OpenAi, "m",
                                                        std::move(acc).finish())};
}

// None of these disturb the folded answer: the "not json" payload, the empty content, a null
// usage, or the padded " [DONE]\n" marker. Usage arriving in a final chunk with empty choices is
// still picked up.
TEST(ChatStream, TextUsageAndDone) {
  auto [deltas, r] = accumulate({
      R"({"choices":[{"delta":{"role":"assistant"},"finish_reason":null}]})",
      R"({"choices":[{"delta":{"content":"Hel"}}]})",
      "not json",
      R"({"choices":[{"delta":{"content":""}}]})",
      R"({"choices":[{"delta":{"content":"lo"},"finish_reason":null}],"usage":null})",
      R"({"choices":[{"delta":{},"finish_reason":"stop"}]})",
      R"({"choices":[],"usage":{"prompt_tokens":9,"completion_tokens":2}})",
      " [DONE]\n",
  });
  EXPECT_EQ(deltas, (std::vector<std::string>{"Hel", "lo"}));
  EXPECT_EQ(r.text, "Hello");
  EXPECT_EQ(r.finish_reason, "stop");
  EXPECT_EQ(r.usage, (LlmUsage{9, 2, std::nullopt, std::nullopt}));
  EXPECT_FALSE(r.tool_calls);
}

TEST(ChatStream, AMalformedUsageIsDroppedAndTheTextKept) {
  // Each chunk's text was handed out, so the folded answer must still read with it; a usage
  // of the wrong shape goes, a later well-formed one still counts.
  for (const char* usage : {R"({"prompt_tokens":""})", R"({"completion_tokens":-1})", R"("lots")",
                            R"({"prompt_tokens":1,"prompt_tokens_details":{"cached_tokens":"2"}})"}) {
    // Every malformed usage rides in the same chunk as the "lo" text. So the test shows the usage
    // being dropped without losing that chunk's text.
    auto [deltas, r] = accumulate({
        R"({"choices":[{"delta":{"content":"Hel"}}]})",
        std::string(R"({"choices":[{"delta":{"content":"lo"}}],"usage":)") + usage + "}",
        R"({"choices":[{"delta":{},"finish_reason":"stop"}]})",
    });
    EXPECT_EQ(deltas, (std::vector<std::string>{"Hel", "lo"})) << usage;
    EXPECT_EQ(r.text, "Hello") << usage;
    EXPECT_EQ(r.finish_reason, "stop") << usage;
    // The bad usage is discarded whole, leaving every count at its default rather than partly
    // filled.
    EXPECT_EQ(r.usage, LlmUsage{}) << usage;
  }
  // Here the well-formed usage comes first and a malformed one follows. The later one does not
  // wipe out the counts already taken.
  auto [deltas, r] = accumulate({
      R"({"choices":[],"usage":{"prompt_tokens":3,"completion_tokens":4}})",
      R"({"choices":[{"delta":{"content":"x"}}],"usage":{"prompt_tokens":"9"}})",
  });
  EXPECT_EQ(r.text, "x");
  EXPECT_EQ(r.usage, (LlmUsage{3, 4, std::nullopt, std::nullopt}));
}

// Calls are keyed by their index and come out sorted by it, not by arrival. The first id and name
// seen for an index stick, so the later empty id and name at index 1 do not overwrite "b" and
// "second". Arguments are concatenated per index: "{\"y\"" + ":2}" gives {"y":2}, and "" +
// "{\"x\":" + "1}" gives {"x":1}.
TEST(ChatStream, ToolCallsAssembledInIndexOrder) {
  auto [deltas, r] = accumulate({
      R"({"choices":[{"delta":{"tool_calls":[{"index":1,"id":"b","function":{"name":"second","arguments":"{\"y\""}}]}}]})",
      R"({"choices":[{"delta":{"tool_calls":[{"index":0,"id":"a","function":{"name":"first","arguments":""}}]}}]})",
      R"({"choices":[{"delta":{"tool_calls":[{"index":1,"id":"","function":{"name":"","arguments":":2}"}}]}}]})",
      R"({"choices":[{"delta":{"tool_calls":[{"index":0,"function":{"arguments":"{\"x\":"}}]}}]})",
      R"({"choices":[{"delta":{"tool_calls":[{"index":0,"function":{"arguments":"1}"}}]}}]})",
      // Index 3 never gets an id or a name: dropped, as is the gap at 2.
      R"({"choices":[{"delta":{"tool_calls":[{"index":3,"function":{"arguments":"{}"}}]}}]})",
      // An index no answer reaches is ignored rather than allocated.
      R"({"choices":[{"delta":{"tool_calls":[{"index":4000000000,"id":"z","function":{"name":"z"}}]}}]})",
      R"({"choices":[{"delta":{},"finish_reason":"tool_calls"}]})",
      "[DONE]",
  });
  // Tool-call chunks carry no content, so no text delta is handed out.
  EXPECT_TRUE(deltas.empty());
  ASSERT_TRUE(r.tool_calls);
  EXPECT_EQ(*r.tool_calls, (std::vector<LlmToolCall>{{"a", "first", parse(R"({"x":1})")},
                                                     {"b", "second", parse(R"({"y":2})")}}));
  EXPECT_EQ(r.finish_reason, "tool_calls");
}

// Each event carries one character of the arguments.
TEST(ChatStream, ArgumentsSplitAcrossManyDeltas) {
  const std::string arguments = R"({"city":"Paris","unit":"c","days":[1,2,3]})";
  std::vector<std::string> events = {
      R"({"choices":[{"delta":{"tool_calls":[{"index":0,"id":"call_1","type":"function","function":{"name":"get_weather","arguments":""}}]}}]})"};
  for (char c : arguments) {
    std::string piece;
    // The character is escaped through write_string, so the quote characters of the arguments
    // reach the payload as \" and stay valid JSON.
    json::write_string(piece, std::string(1, c));
    events.push_back(R"({"choices":[{"delta":{"tool_calls":[{"index":0,"function":{"arguments":)" +
                     piece + "}}]}}]}");
  }
  auto [deltas, r] = accumulate(events);
  ASSERT_TRUE(r.tool_calls);
  ASSERT_EQ(r.tool_calls->size(), 1u);
  EXPECT_EQ((*r.tool_calls)[0].arguments, parse(arguments));
  // No chunk carries a finish_reason here, so the response leaves it absent.
  EXPECT_FALSE(r.finish_reason);
}

// Records what the adapter hands its port and answers with a fixed answer.
class RecordingPort final : public OpenAiCompatiblePort {
 public:
  // The fixed answer is returned by both send and send_stream, whatever body arrives.
  explicit RecordingPort(json::Value answer) : answer_(std::move(answer)) {}
  // Keeps the last body in sent, overwriting any earlier one.
  async::Task<std::expected<json::Value, LlmError>> send(json::Value body) const override {
    sent = body;
    return async::ready_task(std::expected<json::Value, LlmError>(answer_));
  }
  async::Task<std::expected<json::Value, LlmError>> send_stream(
      json::Value body, const OnDelta& on_delta) const override {
    sent = body;
    // One delta is pushed before answering, so the test can see the adapter's stream callback
    // being forwarded.
    on_delta("piece");
    return async::ready_task(std::expected<json::Value, LlmError>(answer_));
  }
  // Mutable because the overridden send methods are const.
  mutable json::Value sent;

 private:
  json::Value answer_;
};

// The requested "claude-x" falls back to the adapter's default "vendor/default". That is the model
// both sent and reported back. The streamed body differs from the complete one only by
// "stream":true and stream_options.include_usage.
TEST(ChatAdapter, CompleteAndStreamSendTheBodyAndMapTheAnswer) {
  auto port = std::make_shared<RecordingPort>(
      parse(R"({"choices":[{"message":{"content":"piece"},"finish_reason":"stop"}]})"));
  OpenAiCompatibleAdapter adapter(LlmProvider::OpenRouter, "vendor/default", port);
  EXPECT_EQ(adapter.provider(), LlmProvider::OpenRouter);
  LlmRequest request;
  request.provider = LlmProvider::OpenRouter;
  request.model = "claude-x";
  request.messages = {message("user", "hi")};

  auto whole = async::sync_wait(adapter.complete(request));
  ASSERT_TRUE(whole);
  EXPECT_EQ(whole->model, "vendor/default");
  EXPECT_EQ(whole->text, "piece");
  EXPECT_EQ(json::to_string(port->sent),
            R"({"messages":[{"content":"hi","role":"user"}],"model":"vendor/default"})");

  std::vector<std::string> pieces;
  auto streamed = async::sync_wait(
      adapter.stream(request, [&](std::string_view p) { pieces.emplace_back(p); }));
  ASSERT_TRUE(streamed);
  EXPECT_EQ(pieces, std::vector<std::string>{"piece"});
  EXPECT_EQ(streamed->provider, LlmProvider::OpenRouter);
  EXPECT_EQ(json::to_string(port->sent),
            R"({"messages":[{"content":"hi","role":"user"}],"model":"vendor/default","stream":true,"stream_options":{"include_usage":true}})");
}

TEST(ChatAdapter, PresetDefaults) {
  struct Case {
    // A unique_ptr member makes Case move-only, so the array is built in place and read through
    // const references.
    std::unique_ptr<OpenAiCompatibleAdapter> adapter;
    LlmProvider provider;
    const char* model;
  };
  Case cases[] = {
      {OpenAiCompatibleAdapter::openai("k"), LlmProvider::OpenAi, "gpt-4o-mini"},
      {OpenAiCompatibleAdapter::mistral("k"), LlmProvider::Mistral, "mistral-small-latest"},
      {OpenAiCompatibleAdapter::minimax("k"), LlmProvider::MiniMax, "MiniMax-Text-01"},
      {OpenAiCompatibleAdapter::openrouter("k"), LlmProvider::OpenRouter, "openai/gpt-4o-mini"},
      {OpenAiCompatibleAdapter::huggingface("k"), LlmProvider::HuggingFace,
       "meta-llama/Llama-3.3-70B-Instruct"},
      {OpenAiCompatibleAdapter::ollama(), LlmProvider::Ollama, "mistral"},
      {OpenAiCompatibleAdapter::lmstudio(), LlmProvider::LmStudio, "local-model"},
      {OpenAiCompatibleAdapter::openai("k", "gpt-5"), LlmProvider::OpenAi, "gpt-5"},
      {OpenAiCompatibleAdapter::ollama("llama3", "http://h:1/v1"), LlmProvider::Ollama, "llama3"},
  };
  // A model passed to a factory replaces the preset default. The ollama case also takes a base URL
  // without changing its model.
  for (const Case& c : cases) {
    EXPECT_EQ(c.adapter->provider(), c.provider);
    EXPECT_EQ(c.adapter->default_model(), c.model);
  }
}

}  // namespace
}  // namespace keldrun::llm
