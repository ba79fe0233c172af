/*
 * Tests trimming and splitting on Unicode white space in UTF-8 text. Each trim row gives the
 * expected result for trimming the start, the end and both. Only a complete, valid encoding of a
 * White_Space character counts, so lone or truncated bytes stay in place. Other tests check that
 * trim returns a view into its argument and that split_whitespace drops empty runs.
 */
#include "text/whitespace.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace keldrun::text {
namespace {

TEST(Whitespace, TrimRemovesUnicodeWhiteSpaceOnly) {
  struct Case {
    std::string text;
    std::string start;
    std::string end;
    std::string both;
  };
  // Example: in "\xE3\x80\x80\xE3\x80", trim_start removes the full three-byte U+3000 and leaves
  // "\xE3\x80". trim_end removes nothing, because the last two bytes are not a whole encoding.
  const std::vector<Case> cases = {
      {"", "", "", ""},
      {"   ", "", "", ""},
      {"  a b  ", "a b  ", "  a b", "a b"},
      {"\t\n\v\f\r x \r\n", "x \r\n", "\t\n\v\f\r x", "x"},
      {"\u00A0\u3000x\u2028\u0085", "x\u2028\u0085", "\u00A0\u3000x", "x"},
      {"\u2029\u202F\u205F\u1680y\u2000\u200A", "y\u2000\u200A", "\u2029\u202F\u205F\u1680y", "y"},
      {"\u3000", "", "", ""},
      // Zero-width and format characters are not white space.
      {"\u200Bx\u200B", "\u200Bx\u200B", "\u200Bx\u200B", "\u200Bx\u200B"},
      {"\uFEFF x \u200D", "\uFEFF x \u200D", "\uFEFF x \u200D", "\uFEFF x \u200D"},
      {"\x1C x \x1F", "\x1C x \x1F", "\x1C x \x1F", "\x1C x \x1F"},
      // A lone 0xA0 byte is not U+00A0; a cut-off U+3000 is not white space either.
      {"\xA0 x \xA0", "\xA0 x \xA0", "\xA0 x \xA0", "\xA0 x \xA0"},
      {" x\xE3\x80", "x\xE3\x80", " x\xE3\x80", "x\xE3\x80"},
      {"\xE3\x80\x80\xE3\x80", "\xE3\x80", "\xE3\x80\x80\xE3\x80", "\xE3\x80"},
      {"\x80 \x80\x80 ", "\x80 \x80\x80 ", "\x80 \x80\x80", "\x80 \x80\x80"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.text));
    EXPECT_EQ(trim_start(c.text), c.start);
    EXPECT_EQ(trim_end(c.text), c.end);
    EXPECT_EQ(trim(c.text), c.both);
  }
}

TEST(Whitespace, TrimReturnsAViewIntoTheInput) {
  const std::string text = "\u3000 word \u00A0";
  const std::string_view trimmed = trim(text);
  // U+3000 is three bytes and the space one, so the view starts at offset 4 and holds just the 4
  // bytes of "word". The space and the two-byte U+00A0 at the end are cut off.
  EXPECT_EQ(trimmed.data(), text.data() + 4);
  EXPECT_EQ(trimmed.size(), 4u);
}

TEST(Whitespace, SplitGivesTheNonEmptyRunsBetweenWhiteSpace) {
  struct Case {
    std::string text;
    // The pieces are views and compare by content with the expected literals.
    std::vector<std::string_view> pieces;
  };
  const std::vector<Case> cases = {
      {"", {}},
      {" \t\u3000\n", {}},
      {"one", {"one"}},
      {"  a  b\u3000c\u00A0\u2029d ", {"a", "b", "c", "d"}},
      {"x\u2028\u2028y", {"x", "y"}},
      {"a\u200Bb c", {"a\u200Bb", "c"}},
      {"caf\u00E9 \u65E5\u672C", {"caf\u00E9", "\u65E5\u672C"}},
      {"x\xA0y \xFF", {"x\xA0y", "\xFF"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.text));
    EXPECT_EQ(split_whitespace(c.text), c.pieces);
  }
}

}  // namespace
}  // namespace keldrun::text
