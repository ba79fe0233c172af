// The LLM providers the engine can talk to.
#pragma once

#include <array>
#include <cstddef>
#include <expected>
#include <optional>
#include <string_view>

#include "json/error.h"
#include "json/record.h"

namespace keldrun::llm {

enum class LlmProvider {
  OpenAi,
  Anthropic,
  Mistral,
  Ollama,
  Google,
  MiniMax,
  OpenRouter,
  HuggingFace,
  LmStudio,
  Mock,
};

// Every provider, in declaration order.
inline constexpr std::array<LlmProvider, 10> kAllProviders = {
    LlmProvider::OpenAi,     LlmProvider::Anthropic,   LlmProvider::Mistral,
    LlmProvider::Ollama,     LlmProvider::Google,      LlmProvider::MiniMax,
    LlmProvider::OpenRouter, LlmProvider::HuggingFace, LlmProvider::LmStudio,
    LlmProvider::Mock,
};

// The JSON spellings, indexed by declaration order.
inline constexpr std::array<std::string_view, 10> kProviderNames = {
    "openai", "anthropic", "mistral", "ollama", "google", "minimax", "openrouter", "huggingface",
    "lmstudio", "mock",
};

// The JSON text: "openai", "anthropic", ...
std::string_view to_string(LlmProvider p) noexcept;
// The form used inside messages: "Openai", "Lmstudio", ...
std::string_view display_name(LlmProvider p) noexcept;
// Exactly one of the JSON texts (lower case, nothing around it).
std::optional<LlmProvider> provider_from(std::string_view text) noexcept;

// Reads a provider from a JSON string, with the reader's unknown-variant message otherwise.
std::expected<LlmProvider, json::Error> read_provider(const json::Node& node);

}  // namespace keldrun::llm
