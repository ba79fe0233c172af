#include "llm/redact.h"

namespace keldrun::llm {

std::string redact(std::string text, std::string_view secret) {
  if (secret.empty()) return text;
  size_t at = text.find(secret);
  if (at == std::string::npos) return text;
  std::string out;
  out.reserve(text.size());
  size_t from = 0;
  while (at != std::string::npos) {
    out.append(text, from, at - from);
    out.append(kRedacted);
    from = at + secret.size();
    at = text.find(secret, from);
  }
  out.append(text, from, std::string::npos);
  return out;
}

LlmError redacted_provider_error(std::string text, std::string_view secret) {
  return LlmError::provider_error(redact(std::move(text), secret));
}

}  // namespace keldrun::llm
