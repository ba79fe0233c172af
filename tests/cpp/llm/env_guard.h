// Sets and clears environment variables for one test and puts the old values back afterwards.
#pragma once

#include <cstdlib>
#include <map>
#include <optional>
#include <string>

namespace keldrun::llm::testing {

inline constexpr const char* kPolicyVariables[] = {
    "OPENAI_API_KEY",  "ANTHROPIC_API_KEY",  "GEMINI_API_KEY",    "GOOGLE_API_KEY",
    "MISTRAL_API_KEY", "OPENROUTER_API_KEY", "MINIMAX_API_KEY",   "HF_TOKEN",
    "KELDRUN_USE_OLLAMA", "KELDRUN_USE_LMSTUDIO",
};

class EnvGuard {
 public:
  // Starts from an environment with none of the policy's variables set.
  EnvGuard() {
    for (const char* name : kPolicyVariables) unset(name);
  }
  ~EnvGuard() {
    for (const auto& [name, value] : saved_) {
      if (value) {
        ::setenv(name.c_str(), value->c_str(), 1);
      } else {
        ::unsetenv(name.c_str());
      }
    }
  }
  EnvGuard(const EnvGuard&) = delete;
  EnvGuard& operator=(const EnvGuard&) = delete;

  void set(const char* name, const std::string& value) {
    save(name);
    ::setenv(name, value.c_str(), 1);
  }
  void unset(const char* name) {
    save(name);
    ::unsetenv(name);
  }

 private:
  void save(const char* name) {
    if (saved_.contains(name)) return;
    const char* old = std::getenv(name);
    saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
  }
  std::map<std::string, std::optional<std::string>> saved_;
};

}  // namespace keldrun::llm::testing
