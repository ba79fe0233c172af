/*
 * Tests the UTF-8 helpers that count and cut text by scalar values instead of bytes. Each byte
 * that is not part of a valid sequence counts as one character and is returned unchanged, as the
 * "\xE2\x82" and "\x80\x80a" cases show.
 */
#include "text/chars.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <vector>

namespace keldrun::text {
namespace {

TEST(Chars, CountsScalarValuesNotBytes) {
  struct Case {
    std::string text;
    std::size_t count;
  };
  const std::vector<Case> cases = {
      {"", 0},
      {"abc", 3},
      {"h\u00E9llo", 5},
      {"\u65E5\u672C\u8A9E", 3},
      {"\U0001F600a", 2},
      {"e\u0301", 2},  // scalar values, not user-perceived characters
      {"\xE2\x82", 2},
      {"\x80\x80"
       "a",
       3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.text));
    EXPECT_EQ(char_count(c.text), c.count);
  }
}

TEST(Chars, OffsetsPrefixesAndSlices) {
  const std::string mixed = "h\u00E9\U0001F600\u8A9Ex";  // 1 + 2 + 4 + 3 + 1 bytes
  // Index i maps to the byte where character i starts. Indices at or past the fifth character give
  // the full size, 11.
  const std::vector<std::size_t> offsets = {0, 1, 3, 7, 10, 11, 11};
  for (std::size_t i = 0; i < offsets.size(); ++i) {
    EXPECT_EQ(char_offset(mixed, i), offsets[i]) << i;
  }

  struct Case {
    std::string text;
    std::size_t start;
    std::size_t count;
    std::string expected;
  };
  // A count that runs past the end is clamped, and a start at or past the end gives an empty
  // slice. In the last case the euro sign is one character and each of the two stray bytes is
  // another.
  const std::vector<Case> cases = {
      {"", 0, 3, ""},
      {"abc", 0, 0, ""},
      {"h\u00E9llo", 0, 2, "h\u00E9"},
      {"\u65E5\u672C\u8A9E\u30C6\u30AD\u30B9\u30C8", 2, 3, "\u8A9E\u30C6\u30AD"},
      {"\U0001F600\U0001F601\U0001F602", 1, 1, "\U0001F601"},
      {"ab\u00E9", 1, 100, "b\u00E9"},
      {"ab\u00E9", 3, 1, ""},
      {"ab\u00E9", 10, 1, ""},
      {"a\xFF"
       "b",
       1, 1, "\xFF"},
      {"\xE2\x82\xAC\xE2\x82", 1, 2, "\xE2\x82"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.text) + " start " + std::to_string(c.start));
    EXPECT_EQ(char_slice(c.text, c.start, c.count), c.expected);
    // A prefix must match a slice that starts at zero.
    if (c.start == 0) {
      EXPECT_EQ(char_prefix(c.text, c.count), c.expected);
    }
  }

  const std::string_view prefix = char_prefix(mixed, 3);
  // The prefix is a view into mixed and not a copy.
  EXPECT_EQ(prefix.data(), mixed.data());
  EXPECT_EQ(prefix, "h\u00E9\U0001F600");
}

}  // namespace
}  // namespace keldrun::text
