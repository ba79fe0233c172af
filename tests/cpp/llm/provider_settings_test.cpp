/*
 * Tests how settings are read from the environment through EnvGuard. base_url picks each
 * provider's endpoint, taking a default or a checked override. redact and redacted_provider_error
 * hide a key in text. adapter_from_env and the from_env factories decide, from the variables
 * present, whether an adapter is built and with which default model.
 */
#include "llm/provider_settings.h"

#include <gtest/gtest.h>

#include "env_guard.h"
#include "llm/adapter_table.h"
#include "llm/anthropic.h"
#include "llm/gemini.h"
#include "llm/openai_compatible.h"
#include "llm/redact.h"

namespace keldrun::llm {
namespace {

using testing::EnvGuard;

// Unsetting every base-URL variable lets the default checks run regardless of the surrounding
// environment.
constexpr const char* kBaseVariables[] = {
    "OPENAI_BASE_URL",  "ANTHROPIC_BASE_URL", "GOOGLE_GEMINI_BASE_URL", "MISTRAL_BASE_URL",
    "MINIMAX_BASE_URL", "OPENROUTER_BASE_URL", "HF_BASE_URL",           "LMSTUDIO_BASE_URL",
    "OLLAMA_HOST"};

TEST(BaseUrls, DefaultsAndOverrides) {
  EnvGuard env;
  for (const char* v : kBaseVariables) env.unset(v);
  EXPECT_EQ(base_url(LlmProvider::OpenAi), "https://api.openai.com/v1");
  EXPECT_EQ(base_url(LlmProvider::Anthropic), "https://api.anthropic.com");
  EXPECT_EQ(base_url(LlmProvider::Google), "https://generativelanguage.googleapis.com/v1beta");
  EXPECT_EQ(base_url(LlmProvider::OpenRouter), "https://openrouter.ai/api/v1");
  EXPECT_EQ(base_url(LlmProvider::Ollama), "http://localhost:11434/v1");
  EXPECT_EQ(base_url(LlmProvider::LmStudio), "http://localhost:1234/v1");

  struct Case {
    LlmProvider provider;
    const char* value;
    const char* base;  // nullptr: the default stays
  };
  const Case cases[] = {
      {LlmProvider::OpenAi, "http://127.0.0.1:8080/v1/", "http://127.0.0.1:8080/v1"},
      {LlmProvider::OpenAi, "HTTPS://proxy.example/openai/v1", "https://proxy.example/openai/v1"},
      {LlmProvider::OpenAi, "", nullptr},
      {LlmProvider::OpenAi, "127.0.0.1:8080/v1", nullptr},
      {LlmProvider::OpenAi, "ftp://h/v1", nullptr},
      {LlmProvider::OpenAi, "http:///v1", nullptr},
      {LlmProvider::OpenAi, "http://h:99999/v1", nullptr},
      {LlmProvider::OpenAi, "http://h/v1?x=1", nullptr},
      {LlmProvider::OpenAi, "http://h /v1", nullptr},
      {LlmProvider::Anthropic, "http://127.0.0.1:4000", "http://127.0.0.1:4000"},
      {LlmProvider::Anthropic, "http://[::1]:4000/", "http://[::1]:4000"},
      {LlmProvider::Google, "http://127.0.0.1:4000", "http://127.0.0.1:4000/v1beta"},
      {LlmProvider::Mistral, "http://m/v1", "http://m/v1"},
      {LlmProvider::MiniMax, "http://mm/v1", "http://mm/v1"},
      {LlmProvider::OpenRouter, "http://or/api/v1", "http://or/api/v1"},
      {LlmProvider::HuggingFace, "http://hf/v1", "http://hf/v1"},
      {LlmProvider::LmStudio, "http://127.0.0.1:5555/v1", "http://127.0.0.1:5555/v1"},
      {LlmProvider::Ollama, "127.0.0.1:8765", "http://127.0.0.1:8765/v1"},
      {LlmProvider::Ollama, "ollama.lan", "http://ollama.lan:11434/v1"},
      {LlmProvider::Ollama, ":9000", "http://127.0.0.1:9000/v1"},
      {LlmProvider::Ollama, " http://h:81/ ", "http://h:81/v1"},
      {LlmProvider::Ollama, "https://h", "https://h:443/v1"},
      {LlmProvider::Ollama, "http://h", "http://h:80/v1"},
      {LlmProvider::Ollama, "http://h:81/api", nullptr},
      {LlmProvider::Ollama, "h:port", nullptr},
      {LlmProvider::Ollama, "", nullptr},
  };
  for (const Case& c : cases) {
    EnvGuard inner;
    inner.set(base_url_variable(c.provider), c.value);
    // A null base means the provider's default must stay in force.
    const std::string expected = c.base ? c.base : std::string(default_base_url(c.provider));
    EXPECT_EQ(base_url(c.provider), expected) << base_url_variable(c.provider) << "=" << c.value;
  }
}

// Every occurrence of the key is replaced, and an empty key leaves the text as it is.
// redacted_provider_error wraps the redacted text as a provider error.
TEST(Redaction, EveryOccurrenceOfTheKey) {
  EXPECT_EQ(redact("bad key sk-1 (sk-1)", "sk-1"), "bad key [REDACTED] ([REDACTED])");
  EXPECT_EQ(redact("nothing here", "sk-1"), "nothing here");
  EXPECT_EQ(redact("no key at all", ""), "no key at all");
  EXPECT_EQ(redacted_provider_error("x sk-1", "sk-1").to_string(), "provider error: x [REDACTED]");
}

// A key variable that is set, even to "", is enough to build an adapter. Another provider's key is
// not. The Ollama and LM Studio switches need exactly "1". Either GOOGLE_API_KEY or GEMINI_API_KEY
// builds the Google adapter. A value holding a lone 0xff byte, which is not valid UTF-8, leaves no
// adapter, and Mock is never built from the environment.
TEST(AdapterTable, ConditionsReadFromTheEnvironment) {
  struct Case {
    LlmProvider provider;
    const char* variable;
    const char* value;
    bool built;
  };
  const Case cases[] = {
      {LlmProvider::OpenAi, "OPENAI_API_KEY", "", true},  // an empty key counts as set
      {LlmProvider::OpenAi, "MISTRAL_API_KEY", "k", false},
      {LlmProvider::Mistral, "MISTRAL_API_KEY", "k", true},
      {LlmProvider::MiniMax, "MINIMAX_API_KEY", "k", true},
      {LlmProvider::OpenRouter, "OPENROUTER_API_KEY", "k", true},
      {LlmProvider::HuggingFace, "HF_TOKEN", "k", true},
      {LlmProvider::Anthropic, "ANTHROPIC_API_KEY", "k", true},
      {LlmProvider::Google, "GOOGLE_API_KEY", "k", true},
      {LlmProvider::Google, "GEMINI_API_KEY", "", true},
      {LlmProvider::Ollama, "KELDRUN_USE_OLLAMA", "1", true},
      {LlmProvider::Ollama, "KELDRUN_USE_OLLAMA", "true", false},
      {LlmProvider::LmStudio, "KELDRUN_USE_LMSTUDIO", "1", true},
      {LlmProvider::LmStudio, "KELDRUN_USE_LMSTUDIO", "\xff", false},
      {LlmProvider::Anthropic, "ANTHROPIC_API_KEY", "\xff", false},
      {LlmProvider::Mock, "OPENAI_API_KEY", "k", false},
  };
  for (const Case& c : cases) {
    EnvGuard env;
    env.set(c.variable, c.value);
    // An empty model argument means the preset default.
    auto adapter = adapter_from_env(c.provider, "");
    EXPECT_EQ(adapter != nullptr, c.built) << c.variable << "=" << c.value;
    if (adapter) {
      EXPECT_EQ(adapter->provider(), c.provider);
    }
  }
  EnvGuard env;
  env.set("OPENAI_API_KEY", "k");
  auto with_model = adapter_from_env(LlmProvider::OpenAi, "gpt-5");
  // A reference dynamic_cast throws std::bad_cast on a mismatch, so a wrong adapter type fails the
  // test instead of dereferencing null.
  EXPECT_EQ(dynamic_cast<OpenAiCompatibleAdapter&>(*with_model).default_model(), "gpt-5");
  auto without = adapter_from_env(LlmProvider::OpenAi, "");
  EXPECT_EQ(dynamic_cast<OpenAiCompatibleAdapter&>(*without).default_model(), "gpt-4o-mini");
}

TEST(FromEnv, KeysAndTheirMessages) {
  EnvGuard env;
  auto a = AnthropicAdapter::from_env();
  ASSERT_FALSE(a);
  EXPECT_EQ(a.error().to_string(), "provider error: ANTHROPIC_API_KEY is not set");
  auto g = GeminiAdapter::from_env();
  ASSERT_FALSE(g);
  EXPECT_EQ(g.error().to_string(), "provider error: GEMINI_API_KEY (or GOOGLE_API_KEY) is not set");
  // An empty ANTHROPIC_API_KEY is accepted, and GOOGLE_API_KEY alone satisfies the Gemini adapter.
  env.set("ANTHROPIC_API_KEY", "");
  env.set("GOOGLE_API_KEY", "g");
  auto a2 = AnthropicAdapter::from_env();
  ASSERT_TRUE(a2);
  EXPECT_EQ((*a2)->default_model(), "claude-opus-4-8");
  auto g2 = GeminiAdapter::from_env();
  ASSERT_TRUE(g2);
  EXPECT_EQ((*g2)->default_model(), "gemini-2.5-flash");
}

}  // namespace
}  // namespace keldrun::llm
