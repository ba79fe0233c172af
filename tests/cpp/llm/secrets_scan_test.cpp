// With a sentinel API key in the environment, nothing a provider call gives back holds it: not
// an error text, not a piece streamed before the failure, not the text, tool calls or streamed
// pieces of a successful answer, for every provider and also when the server echoes the key.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../http/fixture_server.h"
#include "adapter_test_util.h"
#include "async/task.h"
#include "env_guard.h"
#include "json/writer.h"
#include "llm/adapter_table.h"
#include "llm/redact.h"

namespace keldrun::llm {
namespace {

using json::Object;
using json::Value;

enum class Wire { Chat, Messages, Gemini };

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

Wire wire_of(LlmProvider provider) {
  if (provider == LlmProvider::Anthropic) return Wire::Messages;
  if (provider == LlmProvider::Google) return Wire::Gemini;
  return Wire::Chat;
}

// A successful answer echoing the key in its text and in a tool call's arguments (as a value
// and as a member name).
std::string echoing_answer(Wire wire, const std::string& key) {
  const Value args(Object{{"k", Value("was " + key)}, {key, 1}});
  const std::string text = "your key is " + key + ".";
  switch (wire) {
    case Wire::Chat:
      return json::to_string(Value(Object{
          {"choices",
           json::Array{Value(Object{
               {"message",
                Object{{"content", Value(text)},
                       {"tool_calls", json::Array{Value(Object{
                                          {"id", "c1"},
                                          {"type", "function"},
                                          {"function", Object{{"name", "f"},
                                                              {"arguments", Value(json::to_string(args))}}}})}}}},
               {"finish_reason", "stop"}})}}}));
    case Wire::Messages:
      return json::to_string(Value(Object{
          {"content", json::Array{Value(Object{{"type", "text"}, {"text", Value(text)}}),
                                  Value(Object{{"type", "tool_use"}, {"id", "t1"}, {"name", "f"}, {"input", args}})}},
          {"stop_reason", "end_turn"},
          {"usage", Object{{"input_tokens", 1}, {"output_tokens", 1}}}}));
    case Wire::Gemini:
      return json::to_string(Value(Object{
          {"candidates",
           json::Array{Value(Object{
               {"content", Object{{"parts", json::Array{Value(Object{{"text", Value(text)}}),
                                                        Value(Object{{"functionCall", Object{{"name", "f"}, {"args", args}}}})}}}},
               {"finishReason", "STOP"}})}}}));
  }
  return {};
}

// The same text streamed with the key cut across pieces (its first byte alone, then the rest):
// each piece is one server-sent event carrying one text delta.
json::Array echoing_stream(Wire wire, const std::string& key) {
  const std::string pieces[] = {"key: ", key.substr(0, 1), key.substr(1, 7), key.substr(8) + " and ",
                                key.substr(0, key.size() - 1), key.substr(key.size() - 1), ".", "sk"};
  auto event = [&](const std::string& piece) -> Value {
    switch (wire) {
      case Wire::Chat:
        return Object{{"choices", json::Array{Value(Object{{"delta", Object{{"content", Value(piece)}}}})}}};
      case Wire::Messages:
        return Object{{"type", "content_block_delta"},
                      {"index", 0},
                      {"delta", Object{{"type", "text_delta"}, {"text", Value(piece)}}}};
      case Wire::Gemini:
        return Object{{"candidates", json::Array{Value(Object{
                                         {"content", Object{{"parts", json::Array{Value(Object{{"text", Value(piece)}})}}}}})}}};
    }
    return Value();
  };
  json::Array chunks;
  if (wire == Wire::Messages) {
    chunks.emplace_back(R"(data: {"type":"content_block_start","index":0,"content_block":{"type":"text","text":""}})"
                        "\n\n");
  }
  for (const std::string& piece : pieces) chunks.emplace_back("data: " + json::to_string(event(piece)) + "\n\n");
  if (wire == Wire::Chat) chunks.emplace_back("data: [DONE]\n\n");
  return chunks;
}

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
      bool answers = false;  // a well-formed answer, not a failure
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
        {"200 echoing the key", false,
         Value(Object{{"status", 200}, {"body", Value(echoing_answer(wire_of(p.provider), key))}}), true},
        {"200 echoing the key, streamed across pieces", true,
         Value(Object{{"status", 200}, {"chunks", Value(echoing_stream(wire_of(p.provider), key))}}), true},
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
      if (!s.answers) continue;
      // An answer keeps its text with the key replaced, and its pieces still add up to it.
      ASSERT_TRUE(r) << p.key_variable << ": " << s.name << ": " << r.error().to_string();
      if (s.stream) {
        std::string joined;
        for (const std::string& piece : pieces) joined += piece;
        EXPECT_EQ(joined, r->text) << p.key_variable;
        EXPECT_EQ(r->text, "key: [REDACTED] and [REDACTED].sk") << p.key_variable;
      } else {
        EXPECT_EQ(r->text, "your key is [REDACTED].") << p.key_variable;
        ASSERT_TRUE(r->tool_calls) << p.key_variable;
        EXPECT_EQ(json::to_string((*r->tool_calls)[0].arguments),
                  R"({"[REDACTED]":1,"k":"was [REDACTED]"})") << p.key_variable;
      }
    }
  }
}

TEST(SecretsScan, StreamedPiecesJoinToTheRedactedText) {
  // A key that overlaps itself ("aab" then "aab...") is the hard case for holding back a tail.
  const std::string key = "aabaa";
  for (const std::string& text : {std::string("xaabaabaay aabaa"), std::string("aabaaabaa"),
                                 std::string("aaaabaaaab"), std::string("aab"), std::string("")}) {
    const std::string whole = redact(text, key);
    // Every cut into three pieces (empty pieces included).
    for (size_t i = 0; i <= text.size(); ++i) {
      for (size_t j = i; j <= text.size(); ++j) {
        StreamRedactor redactor(key);
        std::string joined;
        for (std::string_view piece : {std::string_view(text).substr(0, i),
                                       std::string_view(text).substr(i, j - i),
                                       std::string_view(text).substr(j)}) {
          if (auto out = redactor.push(piece)) {
            EXPECT_EQ(out->find(key), std::string::npos);
            joined += *out;
          }
        }
        if (auto rest = redactor.finish()) joined += *rest;
        EXPECT_EQ(joined, whole) << text << " cut at " << i << ", " << j;
      }
    }
  }
}

}  // namespace
}  // namespace keldrun::llm
