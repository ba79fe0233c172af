/*
 * Chooses a provider and model for a capability tier. usable() ties each provider to environment
 * variables, either a non-empty key or a local switch, and available_from_env filters the
 * preference order through it. resolve walks that same preference order against whatever available
 * list it is given and looks the model up in default_models. It falls back to the mock provider
 * and model when nothing fits.
 */
#include "llm/model_policy.h"

#include <algorithm>

#include "llm/provider_settings.h"

namespace keldrun::llm {

namespace {

using P = LlmProvider;
using T = ModelTier;

// A variable that is set but empty counts as unset.
bool non_empty(const char* name) {
  auto v = env_text(name);
  return v && !v->empty();
}

// Only the exact text "1" switches a local server on; any other value leaves it off.
bool switched_on(const char* name) { return env_text(name) == "1"; }

bool usable(LlmProvider p) {
  switch (p) {
    case P::Anthropic:
      return non_empty("ANTHROPIC_API_KEY");
    case P::OpenAi:
      return non_empty("OPENAI_API_KEY");
    case P::Google:
      return non_empty("GEMINI_API_KEY") || non_empty("GOOGLE_API_KEY");
    case P::Mistral:
      return non_empty("MISTRAL_API_KEY");
    case P::OpenRouter:
      return non_empty("OPENROUTER_API_KEY");
    case P::MiniMax:
      return non_empty("MINIMAX_API_KEY");
    case P::HuggingFace:
      return non_empty("HF_TOKEN");
    case P::Ollama:
      return switched_on("KELDRUN_USE_OLLAMA");
    case P::LmStudio:
      return switched_on("KELDRUN_USE_LMSTUDIO");
    // The mock is never usable, so available_from_env never lists it.
    case P::Mock:
      return false;
  }
  return false;
}

// The four arguments are taken in Frontier, Balanced, Fast, Creative order.
std::map<ModelTier, std::string> row(std::string frontier, std::string balanced, std::string fast,
                                     std::string creative) {
  return {{T::Frontier, std::move(frontier)},
          {T::Balanced, std::move(balanced)},
          {T::Fast, std::move(fast)},
          {T::Creative, std::move(creative)}};
}

bool contains(std::span<const LlmProvider> list, LlmProvider p) {
  return std::find(list.begin(), list.end(), p) != list.end();
}

}  // namespace

void write(json::Writer& w, const ModelChoice& choice) {
  w.begin_object();
  w.field("provider", to_string(choice.provider));
  w.field("model", choice.model);
  w.field("recommended", choice.recommended);
  w.end_object();
}

std::string to_json(const ModelChoice& choice) {
  std::string out;
  json::Writer w(out);
  write(w, choice);
  return out;
}

ModelPolicy::ModelPolicy()
    : preference{P::Anthropic, P::OpenAi,      P::Google, P::Mistral, P::OpenRouter,
                 P::MiniMax,   P::HuggingFace, P::Ollama, P::LmStudio} {
  default_models[P::Anthropic] =
      row("claude-opus-4-8", "claude-sonnet-4-6", "claude-haiku-4-5", "claude-fable-5");
  default_models[P::OpenAi] = row("gpt-4o", "gpt-4o", "gpt-4o-mini", "gpt-4o");
  default_models[P::Google] =
      row("gemini-2.5-pro", "gemini-2.5-flash", "gemini-2.5-flash", "gemini-2.5-flash");
  default_models[P::Mistral] = row("mistral-large-latest", "mistral-medium-latest",
                                   "mistral-small-latest", "mistral-large-latest");
  default_models[P::OpenRouter] =
      row("openai/gpt-4o", "openai/gpt-4o-mini", "openai/gpt-4o-mini", "openai/gpt-4o");
  default_models[P::MiniMax] =
      row("MiniMax-Text-01", "MiniMax-Text-01", "MiniMax-Text-01", "MiniMax-Text-01");
  const std::string llama = "meta-llama/Llama-3.3-70B-Instruct";
  default_models[P::HuggingFace] = row(llama, llama, llama, llama);
  default_models[P::Ollama] = row("mistral", "mistral", "mistral", "mistral");
  default_models[P::LmStudio] = row("local-model", "local-model", "local-model", "local-model");
}

std::vector<LlmProvider> ModelPolicy::available_from_env() const {
  std::vector<LlmProvider> out;
  for (LlmProvider p : preference) {
    // The contains check keeps the result free of duplicates even if preference repeats a
    // provider.
    if (usable(p) && !contains(out, p)) out.push_back(p);
  }
  return out;
}

ModelChoice ModelPolicy::resolve(ModelTier tier, std::span<const LlmProvider> available,
                                 std::optional<LlmProvider> override_provider,
                                 std::optional<std::string> override_model) const {
  // Null when the provider has no row or its row lacks the tier, as for Mock.
  auto model_of = [&](LlmProvider p) -> const std::string* {
    auto r = default_models.find(p);
    if (r == default_models.end()) return nullptr;
    auto m = r->second.find(tier);
    return m == r->second.end() ? nullptr : &m->second;
  };

  // With no override, the first preferred provider that is available and has a model for the tier
  // wins, and the choice is marked recommended. Providers missing from preference are ignored. For
  // example, an available list holding the third and the second preferred providers, in that
  // order, picks the second; the order of the list itself does not matter.
  if (!override_provider && !override_model) {
    for (LlmProvider p : preference) {
      if (!contains(available, p)) continue;
      if (const std::string* model = model_of(p)) return ModelChoice{p, *model, true};
    }
    return ModelChoice{P::Mock, std::string(kMockModel), false};
  }

  // With any override, the provider is the given one, else the first available preferred one, else
  // Mock. Unlike the branch above, a provider lacking a model for the tier is still kept here.
  LlmProvider provider = P::Mock;
  if (override_provider) {
    provider = *override_provider;
  } else {
    for (LlmProvider p : preference) {
      if (contains(available, p)) {
        provider = p;
        break;
      }
    }
  }
  // An override model is used verbatim, whichever provider it belongs to; otherwise the table's
  // model is used, or kMockModel when the provider has no row, as for Mock.
  std::string model;
  if (override_model) {
    model = std::move(*override_model);
  } else if (const std::string* m = model_of(provider)) {
    model = *m;
  } else {
    model = std::string(kMockModel);
  }
  return ModelChoice{provider, std::move(model), false};
}

}  // namespace keldrun::llm
