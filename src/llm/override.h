// Reading the model-override JSON: {"provider": ..., "model": ...}, both optional.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "llm/provider.h"

namespace keldrun::llm {

struct ModelOverride {
  std::optional<LlmProvider> provider;
  std::optional<std::string> model;
  bool empty() const noexcept { return !provider && !model; }
  bool operator==(const ModelOverride&) const = default;
};

// JSON null, or an object whose "provider" (a provider's JSON text) and "model" (any text, kept
// verbatim) may each be missing or null; other members are ignored. Errors, checked in this
// order: "invalid override JSON: {reader message}", "override must be a JSON object",
// "override.provider must be a string", "unknown provider '{}'", "override.model must be a
// string".
std::expected<ModelOverride, std::string> parse_override(std::string_view json_text);

}  // namespace keldrun::llm
