/*
 * Builds a fresh adapter for one provider, reading its key or local-server switch from the
 * environment on every call. Keyed hosted providers go through OpenAiCompatibleAdapter presets.
 * Local servers need their switch. Anthropic and Google use their own from_env factories. Any
 * provider whose requirement is unmet yields nullptr.
 */
#include "llm/adapter_table.h"

#include "llm/anthropic.h"
#include "llm/gemini.h"
#include "llm/openai_compatible.h"
#include "llm/provider_settings.h"

namespace keldrun::llm {

std::unique_ptr<LlmProviderAdapter> adapter_from_env(LlmProvider provider,
                                                     const std::string& model) {
  using P = LlmProvider;
  // An empty model becomes nullopt rather than a blank string, so the presets receive no choice at
  // all instead of an empty name.
  std::optional<std::string> m;
  if (!model.empty()) m = model;
  // Takes any preset callable of (key, optional model). Each keyed case reads only its own
  // variable, and an unset variable returns nullptr before the preset is called.
  auto keyed = [&](const char* variable, auto preset) -> std::unique_ptr<LlmProviderAdapter> {
    auto key = env_text(variable);
    if (!key) return nullptr;
    return preset(std::move(*key), m);
  };
  // Compares the optional text with "1": an unset variable compares unequal, so unset and any
  // other value such as "true" both leave the switch off.
  auto switched_on = [](const char* variable) { return env_text(variable) == "1"; };
  switch (provider) {
    case P::OpenAi:
      return keyed("OPENAI_API_KEY", OpenAiCompatibleAdapter::openai);
    case P::Mistral:
      return keyed("MISTRAL_API_KEY", OpenAiCompatibleAdapter::mistral);
    case P::MiniMax:
      return keyed("MINIMAX_API_KEY", OpenAiCompatibleAdapter::minimax);
    case P::OpenRouter:
      return keyed("OPENROUTER_API_KEY", OpenAiCompatibleAdapter::openrouter);
    case P::HuggingFace:
      return keyed("HF_TOKEN", OpenAiCompatibleAdapter::huggingface);
    case P::Ollama:
      if (!switched_on("KELDRUN_USE_OLLAMA")) return nullptr;
      return OpenAiCompatibleAdapter::ollama(m);
    case P::LmStudio:
      if (!switched_on("KELDRUN_USE_LMSTUDIO")) return nullptr;
      return OpenAiCompatibleAdapter::lmstudio(m);
    case P::Anthropic: {
      // The LlmError from from_env is dropped here; the caller learns only that no adapter exists.
      auto adapter = AnthropicAdapter::from_env();
      if (!adapter) return nullptr;
      return std::move(*adapter);
    }
    case P::Google: {
      auto adapter = GeminiAdapter::from_env();
      if (!adapter) return nullptr;
      return std::move(*adapter);
    }
    case P::Mock:
      break;
  }
  // Reached by the mock and by any enum value outside the listed cases.
  return nullptr;
}

}  // namespace keldrun::llm
