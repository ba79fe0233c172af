/*
 * Checks the Gemini adapter in four parts. build_request_body turns an LlmRequest into a JSON
 * body. choose_model and HttpGeminiPort::url pick the model and build the endpoint.
 * read_gemini_response plus to_response turn a raw reply into an LlmResponse.
 * GeminiStreamAccumulator collects server-sent events into the same raw form that to_response
 * maps. Bodies are compared as serialized strings, so the writer's key order (alphabetical in
 * every expected body) is part of what is checked.
 */
#include "llm/gemini.h"

#include <gtest/gtest.h>

#include "adapter_test_util.h"
#include "json/reader.h"
#include "json/writer.h"
#include "llm/gemini_http_port.h"
#include "llm/gemini_stream.h"

namespace keldrun::llm {
namespace {

using testing::message;
using testing::parse;

// Each case pairs a request with the exact JSON body expected; its name labels any mismatch.
TEST(GeminiBody, WholeBodies) {
  struct Case {
    const char* name;
    LlmRequest request;
    const char* body;
  };
  std::vector<Case> cases;
  {
    LlmRequest r;
    r.messages = {message("user", "")};
    // With no system text, tools or settings, only "contents" is written. Empty text is still sent
    // as one part.
    cases.push_back({"no generation settings at all", r,
                     R"({"contents":[{"parts":[{"text":""}],"role":"user"}]})"});
  }
  {
    LlmRequest r;
    r.system = "sys";
    r.temperature = 0.2;
    r.max_tokens = 50;
    // The format's name does not appear in the body. The schema goes to responseSchema with a JSON
    // mime type.
    r.response_format = ResponseFormat{"ignored", parse(R"({"type":"object"})"), true};
    LlmMessage call = message("assistant", "");
    call.tool_calls = std::vector{LlmToolCall{"c", "f", parse(R"({"a":1})")}};
    LlmMessage result = message("tool", "done");  // no name: an empty one is sent
    // The system message is taken out of contents and joined to r.system with a blank line. The
    // assistant role becomes "model". The tool result goes back under role "user" as {"result":
    // text}. The call id "c" is never sent.
    r.messages = {message("system", "more"), message("user", "go"), call, result};
    r.tools = std::vector{LlmToolDef{"f", "F.", parse(R"({"type":"object"})")},
                          LlmToolDef{"g", std::nullopt, parse("{}")}};
    cases.push_back(
        {"system, tools, calls, results and settings", r,
         R"({"contents":[{"parts":[{"text":"go"}],"role":"user"},{"parts":[{"functionCall":{"args":{"a":1},"name":"f"}}],"role":"model"},)"
         R"({"parts":[{"functionResponse":{"name":"","response":{"result":"done"}}}],"role":"user"}],)"
         R"("generationConfig":{"maxOutputTokens":50,"responseMimeType":"application/json","responseSchema":{"type":"object"},"temperature":0.2},)"
         R"("systemInstruction":{"parts":[{"text":"sys\n\nmore"}]},)"
         R"("tools":[{"functionDeclarations":[{"description":"F.","name":"f","parameters":{"type":"object"}},{"name":"g","parameters":{}}]}]})"});
  }
  {
    // Base64 sources become inlineData and URLs become fileData, with mimeType only when one was
    // given. Artifact sources are dropped. An assistant's text part comes before its functionCall.
    LlmRequest r;
    LlmMessage call = message("assistant", "thinking");
    call.tool_calls = std::vector{LlmToolCall{"c", "f", parse("{}")}};
    r.messages = {
        LlmMessage::with_blocks(
            "user", {ContentBlock::of_text("t"),
                     ContentBlock::image(MediaSource::base64("image/png", "iVBO")),
                     ContentBlock::audio(MediaSource::from_url("gs://b/a.wav", "audio/wav")),
                     ContentBlock::file(MediaSource::from_url("https://x/d.pdf")),
                     ContentBlock::file(MediaSource::artifact("a", 1, "application/pdf"))}),
        call};
    cases.push_back(
        {"blocks as parts, artifacts left out; text before calls", r,
         R"({"contents":[{"parts":[{"text":"t"},{"inlineData":{"data":"iVBO","mimeType":"image/png"}},)"
         R"({"fileData":{"fileUri":"gs://b/a.wav","mimeType":"audio/wav"}},{"fileData":{"fileUri":"https://x/d.pdf"}}],"role":"user"},)"
         R"({"parts":[{"text":"thinking"},{"functionCall":{"args":{},"name":"f"}}],"role":"model"}]})"});
  }
  for (const Case& c : cases) {
    EXPECT_EQ(json::to_string(GeminiAdapter::build_request_body(c.request)), c.body) << c.name;
  }
}

// A requested model is kept only when it begins with "gemini"; otherwise, as with "gemin" or
// "gpt-4o-mini", the adapter's default is used.
TEST(GeminiAdapter, ModelChoiceAndUrl) {
  GeminiAdapter adapter("gemini-2.5-flash", nullptr);
  EXPECT_EQ(adapter.choose_model("gpt-4o-mini"), "gemini-2.5-flash");
  EXPECT_EQ(adapter.choose_model("gemin"), "gemini-2.5-flash");
  EXPECT_EQ(adapter.choose_model("gemini"), "gemini");
  EXPECT_EQ(adapter.choose_model("gemini-2.5-pro"), "gemini-2.5-pro");
  // Extra trailing slashes on the base URL are reduced to one before "/models/" is appended.
  // Streaming uses streamGenerateContent with alt=sse.
  HttpGeminiPort port("k", "http://h/v1beta//");
  EXPECT_EQ(port.url("gemini-2.5-pro", false), "http://h/v1beta/models/gemini-2.5-pro:generateContent");
  EXPECT_EQ(port.url("gemini-x", true),
            "http://h/v1beta/models/gemini-x:streamGenerateContent?alt=sse");
  // A model name cannot reach another path or query.
  EXPECT_EQ(port.url("gemini/../x?key=1", false),
            "http://h/v1beta/models/gemini%2F..%2Fx%3Fkey%3D1:generateContent");
}

// Only the first candidate is read. Text parts are joined into "abc", including a text that shares
// a part with a functionCall. Call ids are "call_<part index>_<name>": f at index 1 and g at index
// 6. Missing args become {}. Inline data is mapped by mime type to image, file or audio. Any tool
// call turns "STOP" into "tool_use".
TEST(GeminiResponse, Mapping) {
  auto raw = json::read_text<GeminiRawResponse>(
      R"({"candidates":[{"content":{"role":"model","parts":[{"text":"a"},{"functionCall":{"name":"f"}},{"text":"b"},
            {"inlineData":{"mimeType":"image/png","data":"iVBO"}},{"inlineData":{"mimeType":"application/pdf","data":"JVBE"}},
            {"inlineData":{"mimeType":"audio/mp3","data":"SUQz"}},{"functionCall":{"name":"g","args":{"x":1}},"text":"c"}]},
            "finishReason":"STOP"},{"content":{"parts":[{"text":"ignored"}]}}],
          "usageMetadata":{"promptTokenCount":4,"candidatesTokenCount":6,"cachedContentTokenCount":2}})",
      read_gemini_response);
  ASSERT_TRUE(raw) << raw.error().message;
  LlmResponse r = GeminiAdapter::to_response(LlmProvider::Google, "gemini-x", *raw);
  EXPECT_EQ(r.text, "abc");
  ASSERT_TRUE(r.tool_calls);
  EXPECT_EQ(*r.tool_calls, (std::vector<LlmToolCall>{{"call_1_f", "f", parse("{}")},
                                                     {"call_6_g", "g", parse(R"({"x":1})")}}));
  EXPECT_EQ(r.finish_reason, "tool_use");
  ASSERT_TRUE(r.blocks);
  EXPECT_EQ(*r.blocks, (std::vector<ContentBlock>{
                           ContentBlock::image(MediaSource::base64("image/png", "iVBO")),
                           ContentBlock::file(MediaSource::base64("application/pdf", "JVBE")),
                           ContentBlock::audio(MediaSource::base64("audio/mp3", "SUQz"))}));
  EXPECT_EQ(r.usage, (LlmUsage{4, 6, 2, std::nullopt}));

  // A candidate with no content gives empty text, with tool_calls and blocks unset rather than
  // empty. The raw finish reason passes through, and usage stays at its default.
  auto plain = json::read_text<GeminiRawResponse>(
      R"({"candidates":[{"finishReason":"MAX_TOKENS"}]})", read_gemini_response);
  ASSERT_TRUE(plain);
  LlmResponse p = GeminiAdapter::to_response(LlmProvider::Google, "m", *plain);
  EXPECT_EQ(p.text, "");
  EXPECT_FALSE(p.tool_calls);
  EXPECT_FALSE(p.blocks);
  EXPECT_EQ(p.finish_reason, "MAX_TOKENS");
  EXPECT_EQ(p.usage, LlmUsage{});

  // The reader rejects a map where a sequence is expected and reports where.
  auto bad = json::read_text<GeminiRawResponse>(R"({"candidates":{}})", read_gemini_response);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message, "invalid type: map, expected a sequence at line 1 column 14");
}

// Ids count assembled parts, not raw ones. In case 1, "Hel" and "lo" merge into part 0, so the
// call is part 1. In case 2, the unparsable and empty events add nothing, the malformed second
// call is dropped, the call is part 0, and the last event supplies the usage.
TEST(GeminiStream, CallIdsFollowTheAssembledParts) {
  struct Case {
    std::vector<const char*> events;
    std::vector<std::string> deltas;
    const char* id;
  };
  const Case cases[] = {
      {{R"({"candidates":[{"content":{"parts":[{"text":"Hel"},{"text":"lo"}]}}]})",
        R"({"candidates":[{"content":{"parts":[{"functionCall":{"name":"f","args":{"a":1}}},{"inlineData":{"mimeType":"image/png","data":"x"}}]},"finishReason":"STOP"}],
            "usageMetadata":{"promptTokenCount":3,"candidatesTokenCount":5}})"},
       {"Hello"},
       "call_1_f"},
      {{"not json", R"({"candidates":[]})",
        R"({"candidates":[{"content":{"parts":[{"functionCall":{"name":"f","args":{"a":1}}},{"functionCall":7}]}}],"usageMetadata":{"promptTokenCount":"x"}})",
        R"({"usageMetadata":{"promptTokenCount":3,"candidatesTokenCount":5}})"},
       {},
       "call_0_f"},
  };
  for (const Case& c : cases) {
    GeminiStreamAccumulator acc;
    std::vector<std::string> deltas;
    for (const char* e : c.events) {
      // push_event returns a delta only for events that carry text. It joins that event's text
      // parts, so "Hel" and "lo" arrive as "Hello".
      if (auto d = acc.push_event(e)) deltas.push_back(*d);
    }
    EXPECT_EQ(deltas, c.deltas);
    // finish consumes the accumulator and yields the raw response that to_response maps.
    LlmResponse r = GeminiAdapter::to_response(LlmProvider::Google, "m", std::move(acc).finish());
    ASSERT_TRUE(r.tool_calls);
    EXPECT_EQ(*r.tool_calls, (std::vector<LlmToolCall>{{c.id, "f", parse(R"({"a":1})")}}));
    EXPECT_EQ(r.finish_reason, "tool_use");
    EXPECT_FALSE(r.blocks);  // inline data in a stream is not kept
    EXPECT_EQ(r.usage, (LlmUsage{3, 5, std::nullopt, std::nullopt}));
  }
}

}  // namespace
}  // namespace keldrun::llm
