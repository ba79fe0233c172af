// Keeps API keys out of every text that leaves an adapter: error messages quote server bodies,
// and servers do echo the key they were sent.
#pragma once

#include <string>
#include <string_view>

#include "llm/types.h"

namespace keldrun::llm {

inline constexpr std::string_view kRedacted = "[REDACTED]";

// `text` with every occurrence of `secret` replaced by "[REDACTED]"; unchanged for an empty
// secret.
std::string redact(std::string text, std::string_view secret);

// A provider error whose text has the secret redacted.
LlmError redacted_provider_error(std::string text, std::string_view secret);

}  // namespace keldrun::llm
