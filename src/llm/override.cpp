/*
 * Turns the override JSON text into a ModelOverride, checking its shape member by member. The
 * first failure returns its message, and JSON null gives an empty override.
 */
#include "llm/override.h"

#include "json/reader.h"

namespace keldrun::llm {

std::expected<ModelOverride, std::string> parse_override(std::string_view json_text) {
  auto value = json::parse(json_text);
  if (!value) return std::unexpected("invalid override JSON: " + value.error().message);
  ModelOverride out;
  if (value->is_null()) return out;
  if (!value->is_object()) return std::unexpected(std::string("override must be a JSON object"));

  if (const json::Value* p = value->find("provider"); p && !p->is_null()) {
    if (!p->is_string()) return std::unexpected(std::string("override.provider must be a string"));
    // provider_from matches only the exact lower-case JSON spellings, so "OpenAI" is an unknown
    // provider.
    out.provider = provider_from(p->as_string());
    if (!out.provider) {
      std::string message = "unknown provider '";
      message += p->as_string();
      message += '\'';
      return std::unexpected(std::move(message));
    }
  }
  if (const json::Value* m = value->find("model"); m && !m->is_null()) {
    if (!m->is_string()) return std::unexpected(std::string("override.model must be a string"));
    // Any string is kept, the empty one too.
    out.model = std::string(m->as_string());
  }
  return out;
}

}  // namespace keldrun::llm
