// Where each provider's API lives. The public bases are the defaults; the variables that users
// already set for the providers' own client libraries override them with the same meaning, so
// one setting serves both. The environment is read on every call, never cached.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "llm/provider.h"

namespace keldrun::llm {

// The value of an environment variable when it is set to valid UTF-8 (an empty value counts).
std::optional<std::string> env_text(const char* name);

// The built-in base of a provider, ignoring the environment:
// chat-completions providers: the base with its path, to which "/chat/completions" is appended;
// Anthropic: the base without a path, to which "/v1/messages" is appended;
// Google: the base with its version, to which "/models/..." is appended.
// Empty for the mock provider.
std::string_view default_base_url(LlmProvider provider);

// The name of the variable that overrides a provider's base (nullptr for the mock).
const char* base_url_variable(LlmProvider provider);

// The base a provider's adapter talks to: the variable's value when it is set and parses,
// otherwise the built-in default. Trailing slashes are dropped.
//   OPENAI_BASE_URL and the other {PROVIDER}_BASE_URL: an http(s) URL with its path (".../v1");
//   ANTHROPIC_BASE_URL: an http(s) URL without the version path;
//   GOOGLE_GEMINI_BASE_URL: an http(s) URL without the version; "/v1beta" is added;
//   OLLAMA_HOST: "host", "host:port", ":port" or "http(s)://host[:port]"; "/v1" is added.
std::string base_url(LlmProvider provider);

// An absolute http or https URL with a host, without query, fragment or white space; the text
// without its trailing slashes, or nullopt.
std::optional<std::string> parse_base_url(std::string_view text);

// The "http://host:port" that an OLLAMA_HOST value names, or nullopt when it does not parse.
std::optional<std::string> parse_ollama_host(std::string_view text);

}  // namespace keldrun::llm
