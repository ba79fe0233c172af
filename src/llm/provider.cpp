/*
 * Maps LlmProvider values to their JSON spellings and display names and back, by position in
 * parallel arrays kept in declaration order.
 */
#include "llm/provider.h"

namespace keldrun::llm {

namespace {

constexpr std::array<std::string_view, 10> kDisplayNames = {
    "Openai", "Anthropic", "Mistral", "Ollama", "Google", "Minimax", "Openrouter", "Huggingface",
    "Lmstudio", "Mock",
};

// This holds only while the enum keeps its default values 0 to 9, in the same order as
// kProviderNames, kDisplayNames and kAllProviders.
size_t index_of(LlmProvider p) noexcept { return static_cast<size_t>(p); }

}  // namespace

std::string_view to_string(LlmProvider p) noexcept { return kProviderNames[index_of(p)]; }

std::string_view display_name(LlmProvider p) noexcept { return kDisplayNames[index_of(p)]; }

std::optional<LlmProvider> provider_from(std::string_view text) noexcept {
  for (size_t i = 0; i < kProviderNames.size(); ++i) {
    // The comparison is exact and case-sensitive, with no trimming.
    if (kProviderNames[i] == text) return kAllProviders[i];
  }
  return std::nullopt;
}

std::expected<LlmProvider, json::Error> read_provider(const json::Node& node) {
  auto index = json::read_enum(node, kProviderNames);
  if (!index) return std::unexpected(std::move(index.error()));
  return kAllProviders[*index];
}

}  // namespace keldrun::llm
