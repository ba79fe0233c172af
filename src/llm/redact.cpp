/*
 * Replaces an API key with kRedacted in plain text, in JSON values, in parsed answers and in text
 * handed out piece by piece. The string and JSON functions scan with append_redacted and rebuild
 * only when the secret occurs. StreamRedactor keeps a possible start of the secret between pushes
 * so a key split across pieces is still caught; finish must follow the last push to release that
 * tail.
 */
#include "llm/redact.h"

#include <algorithm>
#include <utility>

namespace keldrun::llm {

namespace {

// Appends `text` to `out` with each occurrence of the secret replaced; returns where the text
// after the last occurrence starts.
size_t append_redacted(std::string& out, std::string_view text, std::string_view secret) {
  // `secret` must be non-empty, because find of an empty string matches at every position and the
  // loop would never advance; each caller checks this first. Matches are taken left to right
  // without overlap.
  size_t from = 0;
  for (size_t at = text.find(secret); at != std::string_view::npos; at = text.find(secret, from)) {
    out.append(text.substr(from, at - from));
    out.append(kRedacted);
    from = at + secret.size();
  }
  return from;
}

bool mentions(const json::Value& v, std::string_view secret) {
  // Member names are searched too, because redact_json rewrites them.
  if (v.is_string()) return v.as_string().find(secret) != std::string_view::npos;
  if (v.is_array()) {
    for (const json::Value& item : v.as_array()) {
      if (mentions(item, secret)) return true;
    }
  } else if (v.is_object()) {
    for (const json::Member& m : v.as_object()) {
      if (m.name().find(secret) != std::string_view::npos || mentions(m.value, secret)) return true;
    }
  }
  return false;
}

void redact_in_place(std::string& text, std::string_view secret) {
  if (!secret.empty() && text.find(secret) != std::string::npos) {
    // The rebuild runs only when the secret occurs, so a text without it is neither copied nor
    // reallocated.
    text = redact(std::move(text), secret);
  }
}

}  // namespace

std::string redact(std::string text, std::string_view secret) {
  if (secret.empty() || text.find(secret) == std::string::npos) return text;
  std::string out;
  out.reserve(text.size());
  size_t from = append_redacted(out, text, secret);
  out.append(text, from, std::string::npos);
  return out;
}

LlmError redacted_provider_error(std::string text, std::string_view secret) {
  return LlmError::provider_error(redact(std::move(text), secret));
}

json::Value redact_json(json::Value value, std::string_view secret) {
  // A value that never mentions the secret is returned as it came, without a rebuild.
  if (secret.empty() || !mentions(value, secret)) return value;
  if (value.is_string()) return json::Value(redact(std::string(value.as_string()), secret));
  if (value.is_array()) {
    json::Array items;
    items.reserve(value.as_array().size());
    for (const json::Value& item : value.as_array()) items.push_back(redact_json(item, secret));
    return json::Value(std::move(items));
  }
  // Only an object can reach this point, because mentions reports true just for strings, arrays
  // and objects.
  json::Object members;
  for (const json::Member& m : value.as_object()) {
    members.insert_or_assign(redact(std::string(m.name()), secret), redact_json(m.value, secret));
  }
  return json::Value(std::move(members));
}

void redact_response(LlmResponse& response, std::string_view secret) {
  // With an empty secret nothing would match, so the answer is left untouched.
  if (secret.empty()) return;
  redact_in_place(response.text, secret);
  if (response.finish_reason) redact_in_place(*response.finish_reason, secret);
  if (response.tool_calls) {
    for (LlmToolCall& call : *response.tool_calls) {
      redact_in_place(call.id, secret);
      redact_in_place(call.name, secret);
      call.arguments = redact_json(std::move(call.arguments), secret);
    }
  }
}

std::optional<std::string> StreamRedactor::push(std::string_view piece) {
  if (secret_.empty()) return std::string(piece);
  if (piece.empty() && held_.empty()) return std::string();
  std::string text = std::move(held_);
  text.append(piece);
  std::string out;
  out.reserve(text.size());
  const size_t rest = append_redacted(out, text, secret_);
  // Hold back the longest tail after the last occurrence that is a proper start of the secret;
  // no occurrence can begin before it and end in a later piece.
  const std::string_view tail = std::string_view(text).substr(rest);
  // At most one less than the secret's length is kept, since a full occurrence was already
  // replaced. With secret "WXYZ", push("ab WX") releases "ab " and holds "WX"; push("YZ!") then
  // joins "WXYZ!", releases "[REDACTED]!" and holds nothing.
  size_t keep = std::min(tail.size(), secret_.size() - 1);
  while (keep > 0 && !tail.ends_with(std::string_view(secret_).substr(0, keep))) --keep;
  out.append(tail.substr(0, tail.size() - keep));
  held_ = std::string(tail.substr(tail.size() - keep));
  // When a non-empty piece releases nothing, nullopt tells callers to skip it; an empty piece
  // returns an empty string even while a tail is held.
  if (out.empty() && !piece.empty()) return std::nullopt;
  return out;
}

std::optional<std::string> StreamRedactor::finish() {
  if (held_.empty()) return std::nullopt;
  // The held tail is always a proper prefix of the secret, never all of it, so it is released
  // unchanged.
  return std::exchange(held_, std::string());
}

StreamRedactor::Sink StreamRedactor::in_front_of(const Sink& sink) {
  // This and `sink` are captured by reference, so both must outlive the returned Sink.
  return [this, &sink](std::string_view piece) {
    if (auto out = push(piece)) sink(*out);
  };
}

void StreamRedactor::finish_into(const Sink& sink) {
  if (auto rest = finish()) sink(*rest);
}

}  // namespace keldrun::llm
