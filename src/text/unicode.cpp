/*
 * Answers character-class questions for scalar values: ASCII through inline range checks,
 * everything else through ICU property lookups.
 */
#include "text/unicode.h"

#include <unicode/uchar.h>

namespace keldrun::text {

namespace {

UChar32 as_icu(char32_t c) { return static_cast<UChar32>(c); }

constexpr bool ascii_white_space(char32_t c) { return c == ' ' || (c >= 0x09 && c <= 0x0D); }
// OR-ing in 0x20 folds 'A'..'Z' onto 'a'..'z', and no other ASCII value lands in that range; '@'
// (0x40) becomes 0x60, just below 'a'.
constexpr bool ascii_letter(char32_t c) { return (c | 0x20) >= 'a' && (c | 0x20) <= 'z'; }
constexpr bool ascii_digit(char32_t c) { return c >= '0' && c <= '9'; }

}  // namespace

bool is_white_space(char32_t c) {
  if (c < 0x80) return ascii_white_space(c);
  return u_hasBinaryProperty(as_icu(c), UCHAR_WHITE_SPACE) != 0;
}

bool is_alphabetic(char32_t c) {
  if (c < 0x80) return ascii_letter(c);
  return u_hasBinaryProperty(as_icu(c), UCHAR_ALPHABETIC) != 0;
}

bool is_numeric(char32_t c) {
  if (c < 0x80) return ascii_digit(c);
  return u_getIntPropertyValue(as_icu(c), UCHAR_NUMERIC_TYPE) != U_NT_NONE;
}

bool is_alphanumeric(char32_t c) {
  if (c < 0x80) return ascii_letter(c) || ascii_digit(c);
  return is_alphabetic(c) || is_numeric(c);
}

}  // namespace keldrun::text
