/*
 * Tests the UTF-8 decoder, encoder and validator. Two helpers read a byte string forward with
 * decode_utf8 and backward with decode_utf8_before, and each table row must give the same list of
 * (scalar, byte length) pairs both ways. Every invalid byte is expected to decode alone as one
 * replacement character of length 1, so a broken sequence never swallows the valid bytes after it.
 * Further tests cover positions outside the text, round trips at each encoded length, and
 * validation and repair of whole strings.
 */
#include "text/utf8.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace keldrun::text {
namespace {

using Scalars = std::vector<std::pair<char32_t, std::size_t>>;

// Steps ahead by each decoded length; the loop ends only because every decode consumes at least
// one byte.
Scalars read_forward(std::string_view s) {
  Scalars out;
  for (std::size_t pos = 0; pos < s.size();) {
    const DecodedScalar d = decode_utf8(s, pos);
    out.emplace_back(d.value, d.length);
    pos += d.length;
  }
  return out;
}

// Decodes the scalar that ends at `end`, then steps back by its length. Inserting at the front
// keeps text order, so the result compares directly with read_forward: for "\xC3\xA9", end 2 gives
// (0xE9, 2) and end becomes 0.
Scalars read_backward(std::string_view s) {
  Scalars out;
  for (std::size_t end = s.size(); end > 0;) {
    const DecodedScalar d = decode_utf8_before(s, end);
    out.insert(out.begin(), {d.value, d.length});
    end -= d.length;
  }
  return out;
}

// A short alias, so that each invalid byte in the table reads as one {kBad, 1} pair.
constexpr char32_t kBad = kReplacementCharacter;

TEST(Utf8, DecodesWellFormedAndInvalidBytesTheSameWayInBothDirections) {
  struct Case {
    std::string bytes;
    Scalars expected;
  };
  // Example: in "\xF0\x9F\x98\xC3\xA9" the four-byte lead and its two continuations are cut off by
  // a new lead byte. Each of the three becomes {kBad, 1}, then C3 A9 decodes as 0xE9 of length 2,
  // and reading backward must find the same split.
  const std::vector<Case> cases = {
      {"", {}},
      {"a", {{U'a', 1}}},
      {"\xC3\xA9", {{0xE9, 2}}},
      {"\xE2\x82\xAC", {{0x20AC, 3}}},
      {"\xF0\x9F\x98\x80", {{0x1F600, 4}}},
      {"\xF4\x8F\xBF\xBF", {{0x10FFFF, 4}}},
      {"\xEF\xBF\xBD", {{0xFFFD, 3}}},
      // Overlong forms.
      {"\xC0\x80", {{kBad, 1}, {kBad, 1}}},
      {"\xC1\xBF", {{kBad, 1}, {kBad, 1}}},
      {"\xE0\x80\x80", {{kBad, 1}, {kBad, 1}, {kBad, 1}}},
      {"\xF0\x8F\xBF\xBF", {{kBad, 1}, {kBad, 1}, {kBad, 1}, {kBad, 1}}},
      // A surrogate and a value past U+10FFFF.
      {"\xED\xA0\x80", {{kBad, 1}, {kBad, 1}, {kBad, 1}}},
      {"\xF4\x90\x80\x80", {{kBad, 1}, {kBad, 1}, {kBad, 1}, {kBad, 1}}},
      // Bytes that never occur, a stray continuation byte.
      {"\xF5\xFF\xFE", {{kBad, 1}, {kBad, 1}, {kBad, 1}}},
      {"a\x80"
       "b",
       {{U'a', 1}, {kBad, 1}, {U'b', 1}}},
      // Sequences cut short by the end or by another character.
      {"\xE2\x82", {{kBad, 1}, {kBad, 1}}},
      {"\xE2\x82"
       "a",
       {{kBad, 1}, {kBad, 1}, {U'a', 1}}},
      {"\xF0\x9F\x98\xC3\xA9", {{kBad, 1}, {kBad, 1}, {kBad, 1}, {0xE9, 2}}},
      // A valid sequence followed by surplus continuation bytes.
      {"\xC3\xA9\x80\x80\x80\x80", {{0xE9, 2}, {kBad, 1}, {kBad, 1}, {kBad, 1}, {kBad, 1}}},
      {"\xC3\xA9\x80", {{0xE9, 2}, {kBad, 1}}},
      {"\xE2\x82\xAC\x80\x80", {{0x20AC, 3}, {kBad, 1}, {kBad, 1}}},
      {"\x80\x80\x80\x80\x80", {{kBad, 1}, {kBad, 1}, {kBad, 1}, {kBad, 1}, {kBad, 1}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.bytes));
    EXPECT_EQ(read_forward(c.bytes), c.expected);
    EXPECT_EQ(read_backward(c.bytes), c.expected);
  }
}

TEST(Utf8, PositionsOutsideTheTextAreRejected) {
  // decode_utf8 throws at or past the end, including position 0 of an empty string.
  // decode_utf8_before rejects 0, which has nothing before it, and any end past the size.
  EXPECT_THROW(decode_utf8("ab", 2), std::out_of_range);
  EXPECT_THROW(decode_utf8("", 0), std::out_of_range);
  EXPECT_THROW(decode_utf8_before("ab", 0), std::out_of_range);
  EXPECT_THROW(decode_utf8_before("ab", 3), std::out_of_range);
}

TEST(Utf8, AppendRoundTripsEveryEncodedLength) {
  // The values sit on both sides of the 1-, 2-, 3- and 4-byte limits and of the surrogate gap, and
  // end at the last code point. Each must decode back to itself using every byte written.
  for (const char32_t c : {U'\0', U'\x7F', U'\x80', U'\u07FF', U'\u0800', U'\uD7FF', U'\uE000',
                           U'\uFFFF', U'\U00010000', U'\U0010FFFF'}) {
    std::string s;
    append_utf8(s, c);
    const DecodedScalar d = decode_utf8(s, 0);
    EXPECT_EQ(d.value, c);
    EXPECT_EQ(d.length, s.size());
  }
  std::string s;
  // A surrogate and a value past U+10FFFF are each written as the three bytes EF BF BD, one after
  // the other in the same string.
  append_utf8(s, 0xD800);
  append_utf8(s, 0x110000);
  EXPECT_EQ(s, "\xEF\xBF\xBD\xEF\xBF\xBD");
}

TEST(Utf8, ValidationAndRepair) {
  EXPECT_TRUE(is_valid_utf8(""));
  EXPECT_TRUE(is_valid_utf8("plain \xC3\xA9\xF0\x9F\x98\x80 \xEF\xBF\xBD"));
  EXPECT_FALSE(is_valid_utf8("\xC0\x80"));
  EXPECT_FALSE(is_valid_utf8("ok\xE2\x82"));
  // Repair matches the decoder's one-byte steps: the truncated E2 82 becomes two replacement
  // characters, and the valid text after it is kept.
  EXPECT_EQ(to_valid_utf8("a\xE2\x82"
                          "b\xC3\xA9"),
            "a\uFFFD\uFFFD"
            "b\u00E9");
  EXPECT_EQ(to_valid_utf8("fine \u20AC"), "fine \u20AC");
}

}  // namespace
}  // namespace keldrun::text
