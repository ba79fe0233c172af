/*
 * Finds the credential texts among a request's headers and blanks them out of any message.
 * secrets_of picks credential headers by case-insensitive name, plus any header whose value starts
 * with a bearer scheme. For each it keeps the whole value and the part after its first space.
 * redact then replaces every secret, longest first, with a fixed mark.
 */
#include "http/redact.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <string_view>

namespace keldrun::http::detail {

namespace {

bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

constexpr std::array<std::string_view, 5> kCredentialHeaders = {
    "authorization", "proxy-authorization", "x-api-key", "x-goog-api-key", "api-key"};

std::string_view trimmed(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

}  // namespace

std::vector<std::string> secrets_of(const std::vector<Header>& headers) {
  std::vector<std::string> secrets;
  for (const Header& h : headers) {
    const std::string_view value = trimmed(h.value);
    // Needs more than 7 characters, so a value that is just the scheme word, with no token after
    // it, does not count as a bearer value.
    const bool bearer = value.size() > 7 && iequals(value.substr(0, 7), "bearer ");
    const bool credential = std::any_of(kCredentialHeaders.begin(), kCredentialHeaders.end(),
                                        [&](std::string_view n) { return iequals(n, h.name); });
    if ((!credential && !bearer) || value.empty()) continue;
    secrets.emplace_back(value);
    // "Bearer <token>", "Basic <credentials>": the token alone may be echoed too.
    const size_t space = value.find(' ');
    if (space != std::string_view::npos) {
      const std::string_view token = trimmed(value.substr(space + 1));
      if (!token.empty()) secrets.emplace_back(token);
    }
  }
  // Longest first, so a full value like "Basic xyz" is replaced whole before its shorter token
  // "xyz" could break it apart and leave the scheme visible.
  std::sort(secrets.begin(), secrets.end(),
            [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
  return secrets;
}

std::string redact(std::string text, const std::vector<std::string>& secrets) {
  static constexpr std::string_view kMark = "[redacted]";
  for (const std::string& secret : secrets) {
    for (size_t at = text.find(secret); at != std::string::npos;
         at = text.find(secret, at + kMark.size())) {
      text.replace(at, secret.size(), kMark);
    }
  }
  return text;
}

}  // namespace keldrun::http::detail
