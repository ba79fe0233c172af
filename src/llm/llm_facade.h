// The text-in, text-out operations behind the module's model functions.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace keldrun::llm {

// The ModelChoice JSON for a tier, or the error text: "unknown model tier '{}'", "invalid
// available providers JSON: {}" or one of the override parser's messages. Without
// `available_json` the environment decides which providers are usable; with it, the environment
// is not consulted at all.
std::expected<std::string, std::string> resolve_model_json(
    std::string_view tier, std::optional<std::string_view> available_json,
    std::optional<std::string_view> override_json);

// The providers usable in the environment right now, as a JSON array in preference order.
std::string available_providers_json();

}  // namespace keldrun::llm
