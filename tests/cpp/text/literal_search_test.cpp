#include "text/literal_search.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <random>
#include <string>

namespace keldrun::text {
namespace {

// What a plain search finds: the reference the linear search must agree with exactly.
size_t naive_count(const std::string& text, const std::string& needle, size_t limit) {
  size_t found = 0;
  for (size_t at = text.find(needle); !needle.empty() && at != std::string::npos && found < limit;
       at = text.find(needle, at + needle.size())) {
    ++found;
  }
  return found;
}

TEST(LiteralSearch, AgreesWithPlainSearch) {
  const std::string long_a(5000, 'a');
  struct Case {
    std::string text, needle;
  };
  const Case cases[] = {
      {"", ""},
      {"abc", ""},
      {"", "a"},
      {"say hello", "hello"},
      {"Hello", "hello"},  // bytes compare exactly: no case folding
      {"aaaa", "aa"},      // non-overlapping: two, not three
      {"abababab", "abab"},
      {"aabaabaaab", "aabaaab"},
      {long_a, long_a.substr(0, 2000) + "b"},           // the shape that is slow when naive
      {long_a + "b", long_a.substr(0, 2000) + "b"},
      {"caf\xc3\xa9 au lait", "\xc3\xa9 a"},
      {std::string("a\0b", 3), std::string("\0b", 2)},  // embedded zero bytes
  };
  for (const Case& c : cases) {
    LiteralSearcher searcher(c.needle);
    EXPECT_EQ(searcher.contains(c.text), c.text.find(c.needle) != std::string::npos)
        << c.needle.substr(0, 20) << " in " << c.text.substr(0, 20);
    EXPECT_EQ(searcher.count(c.text, c.text.size()), naive_count(c.text, c.needle, c.text.size()));
    EXPECT_EQ(searcher.count(c.text, 1), naive_count(c.text, c.needle, 1));
  }
  // Short texts over two letters reach every border case of the failure table.
  std::mt19937 random(7);
  for (int round = 0; round < 2000; ++round) {
    auto word = [&](size_t max) {
      std::string s(random() % (max + 1), 'a');
      for (char& ch : s) ch = random() % 2 ? 'a' : 'b';
      return s;
    };
    const std::string text = word(24);
    const std::string needle = word(5);
    LiteralSearcher searcher(needle);
    ASSERT_EQ(searcher.contains(text), text.find(needle) != std::string::npos) << needle << " in " << text;
    ASSERT_EQ(searcher.count(text, 100), naive_count(text, needle, 100)) << needle << " in " << text;
  }
}

}  // namespace
}  // namespace keldrun::text
