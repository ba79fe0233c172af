/*
 * Resolves each provider's API base from its environment variable or its built-in default.
 * base_url picks the variable and reads it with env_text. It checks the value with parse_base_url,
 * or with parse_ollama_host for Ollama, and both split scheme and authority with the helpers here.
 * A value that fails any check falls back to the default without an error.
 */
#include "llm/provider_settings.h"

#include <charconv>
#include <cstdlib>

#include "text/utf8.h"

namespace keldrun::llm {

namespace {

using P = LlmProvider;

// Only `a` is lowered, so `b` must already be lower case, as the literals passed here are.
bool ascii_equal_nocase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i];
    char y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// Splits "scheme://rest"; the scheme lower-cased, or nullopt without "://".
std::optional<std::pair<std::string, std::string_view>> split_scheme(std::string_view text) {
  const size_t sep = text.find("://");
  if (sep == std::string_view::npos) return std::nullopt;
  const std::string_view scheme = text.substr(0, sep);
  if (ascii_equal_nocase(scheme, "http")) return std::pair{std::string("http"), text.substr(sep + 3)};
  if (ascii_equal_nocase(scheme, "https")) {
    return std::pair{std::string("https"), text.substr(sep + 3)};
  }
  return std::pair{std::string(), text.substr(sep + 3)};
}

bool valid_port(std::string_view port) {
  // From_chars takes no sign, and the end check refuses trailing text, so "8080" passes while "0",
  // "65536", "+80" and "80a" fail.
  if (port.empty() || port.size() > 5) return false;
  unsigned value = 0;
  auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
  return ec == std::errc() && end == port.data() + port.size() && value >= 1 && value <= 65535;
}

// "host", "host:port", "[v6]" or "[v6]:port" (host non-empty unless `allow_empty_host`).
struct HostPort {
  std::string_view host;
  std::string_view port;  // empty when not given
};
std::optional<HostPort> split_host_port(std::string_view authority, bool allow_empty_host) {
  HostPort hp;
  // A bracketed host keeps its brackets and its inside is not checked; "[]" fails because close is
  // 1, and anything after ']' must be ":port".
  if (authority.starts_with('[')) {
    const size_t close = authority.find(']');
    if (close == std::string_view::npos || close == 1) return std::nullopt;
    hp.host = authority.substr(0, close + 1);
    std::string_view rest = authority.substr(close + 1);
    if (!rest.empty()) {
      if (rest[0] != ':' || !valid_port(rest.substr(1))) return std::nullopt;
      hp.port = rest.substr(1);
    }
    return hp;
  }
  // The last colon splits host from port, so "a:b:80" leaves host "a:b", which the colon check
  // below refuses; "host:" fails on its empty port.
  const size_t colon = authority.rfind(':');
  if (colon != std::string_view::npos) {
    hp.host = authority.substr(0, colon);
    hp.port = authority.substr(colon + 1);
    if (!valid_port(hp.port)) return std::nullopt;
  } else {
    hp.host = authority;
  }
  if (hp.host.empty() && !allow_empty_host) return std::nullopt;
  // A slash, bracket or colon left in the host means the authority did not split into host and
  // port.
  if (hp.host.find_first_of("[]:/") != std::string_view::npos) return std::nullopt;
  return hp;
}

bool has_blank_or_control(std::string_view text) {
  for (unsigned char c : text) {
    // Space counts as blank, as do all C0 control bytes and DEL; bytes above 0x7f pass, so UTF-8
    // hosts and paths are allowed.
    if (c <= 0x20 || c == 0x7f) return true;
  }
  return false;
}

std::string without_trailing_slashes(std::string_view text) {
  while (text.ends_with('/')) text.remove_suffix(1);
  return std::string(text);
}

}  // namespace

std::optional<std::string> env_text(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  std::string_view v(value);
  // An unset variable and one whose bytes are not valid UTF-8 both read as absent.
  if (!text::is_valid_utf8(v)) return std::nullopt;
  return std::string(v);
}

std::string_view default_base_url(LlmProvider provider) {
  switch (provider) {
    case P::OpenAi:
      return "https://api.openai.com/v1";
    case P::Anthropic:
      return "https://api.anthropic.com";
    case P::Mistral:
      return "https://api.mistral.ai/v1";
    case P::Ollama:
      return "http://localhost:11434/v1";
    case P::Google:
      return "https://generativelanguage.googleapis.com/v1beta";
    case P::MiniMax:
      return "https://api.minimax.io/v1";
    case P::OpenRouter:
      return "https://openrouter.ai/api/v1";
    case P::HuggingFace:
      return "https://router.huggingface.co/v1";
    case P::LmStudio:
      return "http://localhost:1234/v1";
    case P::Mock:
      // The mock has no server, so its base is empty.
      break;
  }
  return {};
}

const char* base_url_variable(LlmProvider provider) {
  switch (provider) {
    case P::OpenAi:
      return "OPENAI_BASE_URL";
    case P::Anthropic:
      return "ANTHROPIC_BASE_URL";
    case P::Mistral:
      return "MISTRAL_BASE_URL";
    case P::Ollama:
      return "OLLAMA_HOST";
    case P::Google:
      return "GOOGLE_GEMINI_BASE_URL";
    case P::MiniMax:
      return "MINIMAX_BASE_URL";
    case P::OpenRouter:
      return "OPENROUTER_BASE_URL";
    case P::HuggingFace:
      return "HF_BASE_URL";
    case P::LmStudio:
      return "LMSTUDIO_BASE_URL";
    case P::Mock:
      break;
  }
  return nullptr;
}

std::optional<std::string> parse_base_url(std::string_view text) {
  // Paths such as "/chat/completions" are appended to the base, so a query or fragment in it would
  // end up before them.
  if (text.empty() || has_blank_or_control(text)) return std::nullopt;
  if (text.find_first_of("?#") != std::string_view::npos) return std::nullopt;
  auto split = split_scheme(text);
  if (!split || split->first.empty()) return std::nullopt;
  std::string_view rest = split->second;
  // The authority runs to the first slash, or to the end when there is no path.
  std::string_view authority = rest.substr(0, rest.find('/'));
  // Credentials before the host are the client's business; only the host must be there.
  if (const size_t at = authority.rfind('@'); at != std::string_view::npos) {
    // Everything up to the last '@' is skipped, and only the host and port after it are checked.
    authority = authority.substr(at + 1);
  }
  if (!split_host_port(authority, false)) return std::nullopt;
  return split->first + "://" + without_trailing_slashes(rest);
}

std::optional<std::string> parse_ollama_host(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  // Only spaces and tabs are trimmed at the ends; a blank or control byte left inside rejects the
  // value.
  if (text.empty() || has_blank_or_control(text)) return std::nullopt;
  std::string scheme = "http";
  std::string_view default_port = "11434";
  std::string_view rest = text;
  if (auto split = split_scheme(text)) {
    if (split->first.empty()) return std::nullopt;
    scheme = split->first;
    // The default port follows the scheme: 11434 with none given, 443 for https, 80 for http.
    default_port = scheme == "https" ? "443" : "80";
    rest = split->second;
  }
  while (rest.ends_with('/')) rest.remove_suffix(1);
  // Only a host and port may be given, so a path, query, fragment or credentials reject the value,
  // though trailing slashes are dropped first.
  if (rest.find_first_of("/?#@") != std::string_view::npos) return std::nullopt;
  auto hp = split_host_port(rest, true);
  if (!hp) return std::nullopt;
  const std::string_view host = hp->host.empty() ? std::string_view("127.0.0.1") : hp->host;
  const std::string_view port = hp->port.empty() ? default_port : hp->port;
  return scheme + "://" + std::string(host) + ":" + std::string(port);
}

std::string base_url(LlmProvider provider) {
  const char* variable = base_url_variable(provider);
  if (variable != nullptr) {
    if (auto value = env_text(variable)) {
      // A value that is set but does not parse falls through to the default.
      if (provider == P::Ollama) {
        if (auto host = parse_ollama_host(*value)) return *host + "/v1";
      } else if (auto url = parse_base_url(*value)) {
        // This variable names the base without its version, so "/v1beta" is appended to match the
        // built-in default.
        if (provider == P::Google) return *url + "/v1beta";
        return *url;
      }
    }
  }
  return std::string(default_base_url(provider));
}

}  // namespace keldrun::llm
