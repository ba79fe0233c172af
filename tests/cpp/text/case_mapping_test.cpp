#include "text/case_mapping.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace keldrun::text {
namespace {

struct Case {
  std::string text;
  std::string expected;
};

TEST(CaseMapping, LowerUsesFullRootLocaleMapping) {
  const std::vector<Case> cases = {
      {"", ""},
      {"Hello WORLD 123 _-!", "hello world 123 _-!"},
      {"\u00C0\u00C9\u00CE\u00D8", "\u00E0\u00E9\u00EE\u00F8"},
      {"\u1E9E", "\u00DF"},                          // capital sharp s
      {"\u0130stanbul", "i\u0307stanbul"},           // dotted capital I expands
      {"I", "i"},                                    // no Turkish dotless i
      {"\u03A3\u0391\u03A3", "\u03C3\u03B1\u03C2"},  // final sigma
      {"\u039F\u0394\u039F\u03A3 \u03A3\u0391\u03A3!",
       "\u03BF\u03B4\u03BF\u03C2 \u03C3\u03B1\u03C2!"},
      {"\u03A3", "\u03C3"},  // a lone sigma is not word-final
      {"\u01C5", "\u01C6"},  // title-case digraph
      {"\u041F\u0420\u0418\u0412\u0415\u0422", "\u043F\u0440\u0438\u0432\u0435\u0442"},
      {"\u2160\u216B", "\u2170\u217B"},  // Roman numerals have case
      {"\U00010400", "\U00010428"},      // Deseret, outside the BMP
      {"\u65E5\u672C\U0001F600", "\u65E5\u672C\U0001F600"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.text));
    EXPECT_EQ(to_lower(c.text), c.expected);
  }
}

TEST(CaseMapping, UpperUsesFullRootLocaleMapping) {
  const std::vector<Case> cases = {
      {"", ""},
      {"Hello world 123 _-!", "HELLO WORLD 123 _-!"},
      {"stra\u00DFe", "STRASSE"},
      {"\u00DF", "SS"},
      {"\uFB01x", "FIX"},     // ligature fi
      {"\u0149", "\u02BCN"},  // n preceded by apostrophe
      {"i", "I"},             // no Turkish dotted capital
      {"\u03C3\u03B1\u03C2", "\u03A3\u0391\u03A3"},
      {"\u01C6", "\u01C4"},
      {"\u00E9t\u00E9", "\u00C9T\u00C9"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.text));
    EXPECT_EQ(to_upper(c.text), c.expected);
  }
}

// All-ASCII text takes a shortcut; one non-ASCII character sends the same ASCII through the
// full mapping, and both must agree on every ASCII byte.
TEST(CaseMapping, AsciiShortcutAgreesWithFullMapping) {
  std::string ascii;
  for (int c = 0; c < 0x80; ++c) ascii.push_back(static_cast<char>(c));
  EXPECT_EQ(to_lower(ascii + "\u00C9"), to_lower(ascii) + "\u00E9");
  EXPECT_EQ(to_upper(ascii + "\u00E9"), to_upper(ascii) + "\u00C9");
  EXPECT_EQ(to_lower("AZaz@[`{"), "azaz@[`{");
  EXPECT_EQ(to_upper("AZaz@[`{"), "AZAZ@[`{");
}

TEST(CaseMapping, InvalidBytesBecomeReplacementCharacters) {
  EXPECT_EQ(to_lower("A\xFF"
                     "B"),
            "a\uFFFD"
            "b");
  EXPECT_EQ(to_upper("\xC3"), "\uFFFD");
  EXPECT_EQ(to_lower("\xE2\x82\xCE\xA3"), "\uFFFD\uFFFD\u03C3");
  EXPECT_EQ(to_upper("\xED\xA0\x80x"), "\uFFFD\uFFFD\uFFFDX");
}

}  // namespace
}  // namespace keldrun::text
