/*
 * Checks the Anthropic adapter in three parts. Request bodies are built through build_params and
 * build_request_body and compared as whole JSON text. Raw responses are decoded with
 * read_anthropic_response and mapped by to_response into an LlmResponse. Stream events go through
 * AnthropicStreamAccumulator, where push_event hands out text deltas, error() reports an error
 * event, and finish() yields the raw response that to_response maps.
 */
#include "llm/anthropic.h"

#include <gtest/gtest.h>

#include "adapter_test_util.h"
#include "json/reader.h"
#include "json/writer.h"
#include "llm/anthropic_stream.h"

namespace keldrun::llm {
namespace {

using testing::message;
using testing::parse;

// "claude-default" is passed as the default model, so any body showing it replaced the request's
// model. The text comparison relies on the writer's sorted keys.
std::string body_of(const LlmRequest& r) {
  return json::to_string(
      AnthropicAdapter::build_request_body(AnthropicAdapter::build_params("claude-default", r)));
}

TEST(AnthropicBody, WholeBodies) {
  struct Case {
    const char* name;
    LlmRequest request;
    const char* body;
  };
  std::vector<Case> cases;
  {
    // Case one: r.system and both system messages are joined with blank lines into one cached
    // system block, and the temperature is absent from the body. A tool message without
    // tool_call_id becomes a user tool_result with an empty tool_use_id. The audio and artifact
    // blocks do not appear, the URL file becomes a document, and the "bot" role is sent as user.
    LlmRequest r;
    r.model = "gpt-4o";
    r.system = "first";
    r.temperature = 0.5;  // not sent
    LlmMessage tool = message("tool", "42");
    LlmMessage audio = LlmMessage::with_blocks(
        "user", {ContentBlock::of_text("see"),
                 ContentBlock::image(MediaSource::base64("image/png", "iVBO")),
                 ContentBlock::image(MediaSource::artifact("a", std::nullopt, "image/png")),
                 ContentBlock::file(MediaSource::from_url("https://x/d.pdf")),
                 ContentBlock::audio(MediaSource::base64("audio/wav", "UklG"))});
    r.messages = {message("system", "second"), message("user", "hi"), message("system", "third"),
                  tool, audio, message("bot", "other roles are the user's")};
    cases.push_back(
        {"system texts joined into one cached block; tool results as user messages; blocks", r,
         R"({"max_tokens":16000,"messages":[{"content":"hi","role":"user"},)"
         R"({"content":[{"content":"42","tool_use_id":"","type":"tool_result"}],"role":"user"},)"
         R"({"content":[{"text":"see","type":"text"},{"source":{"data":"iVBO","media_type":"image/png","type":"base64"},"type":"image"},)"
         R"({"source":{"type":"url","url":"https://x/d.pdf"},"type":"document"}],"role":"user"},)"
         R"({"content":"other roles are the user's","role":"user"}],"model":"claude-default",)"
         R"("system":[{"cache_control":{"type":"ephemeral"},"text":"first\n\nsecond\n\nthird","type":"text"}]})"});
  }
  {
    // Case two: the explicit model and max_tokens are kept. The assistant's tool_calls replace its
    // blocks with text plus tool_use. Each schema gains "type":"object", and the schema true
    // becomes just that. The format tool comes last with a fixed description, forced by
    // tool_choice.
    LlmRequest r;
    r.model = "claude-haiku-4";
    r.max_tokens = 64;
    LlmMessage call = message("assistant", "calling");
    call.tool_calls = std::vector{LlmToolCall{"t1", "search", parse(R"({"q":"x"})")}};
    call.blocks = std::vector{ContentBlock::of_text("not sent")};
    LlmMessage result = message("tool", "found");
    result.tool_call_id = "t1";
    r.messages = {call, result};
    r.tools = std::vector{
        LlmToolDef{"a", "A.", parse(R"({"properties":{"x":{"type":"string"}}})")},
        LlmToolDef{"b", std::nullopt, parse(R"({"type":"object","required":[]})")},
        LlmToolDef{"c", std::nullopt, parse("true")}};
    r.response_format = ResponseFormat{"answer", parse(R"({"properties":{}})"), true};
    cases.push_back(
        {"tools: the last offered one is cached, the structured-output tool is forced", r,
         R"({"max_tokens":64,"messages":[{"content":[{"text":"calling","type":"text"},{"id":"t1","input":{"q":"x"},"name":"search","type":"tool_use"}],"role":"assistant"},)"
         R"({"content":[{"content":"found","tool_use_id":"t1","type":"tool_result"}],"role":"user"}],"model":"claude-haiku-4",)"
         R"("tool_choice":{"name":"answer","type":"tool"},"tools":[{"description":"A.","input_schema":{"properties":{"x":{"type":"string"}},"type":"object"},"name":"a"},)"
         R"({"input_schema":{"required":[],"type":"object"},"name":"b"},{"cache_control":{"type":"ephemeral"},"input_schema":{"type":"object"},"name":"c"},)"
         R"({"description":"Return the final result by calling this tool with arguments matching its schema.","input_schema":{"properties":{},"type":"object"},"name":"answer"}]})"});
  }
  {
    // Case three: "claude" falls back to the default model. The empty tools list leaves only the
    // format tool, which then carries the cache marker, and empty tool_calls give an empty content
    // list.
    LlmRequest r;
    r.model = "claude";  // not a model of this provider
    r.tools.emplace();
    r.response_format = ResponseFormat{"out", parse(R"({"type":"object"})"), false};
    LlmMessage empty_calls = message("assistant", "");
    empty_calls.tool_calls.emplace();
    r.messages = {empty_calls};
    cases.push_back(
        {"a response format alone: its tool carries the cache marker", r,
         R"({"max_tokens":16000,"messages":[{"content":[],"role":"assistant"}],"model":"claude-default",)"
         R"("tool_choice":{"name":"out","type":"tool"},"tools":[{"cache_control":{"type":"ephemeral"},)"
         R"("description":"Return the final result by calling this tool with arguments matching its schema.","input_schema":{"type":"object"},"name":"out"}]})"});
  }
  for (const Case& c : cases) EXPECT_EQ(body_of(c.request), c.body) << c.name;
}

TEST(AnthropicResponse, DecodeAndMap) {
  // The mapping joins text blocks and skips one without text. A tool_use missing its id gets ""
  // and one missing input gets {}. The thinking block contributes nothing.
  auto raw = json::read_text<AnthropicRawResponse>(
      R"({"id":"msg","content":[{"type":"text","text":"a"},{"type":"tool_use","id":"t","name":"f","input":{"x":1}},
          {"type":"text"},{"type":"tool_use","name":"g"},{"type":"thinking","text":"no"},{"type":"text","text":"b"}],
          "stop_reason":"tool_use","usage":{"input_tokens":7,"output_tokens":2,"cache_read_input_tokens":5}})",
      read_anthropic_response);
  ASSERT_TRUE(raw) << raw.error().message;
  LlmResponse r = AnthropicAdapter::to_response(LlmProvider::Anthropic, "claude-x", *raw);
  EXPECT_EQ(r.text, "ab");
  ASSERT_TRUE(r.tool_calls);
  EXPECT_EQ(*r.tool_calls, (std::vector<LlmToolCall>{{"t", "f", parse(R"({"x":1})")},
                                                     {"", "g", parse("{}")}}));
  EXPECT_EQ(r.finish_reason, "tool_use");
  // Both cache counts are always present.
  EXPECT_EQ(r.usage, (LlmUsage{7, 2, 5, 0}));
  EXPECT_EQ(r.model, "claude-x");

  // Each case must fail: a missing usage is reported at column 14, the end of the text, and a
  // block without type at column 24. A negative token count must give "invalid value".
  const char* bad[][2] = {
      {R"({"content":[]})", "missing field `usage` at line 1 column 14"},
      {R"({"content":[{"text":"x"}],"usage":{"input_tokens":1,"output_tokens":1}})",
       "missing field `type` at line 1 column 24"},
      {R"({"content":[],"usage":{"input_tokens":-1,"output_tokens":1}})", "invalid value"},
  };
  for (auto& [text, message] : bad) {
    auto r2 = json::read_text<AnthropicRawResponse>(text, read_anthropic_response);
    ASSERT_FALSE(r2) << text;
    // The check looks for a substring, since the full message may add a position after the
    // expected words.
    EXPECT_NE(r2.error().message.find(message), std::string::npos) << r2.error().message << " / " << message;
  }
}

TEST(AnthropicStream, BlocksDeltasAndUsage) {
  AnthropicStreamAccumulator acc;
  std::vector<std::string> deltas;
  // message_start sets the input tokens. An empty text delta is still handed out, and
  // input_json_delta pieces are joined into one tool input. Index -1, index 5000 and the broken
  // line add nothing and set no error. message_delta replaces the output count with 9 and adds a
  // cache-creation count of 4.
  const char* events[] = {
      R"({"type":"message_start","message":{"usage":{"input_tokens":11,"output_tokens":1}}})",
      R"({"type":"ping"})",
      // Index 2 before anything else creates three blocks.
      R"({"type":"content_block_start","index":2,"content_block":{"type":"tool_use","id":"t2","name":"g","input":{}}})",
      R"({"type":"content_block_start","index":0,"content_block":{"type":"text","text":""}})",
      R"({"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":"Hi"}})",
      R"({"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":""}})",
      R"({"type":"content_block_delta","index":2,"delta":{"type":"input_json_delta","partial_json":"{\"a\":"}})",
      R"({"type":"content_block_delta","index":2,"delta":{"type":"input_json_delta","partial_json":"1}"}})",
      R"({"type":"content_block_start","index":1,"content_block":{"type":"tool_use","id":"t1","name":"f"}})",
      R"({"type":"content_block_start","index":-1,"content_block":{"type":"text"}})",
      R"({"type":"content_block_delta","index":5000,"delta":{"type":"text_delta","text":"far"}})",
      "{broken",
      R"({"type":"content_block_stop","index":0})",
      R"({"type":"message_delta","delta":{"stop_reason":"tool_use"},"usage":{"output_tokens":9,"cache_creation_input_tokens":4}})",
      R"({"type":"message_stop"})",
  };
  for (const char* e : events) {
    if (auto d = acc.push_event(e)) deltas.push_back(*d);
  }
  // The delta for index 5000 never appears, while the empty one does.
  EXPECT_EQ(deltas, (std::vector<std::string>{"Hi", ""}));
  EXPECT_FALSE(acc.error());
  LlmResponse r = AnthropicAdapter::to_response(LlmProvider::Anthropic, "m", std::move(acc).finish());
  EXPECT_EQ(r.text, "Hi");
  ASSERT_TRUE(r.tool_calls);
  // A tool_use block whose JSON pieces stayed empty gets {}.
  EXPECT_EQ(*r.tool_calls, (std::vector<LlmToolCall>{{"t1", "f", parse("{}")},
                                                     {"t2", "g", parse(R"({"a":1})")}}));
  EXPECT_EQ(r.finish_reason, "tool_use");
  // The input count of 11 comes from message_start; the output count of 9 replaces the 1 sent
  // there.
  EXPECT_EQ(r.usage, (LlmUsage{11, 9, 0, 4}));
}

TEST(AnthropicStream, MalformedPiecesLoseNoHandedOutText) {
  AnthropicStreamAccumulator acc;
  std::vector<std::string> deltas;
  const char* events[] = {
      R"({"type":"message_start","message":{"usage":{"input_tokens":11,"output_tokens":1}}})",
      // Text for a block whose start never came: the text makes it a text block.
      R"({"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":"A"}})",
      // A start without a textual type is ignored, so block 1 stays open to its text.
      R"({"type":"content_block_start","index":1,"content_block":{"type":7}})",
      R"({"type":"content_block_delta","index":1,"delta":{"type":"text_delta","text":"B"}})",
      // Text aimed at a tool_use block is not handed out, since the answer could not keep it.
      R"({"type":"content_block_start","index":2,"content_block":{"type":"tool_use","id":"t","name":"f"}})",
      R"({"type":"content_block_delta","index":2,"delta":{"type":"text_delta","text":"C"}})",
      // A usage with one member of the wrong type is dropped whole.
      R"({"type":"message_delta","delta":{"stop_reason":"end_turn"},"usage":{"output_tokens":9,"input_tokens":"x"}})",
  };
  for (const char* e : events) {
    if (auto d = acc.push_event(e)) deltas.push_back(*d);
  }
  // "C" is missing because it was aimed at the tool_use block at index 2.
  EXPECT_EQ(deltas, (std::vector<std::string>{"A", "B"}));
  LlmResponse r = AnthropicAdapter::to_response(LlmProvider::Anthropic, "m", std::move(acc).finish());
  EXPECT_EQ(r.text, "AB");
  ASSERT_TRUE(r.tool_calls);
  // Blocks 0 and 1 became text, so only the tool_use block yields a call.
  EXPECT_EQ(r.tool_calls->size(), 1u);
  EXPECT_EQ(r.finish_reason, "end_turn");
  // The usage stays as message_start left it, input 11 and output 1, while the stop_reason from
  // the same message_delta is still kept.
  EXPECT_EQ(r.usage, (LlmUsage{11, 1, 0, 0}));
}

TEST(AnthropicStream, AnErrorEventIsKept) {
  AnthropicStreamAccumulator acc;
  acc.push_event(R"({"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":"par"}})");
  acc.push_event(R"({"type":"error","error":{"type":"overloaded_error","message":"Overloaded"}})");
  // The error is reported as "type: message", even though text arrived before it.
  EXPECT_EQ(acc.error(), "overloaded_error: Overloaded");
}

}  // namespace
}  // namespace keldrun::llm
