/*
 * Translates between the gateway's requests and responses and the generateContent wire format, and
 * reads that format's answers. build_request_body turns an LlmRequest into the JSON body, using
 * message_parts and media_part for each message. The port sends it and returns a
 * GeminiRawResponse, which to_response maps back into an LlmResponse. complete and stream differ
 * only in the port call and in passing streamed text through a redactor; both redact the final
 * response with the port's secret. The read_* functions decode the answer's records field by
 * field, most of them treating null as if the key were absent.
 */
#include "llm/gemini.h"

#include "llm/answer_reading.h"
#include "llm/gemini_http_port.h"
#include "llm/provider_settings.h"
#include "llm/redact.h"
#include "llm/system_prompt.h"

namespace keldrun::llm {

using json::Array;
using json::Field;
using json::Node;
using json::Object;
using json::Status;
using json::Value;

GeminiAdapter::GeminiAdapter(std::string default_model, std::unique_ptr<GeminiPort> port)
    : default_model_(std::move(default_model)), port_(std::move(port)) {}

// The second variable is consulted only when the first is absent; the port gets the key and the
// Google base URL, and the adapter gets the built-in default model.
std::expected<std::unique_ptr<GeminiAdapter>, LlmError> GeminiAdapter::from_env() {
  auto key = env_text("GEMINI_API_KEY");
  if (!key) key = env_text("GOOGLE_API_KEY");
  if (!key) {
    return std::unexpected(
        LlmError::provider_error("GEMINI_API_KEY (or GOOGLE_API_KEY) is not set"));
  }
  auto port = std::make_unique<HttpGeminiPort>(std::move(*key), base_url(LlmProvider::Google));
  return std::make_unique<GeminiAdapter>(std::string(kDefaultModel), std::move(port));
}

// Only names beginning with "gemini" are kept: "gemini-x" passes through, while "other-model" or
// an empty name becomes default_model_, so a request written for another provider still gets a
// usable model.
std::string GeminiAdapter::choose_model(const std::string& requested) const {
  if (requested.size() > 5 && requested.starts_with("gemini")) return requested;
  return default_model_;
}

namespace {

// Base64 data becomes inlineData with an empty mimeType when none is known, and a URL becomes
// fileData whose mimeType appears only when known. An artifact reference yields nothing, so a
// block still naming an artifact is dropped from the message.
std::optional<Value> media_part(const MediaSource& source) {
  switch (source.kind) {
    case MediaSource::Kind::Base64:
      return Value(Object{{"inlineData", Object{{"mimeType", source.media_type.value_or("")},
                                                {"data", source.data}}}});
    case MediaSource::Kind::Url: {
      Object file{{"fileUri", source.url}};
      if (source.media_type) file.insert_or_assign("mimeType", *source.media_type);
      return Value(Object{{"fileData", Value(std::move(file))}});
    }
    case MediaSource::Kind::Artifact:
      break;
  }
  return std::nullopt;
}

// A message with tool calls yields its text (only when non-empty) followed by one functionCall per
// call, ignoring any blocks. A plain message yields a single text part even when its content is
// empty, and a block message yields one part per text block or sendable media block.
Array message_parts(const LlmMessage& m) {
  Array parts;
  if (m.tool_calls) {
    if (!m.content.empty()) parts.emplace_back(Object{{"text", m.content}});
    for (const LlmToolCall& c : *m.tool_calls) {
      parts.emplace_back(
          Object{{"functionCall", Object{{"name", c.name}, {"args", c.arguments}}}});
    }
    return parts;
  }
  if (!m.blocks) {
    parts.emplace_back(Object{{"text", m.content}});
    return parts;
  }
  for (const ContentBlock& b : *m.blocks) {
    if (b.kind == ContentBlock::Kind::Text) {
      parts.emplace_back(Object{{"text", b.text}});
    } else if (auto part = media_part(b.source)) {
      parts.push_back(std::move(*part));
    }
  }
  return parts;
}

}  // namespace

Value GeminiAdapter::build_request_body(const LlmRequest& request) {
  Object body;
  std::string system = joined_system_prompt(request);
  if (!system.empty()) {
    body.insert_or_assign("systemInstruction",
                          Object{{"parts", Array{Value(Object{{"text", std::move(system)}})}}});
  }
  Array contents;
  contents.reserve(request.messages.size());
  for (const LlmMessage& m : request.messages) {
    // System-role messages never become contents; the only system text sent is what
    // joined_system_prompt returned above.
    if (m.role == "system") continue;
    // A tool result goes back as a user turn holding a functionResponse whose name is the
    // message's name (empty when unset) and whose response wraps the content under "result".
    if (m.role == "tool") {
      contents.emplace_back(Object{
          {"role", "user"},
          {"parts", Array{Value(Object{
                        {"functionResponse",
                         Object{{"name", m.name.value_or("")},
                                {"response", Object{{"result", m.content}}}}}})}}});
      continue;
    }
    // Only "assistant" maps to the model role; every other role, including unknown ones, is sent
    // as user.
    contents.emplace_back(Object{{"role", m.role == "assistant" ? "model" : "user"},
                                 {"parts", Value(message_parts(m))}});
  }
  body.insert_or_assign("contents", Value(std::move(contents)));
  if (request.tools && !request.tools->empty()) {
    Array declarations;
    for (const LlmToolDef& t : *request.tools) {
      Object d{{"name", t.name}, {"parameters", t.parameters}};
      if (t.description) d.insert_or_assign("description", *t.description);
      declarations.emplace_back(std::move(d));
    }
    body.insert_or_assign(
        "tools", Array{Value(Object{{"functionDeclarations", Value(std::move(declarations))}})});
  }
  Object config;
  if (request.temperature) config.insert_or_assign("temperature", *request.temperature);
  if (request.max_tokens) config.insert_or_assign("maxOutputTokens", *request.max_tokens);
  // Structured output asks for a JSON answer and passes the request's schema through unchanged.
  if (request.response_format) {
    config.insert_or_assign("responseMimeType", "application/json");
    config.insert_or_assign("responseSchema", request.response_format->schema);
  }
  if (!config.empty()) body.insert_or_assign("generationConfig", Value(std::move(config)));
  return Value(std::move(body));
}

namespace {

// The MIME prefix picks the block kind: "image/png" gives an image, "audio/wav" audio, and
// anything else, including an empty type, a file.
ContentBlock media_block(const GeminiInlineData& d) {
  MediaSource source = MediaSource::base64(d.mime_type, d.data);
  if (d.mime_type.starts_with("image/")) return ContentBlock::image(std::move(source));
  if (d.mime_type.starts_with("audio/")) return ContentBlock::audio(std::move(source));
  return ContentBlock::file(std::move(source));
}

}  // namespace

// Only the first candidate is read, and every text part in it is concatenated. Each function call
// gets an id from its position among all parts plus its name, so a call in part 2 named search
// becomes "call_2_search". Missing args become an empty object.
LlmResponse GeminiAdapter::to_response(LlmProvider provider, std::string model,
                                       const GeminiRawResponse& raw) {
  LlmResponse r;
  std::vector<LlmToolCall> calls;
  std::vector<ContentBlock> blocks;
  std::optional<std::string> candidate_reason;
  if (!raw.candidates.empty()) {
    const GeminiCandidate& first = raw.candidates.front();
    candidate_reason = first.finish_reason;
    for (size_t i = 0; i < first.parts.size(); ++i) {
      const GeminiPart& part = first.parts[i];
      if (part.text) r.text += *part.text;
      if (part.function_call) {
        const GeminiFunctionCall& f = *part.function_call;
        calls.push_back(LlmToolCall{"call_" + std::to_string(i) + "_" + f.name, f.name,
                                    f.args.is_null() ? Value(Object{}) : f.args});
      }
      if (part.inline_data) blocks.push_back(media_block(*part.inline_data));
    }
  }
  // Any tool call forces finish_reason to "tool_use", replacing the candidate's own reason;
  // without calls the candidate's reason, possibly none, is kept.
  if (!calls.empty()) {
    r.tool_calls = std::move(calls);
    r.finish_reason = "tool_use";
  } else {
    r.finish_reason = std::move(candidate_reason);
  }
  if (!blocks.empty()) r.blocks = std::move(blocks);
  if (raw.usage_metadata) {
    // Missing prompt or candidate counts become 0, while the cached count stays absent when the
    // answer lacks it.
    r.usage.prompt_tokens = raw.usage_metadata->prompt_token_count.value_or(0);
    r.usage.completion_tokens = raw.usage_metadata->candidates_token_count.value_or(0);
    r.usage.cache_read_tokens = raw.usage_metadata->cached_content_token_count;
  }
  r.model = std::move(model);
  r.provider = provider;
  return r;
}

async::Task<LlmResult> GeminiAdapter::complete(LlmRequest request) const {
  std::string model = choose_model(request.model);
  auto raw = co_await port_->generate(model, build_request_body(request));
  if (!raw) co_return std::unexpected(std::move(raw.error()));
  LlmResponse r = to_response(request.provider, std::move(model), *raw);
  // Redaction runs on the finished response with the port's secret, the same value the stream path
  // uses for its pieces.
  redact_response(r, port_->secret());
  co_return r;
}

async::Task<LlmResult> GeminiAdapter::stream(LlmRequest request, const OnDelta& on_delta) const {
  std::string model = choose_model(request.model);
  StreamRedactor redactor{std::string(port_->secret())};
  // Streamed pieces reach on_delta only through the redactor built from the port's secret; the
  // port is handed the wrapped callback, not on_delta itself.
  const OnDelta redacted = redactor.in_front_of(on_delta);
  auto raw = co_await port_->generate_stream(model, build_request_body(request), redacted);
  if (!raw) co_return std::unexpected(std::move(raw.error()));
  // finish_into runs only after a successful stream; on a port error the result is the error
  // alone.
  redactor.finish_into(on_delta);
  LlmResponse r = to_response(request.provider, std::move(model), *raw);
  redact_response(r, port_->secret());
  co_return r;
}

// Reading the answer.

namespace {

// A null mimeType or data leaves that member as an empty string.
Status read_inline_data(const Node& node, GeminiInlineData& d) {
  return json::read_record(
      node, "struct GeminiInlineData",
      {Field{"mimeType", false,
             [&](const Node& n) { return n.value().is_null() ? Status() : answer::text_into(d.mime_type, n); }},
       Field{"data", false, [&](const Node& n) {
               return n.value().is_null() ? Status() : answer::text_into(d.data, n);
             }}});
}

Status read_part(const Node& node, GeminiPart& p) {
  return json::read_record(
      node, "struct GeminiPart",
      {Field{"text", false, [&](const Node& n) { return answer::optional_text_into(p.text, n); }},
       Field{"inlineData", false,
             [&](const Node& n) -> Status {
               // Null inlineData leaves the part without one; otherwise the optional is created
               // first and filled by the reader.
               if (n.value().is_null()) return std::nullopt;
               return read_inline_data(n, p.inline_data.emplace());
             }},
       Field{"functionCall", false, [&](const Node& n) -> Status {
               if (n.value().is_null()) return std::nullopt;
               // The call is read into a local value and stored only when it decodes, so a failed
               // call leaves function_call empty and fails the whole part.
               auto call = read_gemini_function_call(n);
               if (!call) return std::move(call.error());
               p.function_call = std::move(*call);
               return std::nullopt;
             }}});
}

Status read_candidate(const Node& node, GeminiCandidate& c) {
  return json::read_record(
      node, "struct GeminiCandidate",
      {Field{"content", false,
             [&](const Node& n) -> Status {
               if (n.value().is_null()) return std::nullopt;
               // has_content is set for any non-null content, even one with no parts.
               c.has_content = true;
               return json::read_record(
                   n, "struct GeminiContent",
                   {Field{"role", false,
                          [](const Node& r) -> Status {
                            // role is only checked to be a string or null; its value is not kept.
                            if (r.value().is_null() || r.value().is_string()) return std::nullopt;
                            return r.invalid_type("a string");
                          }},
                    Field{"parts", false, [&](const Node& parts) -> Status {
                            if (parts.value().is_null()) return std::nullopt;
                            return json::read_array(parts, [&](const Node& item) {
                              return read_part(item, c.parts.emplace_back());
                            });
                          }}});
             }},
       Field{"finishReason", false,
             [&](const Node& n) { return answer::optional_text_into(c.finish_reason, n); }}});
}

}  // namespace

// args is copied whatever its JSON type. When the key is missing it stays null, which to_response
// turns into an empty object.
std::expected<GeminiFunctionCall, json::Error> read_gemini_function_call(const Node& node) {
  GeminiFunctionCall call;
  Status s = json::read_record(
      node, "struct GeminiFunctionCall",
      {Field{"name", false,
             [&](const Node& n) { return n.value().is_null() ? Status() : answer::text_into(call.name, n); }},
       Field{"args", false, [&](const Node& n) -> Status {
               call.args = n.value();
               return std::nullopt;
             }}});
  if (s) return std::unexpected(std::move(*s));
  return call;
}

std::expected<GeminiUsage, json::Error> read_gemini_usage(const Node& node) {
  GeminiUsage u;
  Status s = json::read_record(
      node, "struct GeminiUsage",
      {Field{"promptTokenCount", false,
             [&](const Node& n) { return answer::optional_u32_into(u.prompt_token_count, n); }},
       Field{"candidatesTokenCount", false,
             [&](const Node& n) { return answer::optional_u32_into(u.candidates_token_count, n); }},
       Field{"cachedContentTokenCount", false, [&](const Node& n) {
               return answer::optional_u32_into(u.cached_content_token_count, n);
             }}});
  if (s) return std::unexpected(std::move(*s));
  return u;
}

// An error from any nested reader, such as one inside a candidate's part, fails the whole answer
// rather than dropping that item.
std::expected<GeminiRawResponse, json::Error> read_gemini_response(const Node& node) {
  GeminiRawResponse raw;
  Status s = json::read_record(
      node, "struct GeminiRawResponse",
      {Field{"candidates", false,
             [&](const Node& n) -> Status {
               if (n.value().is_null()) return std::nullopt;
               return json::read_array(n, [&](const Node& item) {
                 return read_candidate(item, raw.candidates.emplace_back());
               });
             }},
       Field{"usageMetadata", false, [&](const Node& n) -> Status {
               if (n.value().is_null()) return std::nullopt;
               auto usage = read_gemini_usage(n);
               if (!usage) return std::move(usage.error());
               raw.usage_metadata = *usage;
               return std::nullopt;
             }}});
  if (s) return std::unexpected(std::move(*s));
  return raw;
}

}  // namespace keldrun::llm
