/*
 * Maps a generic request to a chat-completions JSON body, and maps the JSON answer back to a
 * response. build_request_body picks the model, puts the system prompt first, converts each
 * message with its content blocks, and adds tools and options. complete and stream send that body
 * through the port. Both then pass the answer through to_response and redact the port's secret
 * from the result. A misshapen answer is not an error: it yields a response carrying only provider
 * and model.
 */
#include "llm/openai_compatible.h"

#include "json/reader.h"
#include "json/writer.h"
#include "llm/answer_reading.h"
#include "llm/openai_stream.h"
#include "llm/redact.h"

namespace keldrun::llm {

using json::Array;
using json::Object;
using json::Value;

OpenAiCompatibleAdapter::OpenAiCompatibleAdapter(LlmProvider provider, std::string default_model,
                                                 std::shared_ptr<const OpenAiCompatiblePort> port)
    : provider_(provider), default_model_(std::move(default_model)), port_(std::move(port)) {}

// With default "gpt-4o-mini": "" and "claude-x" give the default, "v/claude-x" passes through
// because of its slash, and "gpt-4o" passes through unchanged.
std::string choose_chat_model(const std::string& requested, const std::string& default_model) {
  if (requested.empty()) return default_model;
  // A vendor path ("anthropic/claude-...") is a router's model name and always meant for it.
  if (requested.find('/') != std::string::npos) return requested;
  if (requested.starts_with("claude-") || requested == "mock" || requested == "mock-model" ||
      requested == "react-agent") {
    return default_model;
  }
  return requested;
}

// A missing media type leaves that part empty, giving "data:;base64,..." followed by the data.
std::string data_url(const MediaSource& source) {
  std::string url = "data:";
  url += source.media_type.value_or("");
  url += ";base64,";
  url += source.data;
  return url;
}

namespace {

// Nullopt marks a block this dialect cannot carry, and message_json drops it silently:
// artifact-sourced images and files, and any audio that is not inline Base64.
std::optional<Value> content_part(const ContentBlock& block) {
  using K = ContentBlock::Kind;
  using S = MediaSource::Kind;
  const MediaSource& src = block.source;
  switch (block.kind) {
    case K::Text:
      return Value(Object{{"type", "text"}, {"text", block.text}});
    case K::Image:
      if (src.kind == S::Artifact) return std::nullopt;
      return Value(Object{
          {"type", "image_url"},
          {"image_url", Object{{"url", src.kind == S::Url ? src.url : data_url(src)}}}});
    case K::Audio: {
      if (src.kind != S::Base64) return std::nullopt;
      // The audio format is the subtype after the last slash, so "audio/wav" gives "wav". A type
      // without a slash is sent whole, and no type at all sends an empty format.
      std::string_view format = src.media_type ? std::string_view(*src.media_type) : "";
      if (const size_t slash = format.rfind('/'); slash != std::string_view::npos) {
        format = format.substr(slash + 1);
      }
      return Value(Object{{"type", "input_audio"},
                          {"input_audio", Object{{"data", src.data}, {"format", format}}}});
    }
    case K::File:
      if (src.kind == S::Artifact) return std::nullopt;
      return Value(Object{
          {"type", "file"},
          {"file", Object{{"file_data", src.kind == S::Url ? src.url : data_url(src)}}}});
  }
  return std::nullopt;
}

// When blocks are present they replace the plain content entirely; a message whose blocks all drop
// still sends an empty content array.
Value message_json(const LlmMessage& m) {
  Object out{{"role", m.role}};
  if (m.blocks) {
    Array parts;
    parts.reserve(m.blocks->size());
    for (const ContentBlock& b : *m.blocks) {
      if (auto part = content_part(b)) parts.push_back(std::move(*part));
    }
    out.insert_or_assign("content", Value(std::move(parts)));
  } else {
    out.insert_or_assign("content", m.content);
  }
  if (m.tool_calls) {
    Array calls;
    calls.reserve(m.tool_calls->size());
    for (const LlmToolCall& c : *m.tool_calls) {
      calls.emplace_back(Object{
          {"id", c.id},
          {"type", "function"},
          {"function", Object{{"name", c.name}, {"arguments", json::to_string(c.arguments)}}}});
    }
    out.insert_or_assign("tool_calls", Value(std::move(calls)));
  }
  if (m.tool_call_id) out.insert_or_assign("tool_call_id", *m.tool_call_id);
  return Value(std::move(out));
}

}  // namespace

Value build_request_body(const LlmRequest& request, const std::string& default_model) {
  Object body{{"model", choose_chat_model(request.model, default_model)}};
  Array messages;
  messages.reserve(request.messages.size() + 1);
  // An empty system prompt is left out rather than sent as an empty system message; the +1 in the
  // reserve makes room for it.
  if (request.system && !request.system->empty()) {
    messages.emplace_back(Object{{"role", "system"}, {"content", *request.system}});
  }
  for (const LlmMessage& m : request.messages) messages.push_back(message_json(m));
  body.insert_or_assign("messages", Value(std::move(messages)));
  // An empty tools list is omitted, just like an absent one.
  if (request.tools && !request.tools->empty()) {
    Array tools;
    tools.reserve(request.tools->size());
    for (const LlmToolDef& t : *request.tools) {
      Object function{{"name", t.name}, {"parameters", t.parameters}};
      if (t.description) function.insert_or_assign("description", *t.description);
      tools.emplace_back(Object{{"type", "function"}, {"function", Value(std::move(function))}});
    }
    body.insert_or_assign("tools", Value(std::move(tools)));
  }
  if (request.temperature) body.insert_or_assign("temperature", *request.temperature);
  if (request.max_tokens) body.insert_or_assign("max_tokens", *request.max_tokens);
  // Structured output is always sent as the json_schema type, carrying the format's name, schema
  // and strict flag.
  if (request.response_format) {
    const ResponseFormat& f = *request.response_format;
    body.insert_or_assign(
        "response_format",
        Object{{"type", "json_schema"},
               {"json_schema", Object{{"name", f.name}, {"schema", f.schema}, {"strict", f.strict}}}});
  }
  return Value(std::move(body));
}

namespace {

// The parts of a chat-completions answer that are read, or nullopt when the answer does not
// have that shape. Null stands for an absent optional member, as servers send it
// ("content": null beside tool calls).
struct ChatAnswer {
  std::string text;
  std::vector<LlmToolCall> calls;
  std::optional<std::string> finish_reason;
  LlmUsage usage;
};

// The arguments text parsed, or {} when it is empty or not JSON.
Value parse_arguments(std::string_view text) {
  // Empty or malformed arguments become an empty object rather than failing the whole answer.
  if (text.empty()) return Value(Object{});
  auto parsed = json::parse(text);
  if (!parsed) return Value(Object{});
  return std::move(*parsed);
}

// Appends the call and returns true, or returns false on any shape error so that read_answer
// rejects the whole answer. A type, if present, must be text but is otherwise ignored.
bool read_tool_call(const Value& v, std::vector<LlmToolCall>& calls) {
  if (!v.is_object()) return false;
  auto id = answer::required_text(v, "id");
  std::optional<std::string_view> type;
  if (!id || !answer::optional_text(v, "type", type)) return false;
  const Value* function = v.find("function");
  if (function == nullptr || !function->is_object()) return false;
  auto name = answer::required_text(*function, "name");
  std::optional<std::string_view> arguments;
  if (!name || !answer::optional_text(*function, "arguments", arguments)) return false;
  calls.push_back(LlmToolCall{std::string(*id), std::string(*name),
                              parse_arguments(arguments.value_or(""))});
  return true;
}

std::optional<ChatAnswer> read_answer(const Value& answer) {
  if (!answer.is_object()) return std::nullopt;
  const Value* choices = answer.find("choices");
  if (choices == nullptr || !choices->is_array()) return std::nullopt;
  ChatAnswer out;
  // Every choice is validated, but text, calls and finish reason come only from choices[0]; a
  // malformed choices[1] still rejects the answer. No choices at all leaves everything empty.
  bool first = true;
  for (const Value& choice : choices->as_array()) {
    if (!choice.is_object()) return std::nullopt;
    const Value* message = choice.find("message");
    if (message == nullptr || !message->is_object()) return std::nullopt;
    std::optional<std::string_view> finish;
    std::optional<std::string_view> content;
    if (!answer::optional_text(choice, "finish_reason", finish) ||
        !answer::optional_text(*message, "content", content)) {
      return std::nullopt;
    }
    std::vector<LlmToolCall> calls;
    const Value& tool_calls = (*message)["tool_calls"];
    // A missing or null tool_calls means no calls; anything else must be an array of well-formed
    // calls.
    if (!answer::absent(tool_calls)) {
      if (!tool_calls.is_array()) return std::nullopt;
      for (const Value& call : tool_calls.as_array()) {
        if (!read_tool_call(call, calls)) return std::nullopt;
      }
    }
    // Every choice must have the shape; only the first one counts.
    if (first) {
      out.text = std::string(content.value_or(""));
      out.calls = std::move(calls);
      if (finish) out.finish_reason = std::string(*finish);
      first = false;
    }
  }
  // Usage is read after the choices, and usage that read_chat_usage rejects discards the whole
  // answer.
  if (!read_chat_usage(answer["usage"], out.usage)) return std::nullopt;
  return out;
}

}  // namespace

LlmResponse OpenAiCompatibleAdapter::to_response(LlmProvider provider, std::string model,
                                                 const Value& answer) {
  LlmResponse r;
  r.model = std::move(model);
  r.provider = provider;
  auto read = read_answer(answer);
  // A misshapen answer still returns provider and model, with empty text, no calls and no usage.
  if (!read) return r;
  r.text = std::move(read->text);
  // An empty call list leaves tool_calls unset rather than holding an empty list.
  if (!read->calls.empty()) r.tool_calls = std::move(read->calls);
  r.finish_reason = std::move(read->finish_reason);
  r.usage = read->usage;
  return r;
}

async::Task<LlmResult> OpenAiCompatibleAdapter::complete(LlmRequest request) const {
  Value body = build_request_body(request, default_model_);
  // The model is read from the built body, so the response reports the name actually sent, after
  // choose_chat_model has made its substitutions.
  std::string model(body["model"].as_string());
  auto answer = co_await port_->send(std::move(body));
  if (!answer) co_return std::unexpected(std::move(answer.error()));
  // The response reports request.provider, not this adapter's provider_.
  LlmResponse r = to_response(request.provider, std::move(model), *answer);
  redact_response(r, port_->secret());
  co_return r;
}

async::Task<LlmResult> OpenAiCompatibleAdapter::stream(LlmRequest request,
                                                       const OnDelta& on_delta) const {
  Value body = build_request_body(request, default_model_);
  // include_usage has the usage sent in the stream, so the assembled answer can carry usage just
  // like a whole answer.
  body.object_mut().insert_or_assign("stream", true);
  body.object_mut().insert_or_assign("stream_options", Object{{"include_usage", true}});
  std::string model(body["model"].as_string());
  // Deltas reach the caller only through the redactor. finish_into runs only after a successful
  // stream, so on failure whatever the redactor still holds never reaches on_delta.
  StreamRedactor redactor{std::string(port_->secret())};
  const OnDelta redacted = redactor.in_front_of(on_delta);
  auto answer = co_await port_->send_stream(std::move(body), redacted);
  if (!answer) co_return std::unexpected(std::move(answer.error()));
  redactor.finish_into(on_delta);
  LlmResponse r = to_response(request.provider, std::move(model), *answer);
  redact_response(r, port_->secret());
  co_return r;
}

}  // namespace keldrun::llm
