/*
 * Checks the character classification predicates against Unicode properties. A table of code
 * points gives the expected White_Space, Alphabetic and Numeric flags for each, including format
 * characters, combining marks and a value past the last code point. A second test sweeps all 128
 * ASCII values and compares each predicate with ICU's own property lookups. Both tests require
 * is_alphanumeric to equal alphabetic or numeric.
 */
#include "text/unicode.h"

#include <gtest/gtest.h>
#include <unicode/uchar.h>

#include <vector>

namespace keldrun::text {
namespace {

TEST(UnicodeProperties, MatchTheUnicodeCharacterDatabase) {
  struct Case {
    char32_t c;
    bool white_space;
    bool alphabetic;
    bool numeric;
  };
  // The rows cover edge cases that set the predicates apart: U+2163 is both alphabetic and
  // numeric, U+0345 is alphabetic although it combines, and 0x110000, one past U+10FFFF, must give
  // false for all three flags.
  const std::vector<Case> cases = {
      {U' ', true, false, false},
      {U'\t', true, false, false},
      {U'\n', true, false, false},
      {U'\v', true, false, false},
      {U'\f', true, false, false},
      {U'\r', true, false, false},
      {U'\x1C', false, false, false},  // information separators are not White_Space
      {U'\x85', true, false, false},
      {U'\u00A0', true, false, false},
      {U'\u1680', true, false, false},
      {U'\u2000', true, false, false},
      {U'\u200A', true, false, false},
      {U'\u2028', true, false, false},
      {U'\u2029', true, false, false},
      {U'\u202F', true, false, false},
      {U'\u205F', true, false, false},
      {U'\u3000', true, false, false},
      {U'\u200B', false, false, false},  // zero width space
      {U'\u200C', false, false, false},
      {U'\u200D', false, false, false},
      {U'\u2060', false, false, false},
      {U'\uFEFF', false, false, false},
      {U'\u180E', false, false, false},
      {U'a', false, true, false},
      {U'Z', false, true, false},
      {U'0', false, false, true},
      {U'9', false, false, true},
      {U'_', false, false, false},
      {U'@', false, false, false},
      {U'`', false, false, false},
      {U'[', false, false, false},
      {U'\u00E9', false, true, false},
      {U'\u03A3', false, true, false},
      {U'\u4E2D', false, true, false},
      {U'\u30FC', false, true, false},   // prolonged sound mark, a modifier letter
      {U'\u00B2', false, false, true},   // superscript two
      {U'\u00BD', false, false, true},   // one half
      {U'\u0663', false, false, true},   // Arabic-Indic digit three
      {U'\u2163', false, true, true},    // Roman numeral four: a letter number
      {U'\u0301', false, false, false},  // combining acute accent
      {U'\u0345', false, true, false},   // combining ypogegrammeni: Other_Alphabetic
      {U'\u00AA', false, true, false},
      {U'\u2764', false, false, false},
      {U'\U0001F600', false, false, false},
      {U'\uFFFD', false, false, false},
      {char32_t{0x110000}, false, false, false},
  };
  for (const Case& c : cases) {
    // The trace prints the code point in hex, so a failing row shows as U+2163 rather than as a
    // decimal number.
    SCOPED_TRACE(testing::Message() << "U+" << std::hex << static_cast<unsigned>(c.c));
    EXPECT_EQ(is_white_space(c.c), c.white_space);
    EXPECT_EQ(is_alphabetic(c.c), c.alphabetic);
    EXPECT_EQ(is_numeric(c.c), c.numeric);
    // The expectation is derived from the row: for U+2163 both flags are set and for U+00B2 only
    // numeric, and each must give true.
    EXPECT_EQ(is_alphanumeric(c.c), c.alphabetic || c.numeric);
  }
}

// The ASCII range is answered without the character database; it must agree with it.
TEST(UnicodeProperties, AsciiShortcutAgreesWithTheDatabase) {
  // The loop covers 0 through 0x7F, 128 values, and stops once c reaches 0x80.
  for (char32_t c = 0; c < 0x80; ++c) {
    SCOPED_TRACE(static_cast<unsigned>(c));
    const auto i = static_cast<UChar32>(c);
    EXPECT_EQ(is_white_space(c), u_hasBinaryProperty(i, UCHAR_WHITE_SPACE) != 0);
    EXPECT_EQ(is_alphabetic(c), u_hasBinaryProperty(i, UCHAR_ALPHABETIC) != 0);
    // Numeric here means any numeric type other than none; in ASCII only '0' through '9' have one.
    EXPECT_EQ(is_numeric(c), u_getIntPropertyValue(i, UCHAR_NUMERIC_TYPE) != U_NT_NONE);
    EXPECT_EQ(is_alphanumeric(c), is_alphabetic(c) || is_numeric(c));
  }
}

}  // namespace
}  // namespace keldrun::text
