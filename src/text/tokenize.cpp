/*
 * Splits text into lower-cased alphanumeric tokens in one forward pass: ASCII bytes are classified
 * through a table, other bytes are decoded and checked with is_alphanumeric. Each run records
 * whether it held any byte above 0x7F; all-ASCII runs take a cheap lower-casing loop, and the rest
 * go to the full Unicode to_lower.
 */
#include "text/tokenize.h"

#include <array>

#include "text/case_mapping.h"
#include "text/unicode.h"
#include "text/utf8.h"

namespace keldrun::text {

namespace {

constexpr std::array<bool, 128> kAsciiAlphanumeric = [] {
  std::array<bool, 128> table{};
  for (char c = '0'; c <= '9'; ++c) table[static_cast<unsigned char>(c)] = true;
  for (char c = 'a'; c <= 'z'; ++c) table[static_cast<unsigned char>(c)] = true;
  for (char c = 'A'; c <= 'Z'; ++c) table[static_cast<unsigned char>(c)] = true;
  return table;
}();

std::string lower_ascii_token(std::string_view run) {
  std::string token(run);
  for (char& c : token) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + ('a' - 'A'));
  }
  return token;
}

}  // namespace

std::vector<std::string> tokenize(std::string_view text) {
  std::vector<std::string> tokens;
  std::size_t pos = 0;
  std::size_t run_start = 0;
  bool in_run = false;
  bool run_is_ascii = true;

  const auto close_run = [&](std::size_t run_end) {
    const std::string_view run = text.substr(run_start, run_end - run_start);
    tokens.push_back(run_is_ascii ? lower_ascii_token(run) : to_lower(run));
    in_run = false;
  };

  while (pos < text.size()) {
    const auto byte = static_cast<unsigned char>(text[pos]);
    bool alphanumeric;
    std::size_t length = 1;
    if (byte < 0x80) {
      alphanumeric = kAsciiAlphanumeric[byte];
    } else {
      const DecodedScalar d = decode_utf8(text, pos);
      alphanumeric = is_alphanumeric(d.value);
      length = d.length;
    }
    if (alphanumeric) {
      if (!in_run) {
        run_start = pos;
        in_run = true;
        run_is_ascii = true;
      }
      // Checking only the lead byte is enough, because every non-ASCII scalar starts with a byte
      // of 0x80 or more.
      if (byte >= 0x80) run_is_ascii = false;
    } else if (in_run) {
      close_run(pos);
    }
    pos += length;
  }
  // A run that reaches the end of the text has no separator to close it, so it is closed here.
  if (in_run) close_run(text.size());
  return tokens;
}

}  // namespace keldrun::text
