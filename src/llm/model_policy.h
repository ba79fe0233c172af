// Choosing a provider and model for a capability tier.
//
// The policy is rebuilt for every use and reads the environment at that moment: nothing is
// cached, so a key exported between two calls is seen by the second.
#pragma once

#include <array>
#include <cstddef>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "json/writer.h"
#include "llm/provider.h"

namespace keldrun::llm {

enum class ModelTier { Frontier, Balanced, Fast, Creative };

inline constexpr std::array<ModelTier, 4> kAllTiers = {ModelTier::Frontier, ModelTier::Balanced,
                                                       ModelTier::Fast, ModelTier::Creative};
inline constexpr std::array<std::string_view, 4> kTierNames = {"frontier", "balanced", "fast",
                                                               "creative"};

// "frontier", "balanced", "fast" or "creative". Header-only, so that records naming a tier need
// not link the policy.
constexpr std::string_view to_string(ModelTier t) noexcept {
  return kTierNames[static_cast<size_t>(t)];
}

// Exactly one of the tier texts (lower case).
constexpr std::optional<ModelTier> model_tier_from(std::string_view text) noexcept {
  for (size_t i = 0; i < kTierNames.size(); ++i) {
    if (kTierNames[i] == text) return kAllTiers[i];
  }
  return std::nullopt;
}

// The model used when no provider is usable.
inline constexpr std::string_view kMockModel = "mock-model";

struct ModelChoice {
  LlmProvider provider = LlmProvider::Mock;
  std::string model;
  // True only when the policy picked both provider and model from its own table.
  bool recommended = false;
  bool operator==(const ModelChoice&) const = default;
};

// {"provider":...,"model":...,"recommended":...} in that order.
void write(json::Writer& w, const ModelChoice& choice);
std::string to_json(const ModelChoice& choice);

struct ModelPolicy {
  // The providers in the order they are tried; the mock provider is never among them.
  std::vector<LlmProvider> preference;
  // The model of each provider for each tier; the mock provider has no row.
  std::map<LlmProvider, std::map<ModelTier, std::string>> default_models;

  // The default preference order and model table.
  ModelPolicy();

  // The providers whose credentials or local switches are set in the environment right now, in
  // preference order.
  std::vector<LlmProvider> available_from_env() const;

  // Never fails: without a usable provider the mock stands in. Any override makes the choice
  // unrecommended; an override provider is used as given, even when it is not available.
  ModelChoice resolve(ModelTier tier, std::span<const LlmProvider> available,
                      std::optional<LlmProvider> override_provider,
                      std::optional<std::string> override_model) const;
};

}  // namespace keldrun::llm
