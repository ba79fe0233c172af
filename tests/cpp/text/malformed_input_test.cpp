// Every helper must stay in bounds and keep its invariants on arbitrary bytes. The inputs are
// random strings over bytes that start, continue or break multi-byte sequences; the sanitizer
// build turns any out-of-bounds read into a failure.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "text/case_mapping.h"
#include "text/chars.h"
#include "text/tokenize.h"
#include "text/unicode.h"
#include "text/utf8.h"
#include "text/whitespace.h"

namespace keldrun::text {
namespace {

std::vector<std::string> random_byte_strings() {
  // Lead bytes of every length (including the ones that need a restricted second byte), the
  // continuation range edges, never-valid bytes, white space and cased letters.
  const std::vector<unsigned char> alphabet = {'A',  'z',  '1',  ' ',  '\t', 0x80, 0x8F, 0x90, 0x9F,
                                               0xA0, 0xA3, 0xBF, 0xC0, 0xC2, 0xC3, 0xCE, 0xDF, 0xE0,
                                               0xE2, 0xE3, 0xED, 0xEF, 0xF0, 0xF4, 0xF5, 0xFF};
  std::mt19937 rng(20240611);
  std::uniform_int_distribution<std::size_t> length(0, 12);
  std::uniform_int_distribution<std::size_t> pick(0, alphabet.size() - 1);
  std::vector<std::string> out;
  for (int i = 0; i < 3000; ++i) {
    std::string s(length(rng), '\0');
    for (char& c : s) c = static_cast<char>(alphabet[pick(rng)]);
    out.push_back(std::move(s));
  }
  return out;
}

TEST(MalformedInput, HelpersKeepTheirInvariants) {
  for (const std::string& s : random_byte_strings()) {
    SCOPED_TRACE(testing::PrintToString(s));

    std::vector<DecodedScalar> forward;
    for (std::size_t pos = 0; pos < s.size(); pos += forward.back().length) {
      forward.push_back(decode_utf8(s, pos));
    }
    std::size_t end = s.size();
    for (auto it = forward.rbegin(); it != forward.rend(); ++it) {
      const DecodedScalar d = decode_utf8_before(s, end);
      ASSERT_EQ(d.value, it->value);
      ASSERT_EQ(d.length, it->length);
      end -= d.length;
    }
    EXPECT_EQ(char_count(s), forward.size());

    const std::string repaired = to_valid_utf8(s);
    EXPECT_TRUE(is_valid_utf8(repaired));
    EXPECT_EQ(char_count(repaired), forward.size());
    EXPECT_EQ(is_valid_utf8(s), repaired == s);

    EXPECT_TRUE(is_valid_utf8(to_lower(s)));
    EXPECT_TRUE(is_valid_utf8(to_upper(s)));

    const std::string_view trimmed = trim(s);
    EXPECT_EQ(trim(trimmed), trimmed);
    for (const std::string_view piece : split_whitespace(s)) {
      ASSERT_FALSE(piece.empty());
      for (std::size_t pos = 0; pos < piece.size();) {
        const DecodedScalar d = decode_utf8(piece, pos);
        EXPECT_FALSE(is_white_space(d.value));
        pos += d.length;
      }
    }
    for (const std::string& token : tokenize(s)) {
      EXPECT_FALSE(token.empty());
      EXPECT_TRUE(is_valid_utf8(token));
    }
  }
}

}  // namespace
}  // namespace keldrun::text
