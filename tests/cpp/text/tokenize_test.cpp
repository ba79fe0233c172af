#include "text/tokenize.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace keldrun::text {
namespace {

TEST(Tokenize, LowerCasedRunsOfAlphanumericCharacters) {
  struct Case {
    std::string text;
    std::vector<std::string> tokens;
  };
  const std::vector<Case> cases = {
      {"", {}},
      {" ,.;!? \t\n", {}},
      {"Hello, World! 42x", {"hello", "world", "42x"}},
      {"a a A", {"a", "a", "a"}},
      {"snake_case-and.dots", {"snake", "case", "and", "dots"}},
      {"007 3.14", {"007", "3", "14"}},
      {"Caf\u00E9 CR\u00C8ME br\u00FBl\u00E9e", {"caf\u00E9", "cr\u00E8me", "br\u00FBl\u00E9e"}},
      {"\u6771\u4EAC\u30BF\u30EF\u30FC\u30012024\u5E74",
       {"\u6771\u4EAC\u30BF\u30EF\u30FC", "2024\u5E74"}},
      // Superscripts and fractions are numeric; + and = separate.
      {"x\u00B2+\u00BD=3", {"x\u00B2", "\u00BD", "3"}},
      {"\u2163\u216B", {"\u2173\u217B"}},
      // Emoji, symbols and a variation selector are not alphanumeric.
      {"I \u2764\uFE0F NY \U0001F600ok", {"i", "ny", "ok"}},
      {"price\u20AC5", {"price", "5"}},
      // White space of every kind separates, zero width space too (it is a format character).
      {"a\u00A0b\u3000c\u200Bd", {"a", "b", "c", "d"}},
      // Each token is lower-cased on its own, so its last sigma is word-final even where the
      // text goes on after a full stop.
      {"\u03A3\u0391\u03A3.\u039F\u0394\u039F\u03A3",
       {"\u03C3\u03B1\u03C2", "\u03BF\u03B4\u03BF\u03C2"}},
      {"\u0130STANBUL", {"i\u0307stanbul"}},
      {"\u1E9E", {"\u00DF"}},
      // A combining acute accent is not alphabetic: decomposed text splits at it.
      {"e\u0301t\u00E9", {"e", "t\u00E9"}},
      // Invalid bytes separate tokens like any other non-alphanumeric character.
      {"ab\xFF"
       "cd\xC3",
       {"ab", "cd"}},
      {"\xC3\xA9\xC3", {"\u00E9"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.text));
    EXPECT_EQ(tokenize(c.text), c.tokens);
  }
}

}  // namespace
}  // namespace keldrun::text
