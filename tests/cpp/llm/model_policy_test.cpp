/*
 * Covers model selection. Tier names convert to and from text, and ModelPolicy holds a default
 * provider preference order and a table of models by provider and tier. resolve combines a tier,
 * the available providers and optional provider and model overrides into a ModelChoice.
 * available_from_env derives providers from environment variables, and the facade functions accept
 * and return JSON. Each environment-dependent test uses EnvGuard, which first clears every policy
 * variable, so results never depend on the surrounding environment.
 */
#include "llm/model_policy.h"

#include <gtest/gtest.h>

#include "env_guard.h"
#include "llm/llm_facade.h"

namespace keldrun::llm {
namespace {

using P = LlmProvider;
using T = ModelTier;
using testing::EnvGuard;

// Each tier survives a round trip through its text. Parsing is exact: case matters, nothing is
// trimmed, and neither an empty string nor "mock" is a tier.
TEST(ModelTier, Texts) {
  for (T t : kAllTiers) EXPECT_EQ(model_tier_from(to_string(t)), t);
  EXPECT_EQ(to_string(T::Creative), "creative");
  for (const char* bad : {"Fast", "FAST", " fast", "", "mock"}) {
    EXPECT_EQ(model_tier_from(bad), std::nullopt) << bad;
  }
}

// The preference order and the table both cover the nine real providers and leave out Mock;
// resolve falls back to Mock with "mock-model".
TEST(ModelPolicy, DefaultPreferenceAndTable) {
  ModelPolicy policy;
  EXPECT_EQ(policy.preference,
            (std::vector<P>{P::Anthropic, P::OpenAi, P::Google, P::Mistral, P::OpenRouter,
                            P::MiniMax, P::HuggingFace, P::Ollama, P::LmStudio}));
  struct Row {
    P provider;
    const char* frontier;
    const char* balanced;
    const char* fast;
    const char* creative;
  };
  const char* llama = "meta-llama/Llama-3.3-70B-Instruct";
  const Row rows[] = {
      {P::Anthropic, "claude-opus-4-8", "claude-sonnet-4-6", "claude-haiku-4-5", "claude-fable-5"},
      {P::OpenAi, "gpt-4o", "gpt-4o", "gpt-4o-mini", "gpt-4o"},
      {P::Google, "gemini-2.5-pro", "gemini-2.5-flash", "gemini-2.5-flash", "gemini-2.5-flash"},
      {P::Mistral, "mistral-large-latest", "mistral-medium-latest", "mistral-small-latest",
       "mistral-large-latest"},
      {P::OpenRouter, "openai/gpt-4o", "openai/gpt-4o-mini", "openai/gpt-4o-mini", "openai/gpt-4o"},
      {P::MiniMax, "MiniMax-Text-01", "MiniMax-Text-01", "MiniMax-Text-01", "MiniMax-Text-01"},
      {P::HuggingFace, llama, llama, llama, llama},
      {P::Ollama, "mistral", "mistral", "mistral", "mistral"},
      {P::LmStudio, "local-model", "local-model", "local-model", "local-model"},
  };
  // Equal sizes mean the table has no row beyond those listed.
  EXPECT_EQ(policy.default_models.size(), std::size(rows));
  EXPECT_FALSE(policy.default_models.contains(P::Mock));
  for (const Row& r : rows) {
    std::map<T, std::string> expected{{T::Frontier, r.frontier},
                                      {T::Balanced, r.balanced},
                                      {T::Fast, r.fast},
                                      {T::Creative, r.creative}};
    EXPECT_EQ(policy.default_models.at(r.provider), expected) << to_string(r.provider);
  }
}

// recommended is true only when neither override is given and a preferred provider has a table
// entry for the tier. Trace: Fast with {OpenAi, Anthropic} picks Anthropic because it ranks
// higher, giving claude-haiku-4-5. Duplicates are harmless. No real provider gives Mock. A given
// model string, even an empty one, is used as it stands.
TEST(ModelPolicy, Resolve) {
  struct Case {
    T tier;
    std::vector<P> available;
    std::optional<P> provider;
    std::optional<std::string> model;
    ModelChoice expected;
  };
  const Case cases[] = {
      // No override: the preference order decides, not the list's order.
      {T::Fast, {P::OpenAi, P::Anthropic}, {}, {}, {P::Anthropic, "claude-haiku-4-5", true}},
      {T::Creative, {P::LmStudio, P::Mistral, P::Mistral}, {}, {}, {P::Mistral, "mistral-large-latest", true}},
      {T::Frontier, {P::Ollama}, {}, {}, {P::Ollama, "mistral", true}},
      {T::Balanced, {}, {}, {}, {P::Mock, "mock-model", false}},
      {T::Balanced, {P::Mock}, {}, {}, {P::Mock, "mock-model", false}},
      // An override provider is taken as given, available or not.
      {T::Balanced, {}, P::OpenAi, {}, {P::OpenAi, "gpt-4o", false}},
      {T::Fast, {P::Anthropic}, P::Google, {}, {P::Google, "gemini-2.5-flash", false}},
      {T::Fast, {P::Anthropic}, P::Mock, {}, {P::Mock, "mock-model", false}},
      // An override model alone goes to the first usable provider, whatever the tier.
      {T::Fast, {P::Mistral}, {}, "x", {P::Mistral, "x", false}},
      {T::Fast, {}, {}, "x", {P::Mock, "x", false}},
      {T::Fast, {P::Mock}, {}, "x", {P::Mock, "x", false}},
      {T::Frontier, {P::OpenAi}, P::Anthropic, "", {P::Anthropic, "", false}},
  };
  ModelPolicy policy;
  for (const Case& c : cases) {
    EXPECT_EQ(policy.resolve(c.tier, c.available, c.provider, c.model), c.expected)
        << to_string(c.tier) << " " << to_json(c.expected);
  }

  // A tier without an entry in a provider's row passes over that provider.
  ModelPolicy partial;
  // With Fast removed from Anthropic's row, resolve moves on to OpenAi and still marks the choice
  // as recommended.
  partial.default_models[P::Anthropic].erase(T::Fast);
  std::vector<P> both{P::Anthropic, P::OpenAi};
  EXPECT_EQ(partial.resolve(T::Fast, both, {}, {}), (ModelChoice{P::OpenAi, "gpt-4o-mini", true}));
}

// Providers are written in lowercase, keys in the order provider, model, recommended, and quotes
// in the model are escaped.
TEST(ModelChoice, Json) {
  EXPECT_EQ(to_json(ModelChoice{P::Anthropic, "claude-sonnet-4-6", true}),
            R"({"provider":"anthropic","model":"claude-sonnet-4-6","recommended":true})");
  EXPECT_EQ(to_json(ModelChoice{P::LmStudio, "a \"quoted\" model", false}),
            R"({"provider":"lmstudio","model":"a \"quoted\" model","recommended":false})");
}

// API-key variables count when set to any valid text, even a blank. The local-server flags count
// only for exactly "1". A Gemini or Google key adds Google once.
TEST(ModelPolicy, AvailabilityFromTheEnvironment) {
  struct Case {
    std::vector<std::pair<const char*, std::string>> vars;
    std::vector<P> expected;
  };
  const Case cases[] = {
      {{}, {}},
      // Always in preference order, never in the order of the variables.
      {{{"KELDRUN_USE_LMSTUDIO", "1"}, {"HF_TOKEN", "t"}}, {P::HuggingFace, P::LmStudio}},
      {{{"OPENAI_API_KEY", "k"}, {"ANTHROPIC_API_KEY", ""}}, {P::OpenAi}},
      {{{"GOOGLE_API_KEY", "k"}, {"GEMINI_API_KEY", ""}}, {P::Google}},
      {{{"GEMINI_API_KEY", "k"}, {"GOOGLE_API_KEY", "k"}}, {P::Google}},
      {{{"MISTRAL_API_KEY", " "}}, {P::Mistral}},  // a blank counts: no trimming
      {{{"OPENROUTER_API_KEY", "k"}, {"MINIMAX_API_KEY", "k"}}, {P::OpenRouter, P::MiniMax}},
      {{{"KELDRUN_USE_OLLAMA", "1"}}, {P::Ollama}},
      {{{"KELDRUN_USE_OLLAMA", "true"}}, {}},
      {{{"KELDRUN_USE_OLLAMA", "01"}, {"KELDRUN_USE_LMSTUDIO", " 1"}}, {}},
      {{{"KELDRUN_USE_LMSTUDIO", "yes"}}, {}},
      {{{"ANTHROPIC_API_KEY", "\xff\xfe"}}, {}},  // not UTF-8: counts as unset
      {{{"ANTHROPIC_API_KEY", "a"}, {"OPENAI_API_KEY", "o"}, {"GEMINI_API_KEY", "g"},
        {"MISTRAL_API_KEY", "m"}, {"OPENROUTER_API_KEY", "r"}, {"MINIMAX_API_KEY", "x"},
        {"HF_TOKEN", "h"}, {"KELDRUN_USE_OLLAMA", "1"}, {"KELDRUN_USE_LMSTUDIO", "1"}},
       {P::Anthropic, P::OpenAi, P::Google, P::Mistral, P::OpenRouter, P::MiniMax, P::HuggingFace,
        P::Ollama, P::LmStudio}},
  };
  for (const Case& c : cases) {
    // A fresh guard for each case puts the environment back at the end of the iteration, so no
    // case sees another's variables.
    EnvGuard env;
    for (const auto& [name, value] : c.vars) env.set(name, value);
    EXPECT_EQ(ModelPolicy().available_from_env(), c.expected) << c.vars.size() << " variables";
  }
}

TEST(ModelFacade, ResolveModelJson) {
  EnvGuard env;
  auto run = [](const char* tier, std::optional<std::string_view> available,
                std::optional<std::string_view> override_json) {
    // run returns the JSON, or the error text prefixed with "error: ", so a failure shows its
    // message in the mismatch.
    auto r = resolve_model_json(tier, available, override_json);
    return r ? *r : "error: " + r.error();
  };
  const std::string mock = R"({"provider":"mock","model":"mock-model","recommended":false})";
  for (const char* tier : {"frontier", "balanced", "fast", "creative"}) {
    // With no list given, the guard has cleared the environment, so every tier falls back to Mock.
    EXPECT_EQ(run(tier, std::nullopt, std::nullopt), mock) << tier;
  }
  // The list is a JSON array of lowercase provider names; the preference order, not the array
  // order, decides.
  EXPECT_EQ(run("fast", R"(["openai","anthropic"])", std::nullopt),
            R"({"provider":"anthropic","model":"claude-haiku-4-5","recommended":true})");
  EXPECT_EQ(run("fast", "[]", std::nullopt), mock);
  EXPECT_EQ(run("fast", R"(["mock"])", std::nullopt), mock);
  EXPECT_EQ(run("balanced", std::nullopt, R"({"provider":"openai"})"),
            R"({"provider":"openai","model":"gpt-4o","recommended":false})");
  EXPECT_EQ(run("fast", R"(["mistral"])", R"({"model":"x"})"),
            R"({"provider":"mistral","model":"x","recommended":false})");
  EXPECT_EQ(run("fast", std::nullopt, R"({"model":"x"})"),
            R"({"provider":"mock","model":"x","recommended":false})");
  EXPECT_EQ(run("fast", R"(["openai"])", R"({"provider":"mock"})"),
            R"({"provider":"mock","model":"mock-model","recommended":false})");
  // An override that names nothing is no override at all.
  for (const char* nothing : {"{}", "null", R"({"provider":null,"model":null})"}) {
    EXPECT_EQ(run("fast", R"(["openai"])", nothing),
              R"({"provider":"openai","model":"gpt-4o-mini","recommended":true})")
        << nothing;
  }

  // A given list replaces the environment entirely.
  env.set("ANTHROPIC_API_KEY", "k");
  // A given list wins even though the Anthropic key is set.
  EXPECT_EQ(run("fast", R"(["openai"])", std::nullopt),
            R"({"provider":"openai","model":"gpt-4o-mini","recommended":true})");
  EXPECT_EQ(run("fast", std::nullopt, std::nullopt),
            R"({"provider":"anthropic","model":"claude-haiku-4-5","recommended":true})");
  // The environment is read afresh on every call.
  env.unset("ANTHROPIC_API_KEY");
  env.set("KELDRUN_USE_OLLAMA", "1");
  // After the key is removed and the local flag set, the next call sees only Ollama.
  EXPECT_EQ(run("frontier", std::nullopt, std::nullopt),
            R"({"provider":"ollama","model":"mistral","recommended":true})");
}

// The tier is checked first, then the available list, then the override. An earlier error hides
// any later one.
TEST(ModelFacade, ResolveModelErrorsInTheirOrder) {
  EnvGuard env;
  auto error = [](const char* tier, std::optional<std::string_view> available,
                  std::optional<std::string_view> override_json) {
    auto r = resolve_model_json(tier, available, override_json);
    return r ? "ok: " + *r : r.error();
  };
  // The tier error wins even though both JSON arguments are also invalid.
  EXPECT_EQ(error("Fast", "not json", "{"), "unknown model tier 'Fast'");
  EXPECT_EQ(error("", std::nullopt, std::nullopt), "unknown model tier ''");
  // An unknown provider name is rejected with the accepted names and its position; the broken
  // override is never parsed.
  EXPECT_EQ(error("fast", R"(["openai","Gemini"])", "{"),
            "invalid available providers JSON: unknown variant `Gemini`, expected one of `openai`, "
            "`anthropic`, `mistral`, `ollama`, `google`, `minimax`, `openrouter`, `huggingface`, "
            "`lmstudio`, `mock` at line 1 column 18");
  EXPECT_TRUE(error("fast", "{", std::nullopt).starts_with("invalid available providers JSON: EOF"));
  EXPECT_TRUE(error("fast", R"({"openai":1})", std::nullopt)
                  .starts_with("invalid available providers JSON: invalid type: map, expected a sequence"))
      << error("fast", R"({"openai":1})", std::nullopt);
  // Valid JSON that is not an object, such as an array, is refused as an override.
  EXPECT_EQ(error("fast", "[]", "[1]"), "override must be a JSON object");
  EXPECT_EQ(error("fast", std::nullopt, R"({"provider":"Gemini"})"), "unknown provider 'Gemini'");
  EXPECT_TRUE(error("fast", std::nullopt, "{").starts_with("invalid override JSON: "));
}

// Output follows the preference order, and an empty environment gives "[]".
TEST(ModelFacade, AvailableProvidersJson) {
  EnvGuard env;
  EXPECT_EQ(available_providers_json(), "[]");
  env.set("KELDRUN_USE_LMSTUDIO", "1");
  env.set("HF_TOKEN", "token");
  EXPECT_EQ(available_providers_json(), R"(["huggingface","lmstudio"])");
  env.set("ANTHROPIC_API_KEY", "k");
  EXPECT_EQ(available_providers_json(), R"(["anthropic","huggingface","lmstudio"])");
}

}  // namespace
}  // namespace keldrun::llm
