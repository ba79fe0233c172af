/*
 * Translates provider-neutral requests into messages-API parameters and turns answers back into
 * LlmResponse. build_params shapes an LlmRequest into AnthropicCreateParams. The port serializes
 * those through build_request_body and returns an AnthropicRawResponse, which to_response
 * flattens. complete and stream both end by redacting the port's secret from the result. The
 * reading half fills the raw structs field by field with json::read_record.
 */
#include "llm/anthropic.h"

#include "llm/anthropic_http_port.h"
#include "llm/answer_reading.h"
#include "llm/system_prompt.h"
#include "llm/provider_settings.h"
#include "llm/redact.h"

namespace keldrun::llm {

using json::Array;
using json::Field;
using json::Node;
using json::Object;
using json::Status;
using json::Value;

AnthropicAdapter::AnthropicAdapter(std::string default_model, std::unique_ptr<AnthropicPort> port)
    : default_model_(std::move(default_model)), port_(std::move(port)) {}

// The key moves into the port; the adapter itself keeps only the port and the default model.
std::expected<std::unique_ptr<AnthropicAdapter>, LlmError> AnthropicAdapter::from_env() {
  auto key = env_text("ANTHROPIC_API_KEY");
  if (!key) return std::unexpected(LlmError::provider_error("ANTHROPIC_API_KEY is not set"));
  auto port = std::make_unique<HttpAnthropicPort>(std::move(*key),
                                                  base_url(LlmProvider::Anthropic));
  return std::make_unique<AnthropicAdapter>(std::string(kDefaultModel), std::move(port));
}

// A missing media type is sent as an empty string. An artifact reference has no form here, so it
// yields nullopt and callers drop the block.
std::optional<Value> anthropic_source(const MediaSource& source) {
  switch (source.kind) {
    case MediaSource::Kind::Base64:
      return Value(Object{{"type", "base64"},
                          {"media_type", source.media_type.value_or("")},
                          {"data", source.data}});
    case MediaSource::Kind::Url:
      return Value(Object{{"type", "url"}, {"url", source.url}});
    case MediaSource::Kind::Artifact:
      break;
  }
  return std::nullopt;
}

namespace {

// Image and File share one source mapping and differ only in the block type ("image" or
// "document"). Audio, and any source that cannot be mapped, yield nullopt.
std::optional<Value> block_json(const ContentBlock& block) {
  switch (block.kind) {
    case ContentBlock::Kind::Text:
      return Value(Object{{"type", "text"}, {"text", block.text}});
    case ContentBlock::Kind::Image:
    case ContentBlock::Kind::File: {
      auto source = anthropic_source(block.source);
      if (!source) return std::nullopt;
      return Value(Object{{"type", block.kind == ContentBlock::Kind::Image ? "image" : "document"},
                          {"source", std::move(*source)}});
    }
    case ContentBlock::Kind::Audio:
      break;
  }
  return std::nullopt;
}

// Tool calls take precedence over blocks: any text comes first, then one tool_use block per call
// with the arguments passed through as the input. Without blocks the content is a plain string.
// Blocks that cannot be mapped are skipped, so a message whose blocks all fail becomes an empty
// array.
Value message_content(const LlmMessage& m) {
  if (m.tool_calls) {
    Array content;
    if (!m.content.empty()) content.emplace_back(Object{{"type", "text"}, {"text", m.content}});
    for (const LlmToolCall& c : *m.tool_calls) {
      content.emplace_back(
          Object{{"type", "tool_use"}, {"id", c.id}, {"name", c.name}, {"input", c.arguments}});
    }
    return Value(std::move(content));
  }
  if (!m.blocks) return Value(m.content);
  Array content;
  for (const ContentBlock& b : *m.blocks) {
    if (auto mapped = block_json(b)) content.push_back(std::move(*mapped));
  }
  return Value(std::move(content));
}

// Only a requested name beginning with "claude-" is kept. For example, "claude-x" is sent as is,
// while "gpt-4o" or an empty name falls back to the adapter default.
std::string choose_model(const std::string& requested, const std::string& default_model) {
  if (requested.size() > 6 && requested.starts_with("claude-")) return requested;
  return default_model;
}

Value cache_marker() { return Value(Object{{"type", "ephemeral"}}); }

}  // namespace

AnthropicCreateParams AnthropicAdapter::build_params(const std::string& default_model,
                                                     const LlmRequest& request) {
  AnthropicCreateParams p;
  // The whole system prompt becomes one cached block; an empty prompt leaves the system field
  // absent.
  std::string system = joined_system_prompt(request);
  if (!system.empty()) p.system = std::vector{AnthropicSystemBlock{std::move(system), true}};

  for (const LlmMessage& m : request.messages) {
    // Messages with the system role are left out of the message list; system text travels only in
    // p.system.
    if (m.role == "system") continue;
    // A tool result is sent as a user message holding one tool_result block. A missing
    // tool_call_id becomes an empty id.
    if (m.role == "tool") {
      p.messages.push_back(
          {"user", Value(Array{Value(Object{{"type", "tool_result"},
                                            {"tool_use_id", m.tool_call_id.value_or("")},
                                            {"content", m.content}})})});
      continue;
    }
    // Every role other than "assistant" is sent as "user".
    p.messages.push_back({m.role == "assistant" ? "assistant" : "user", message_content(m)});
  }

  std::vector<AnthropicTool> tools;
  // The emptiness check keeps back() valid. Only the last request tool carries the cache marker.
  if (request.tools && !request.tools->empty()) {
    for (const LlmToolDef& t : *request.tools) {
      tools.push_back({t.name, t.description, t.parameters, false});
    }
    tools.back().cache = true;
  }
  // Structured output is appended as one more tool, and tool_choice forces a call of it. It is
  // marked for caching only when no other tool exists, so exactly one tool carries the marker. For
  // example, two request tools plus a format put the marker on the second tool, not on the format
  // tool.
  if (request.response_format) {
    const ResponseFormat& f = *request.response_format;
    const bool cache = tools.empty();
    tools.push_back(
        {f.name, std::string(kStructuredOutputToolDescription), f.schema, cache});
    p.tool_choice = Value(Object{{"type", "tool"}, {"name", f.name}});
  }
  // An empty list leaves tools absent, keeping the "never empty when present" rule of
  // AnthropicCreateParams.
  if (!tools.empty()) p.tools = std::move(tools);
  p.model = choose_model(request.model, default_model);
  p.max_tokens = request.max_tokens.value_or(16000);
  return p;
}

// Model, max_tokens and messages are always present in the body. The system list, tools and
// tool_choice appear only when set in params.
Value AnthropicAdapter::build_request_body(const AnthropicCreateParams& params) {
  Array messages;
  messages.reserve(params.messages.size());
  for (const AnthropicMessage& m : params.messages) {
    messages.emplace_back(Object{{"role", m.role}, {"content", m.content}});
  }
  Object body{{"model", params.model},
              {"max_tokens", params.max_tokens},
              {"messages", Value(std::move(messages))}};
  if (params.system) {
    Array system;
    for (const AnthropicSystemBlock& b : *params.system) {
      Object block{{"type", "text"}, {"text", b.text}};
      if (b.cache) block.insert_or_assign("cache_control", cache_marker());
      system.emplace_back(std::move(block));
    }
    body.insert_or_assign("system", Value(std::move(system)));
  }
  if (params.tools) {
    Array tools;
    for (const AnthropicTool& t : *params.tools) {
      // Whatever the schema says, the arguments are an object.
      Object schema{{"type", "object"}};
      // The schema's members are copied over the {"type":"object"} start. A schema that is not an
      // object, such as null, is sent as a bare {"type":"object"}.
      if (t.input_schema.is_object()) {
        for (const json::Member& m : t.input_schema.as_object()) {
          schema.insert_or_assign(m.name(), m.value);
        }
      }
      Object tool{{"name", t.name}, {"input_schema", Value(std::move(schema))}};
      if (t.description) tool.insert_or_assign("description", *t.description);
      if (t.cache) tool.insert_or_assign("cache_control", cache_marker());
      tools.emplace_back(std::move(tool));
    }
    body.insert_or_assign("tools", Value(std::move(tools)));
  }
  if (params.tool_choice) body.insert_or_assign("tool_choice", *params.tool_choice);
  return Value(std::move(body));
}

// Text blocks are concatenated in order. tool_use blocks become calls, with a missing id or name
// as "" and a missing input as {}. Other block types are ignored. tool_calls stays absent when
// there are no calls, and absent cache counts become 0.
LlmResponse AnthropicAdapter::to_response(LlmProvider provider, std::string model,
                                          const AnthropicRawResponse& raw) {
  LlmResponse r;
  std::vector<LlmToolCall> calls;
  for (const AnthropicContentBlock& b : raw.content) {
    if (b.type == "text") {
      if (b.text) r.text += *b.text;
    } else if (b.type == "tool_use") {
      calls.push_back(LlmToolCall{b.id.value_or(""), b.name.value_or(""),
                                  b.input ? *b.input : Value(Object{})});
    }
  }
  if (!calls.empty()) r.tool_calls = std::move(calls);
  r.finish_reason = raw.stop_reason;
  r.usage.prompt_tokens = raw.usage.input_tokens;
  r.usage.completion_tokens = raw.usage.output_tokens;
  r.usage.cache_read_tokens = raw.usage.cache_read_input_tokens.value_or(0);
  r.usage.cache_write_tokens = raw.usage.cache_creation_input_tokens.value_or(0);
  r.model = std::move(model);
  r.provider = provider;
  return r;
}

async::Task<LlmResult> AnthropicAdapter::complete(LlmRequest request) const {
  AnthropicCreateParams params = build_params(default_model_, request);
  // The model is copied before params is moved into the port, because the response needs it
  // afterwards.
  std::string model = params.model;
  auto raw = co_await port_->create(std::move(params));
  if (!raw) co_return std::unexpected(std::move(raw.error()));
  LlmResponse r = to_response(request.provider, std::move(model), *raw);
  redact_response(r, port_->secret());
  co_return r;
}

// Deltas pass through the redactor before reaching on_delta. finish_into runs only after a
// successful stream, because an error returns before it.
async::Task<LlmResult> AnthropicAdapter::stream(LlmRequest request,
                                                const OnDelta& on_delta) const {
  AnthropicCreateParams params = build_params(default_model_, request);
  std::string model = params.model;
  StreamRedactor redactor{std::string(port_->secret())};
  const OnDelta redacted = redactor.in_front_of(on_delta);
  auto raw = co_await port_->create_stream(std::move(params), redacted);
  if (!raw) co_return std::unexpected(std::move(raw.error()));
  redactor.finish_into(on_delta);
  LlmResponse r = to_response(request.provider, std::move(model), *raw);
  redact_response(r, port_->secret());
  co_return r;
}

// Reading the answer.

namespace {

// Only "type" is required. A null "input" stays absent, and any other input is kept as the raw
// value of whatever JSON type it has.
Status read_block(const Node& node, AnthropicContentBlock& b) {
  return json::read_record(
      node, "struct AnthropicContentBlock",
      {Field{"type", true, [&](const Node& n) { return answer::text_into(b.type, n); }},
       Field{"text", false, [&](const Node& n) { return answer::optional_text_into(b.text, n); }},
       Field{"id", false, [&](const Node& n) { return answer::optional_text_into(b.id, n); }},
       Field{"name", false, [&](const Node& n) { return answer::optional_text_into(b.name, n); }},
       Field{"input", false, [&](const Node& n) -> Status {
               if (!n.value().is_null()) b.input = n.value();
               return std::nullopt;
             }}});
}

// Both token counts are required and must fit in 32 bits. The cache counts are optional, and null
// counts as absent.
Status read_usage(const Node& node, AnthropicUsage& u) {
  return json::read_record(
      node, "struct AnthropicUsage",
      {Field{"input_tokens", true, [&](const Node& n) { return answer::u32_into(u.input_tokens, n); }},
       Field{"output_tokens", true,
             [&](const Node& n) { return answer::u32_into(u.output_tokens, n); }},
       Field{"cache_read_input_tokens", false,
             [&](const Node& n) { return answer::optional_u32_into(u.cache_read_input_tokens, n); }},
       Field{"cache_creation_input_tokens", false, [&](const Node& n) {
               return answer::optional_u32_into(u.cache_creation_input_tokens, n);
             }}});
}

}  // namespace

// Each field reader fills raw through a captured reference. A non-empty Status is the reader's
// error, and the partly filled raw is then discarded.
std::expected<AnthropicRawResponse, json::Error> read_anthropic_response(const Node& node) {
  AnthropicRawResponse raw;
  Status s = json::read_record(
      node, "struct AnthropicRawResponse",
      {Field{"content", true,
             [&](const Node& n) {
               return json::read_array(n, [&](const Node& item) {
                 // A block is emplaced before it is read, so every array item appends exactly one
                 // block.
                 return read_block(item, raw.content.emplace_back());
               });
             }},
       Field{"stop_reason", false,
             [&](const Node& n) { return answer::optional_text_into(raw.stop_reason, n); }},
       Field{"usage", true, [&](const Node& n) { return read_usage(n, raw.usage); }}});
  if (s) return std::unexpected(std::move(*s));
  return raw;
}

}  // namespace keldrun::llm
