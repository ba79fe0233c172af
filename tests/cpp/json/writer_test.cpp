/*
 * Tests the writer's output. Doubles use the shortest digits that read back exactly, in plain or
 * exponent form, and non-finite values become null. String escaping is compared against a
 * byte-by-byte reference over random inputs, both through to_string and when appended with
 * write_string. A streaming Writer keeps fields in call order, while whole Values keep their
 * sorted keys.
 */
#include "json/writer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>

#include "json/reader.h"

namespace keldrun::json {
namespace {

// Plain form runs from 0.00001 up to 1000000000000000.0, with ".0" added to whole numbers. 1e-6
// and 1e16 already switch to exponent form, where a positive exponent keeps its "+".
TEST(Writer, DoublesUseShortestDigitsPlainOrExponent) {
  struct Case {
    double in;
    const char* out;
  } cases[] = {
      {60.0, "60.0"},
      {0.00001, "0.00001"},
      {0.000012345, "0.000012345"},
      {1000000000000000.0, "1000000000000000.0"},
      {1e-6, "1e-6"},
      {1.5e16, "1.5e+16"},
      {1e16, "1e+16"},
      {123456789012345680.0, "1.2345678901234568e+17"},
      {0.1, "0.1"},
      {-2.5, "-2.5"},
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {1.0 / 3.0, "0.3333333333333333"},
      {5e-324, "5e-324"},
      {1.7976931348623157e308, "1.7976931348623157e+308"},
      {std::nan(""), "null"},
      {std::numeric_limits<double>::infinity(), "null"},
      {-std::numeric_limits<double>::infinity(), "null"},
  };
  for (const Case& c : cases) EXPECT_EQ(to_string(Value(c.in)), c.out) << c.in;
}

TEST(Writer, DoublesReadBackExactly) {
  std::mt19937_64 rng(7);
  for (int i = 0; i < 20000; ++i) {
    // Random 64-bit patterns reach subnormals, extremes and every exponent. Non-finite patterns
    // are skipped because they are written as null, which cannot read back as a double.
    uint64_t bits = rng();
    double d;
    std::memcpy(&d, &bits, sizeof d);
    if (!std::isfinite(d)) continue;
    std::string text = to_string(Value(d));
    auto back = parse(text);
    ASSERT_TRUE(back) << text;
    EXPECT_EQ(*back->get_f64(), d) << text;
  }
}

// Only the quote, the backslash and bytes below 0x20 are escaped; 0x7f, multi-byte characters and
// U+2028 pass through as raw bytes.
TEST(Writer, StringsEscapedMinimally) {
  EXPECT_EQ(to_string(Value("a\"b\\c\n\x01\x1f\x7f é 😀 \u2028")),
            "\"a\\\"b\\\\c\\n\\u0001\\u001f\x7f é 😀 \u2028\"");
  std::string long_text(100, 'x');
  // The quote sits at byte 57 of 100, well past the first 16-byte blocks, so the escape is found
  // mid-scan.
  long_text[57] = '"';
  std::string expected = "\"" + long_text.substr(0, 57) + "\\\"" + long_text.substr(58) + "\"";
  EXPECT_EQ(to_string(Value(long_text)), expected);
}

// The escaping written byte by byte, as the writer's contract states it.
std::string escaped_slowly(std::string_view s) {
  // Reference escaper: each byte is handled on its own, with short escapes where they exist.
  std::string out = "\"";
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c == '\b') {
      out += "\\b";
    } else if (c == '\f') {
      out += "\\f";
    } else if (c < 0x20) {
      static constexpr char kHex[] = "0123456789abcdef";
      out += "\\u00";
      out += kHex[c >> 4];
      out += kHex[c & 15];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

TEST(Writer, StringsOfEveryLengthAndMixEscapeLikeByteByByte) {
  // Lengths around the 16-byte blocks of the scan, specials at any position, bytes above 0x7f
  // (which are never escaped), and strings appended after other output.
  const std::string alphabet =
      std::string("abcXYZ019 ~\x7f\x80\xc3\xa9\xff\"\\\n\t\x01\x1f") + '\0';
  std::mt19937 rng(11);
  std::uniform_int_distribution<size_t> pick(0, alphabet.size() - 1), len(0, 70), plain(0, 3);
  for (int round = 0; round < 5000; ++round) {
    std::string s;
    // Only one draw in four takes an alphabet character; the rest are 'p', so special bytes sit
    // among plain runs of varying length.
    for (size_t n = len(rng); n > 0; --n) s += plain(rng) == 0 ? alphabet[pick(rng)] : 'p';
    // The output already holds "[1," so the check shows write_string appends after existing text
    // and leaves it intact.
    std::string out = "[1,";
    write_string(out, s);
    ASSERT_EQ(out, "[1," + escaped_slowly(s)) << s;
    ASSERT_EQ(to_string(Value(s)), escaped_slowly(s)) << s;
  }
  // Two 5,000,000-byte strings with one newline near the end check escaping at a far offset, and
  // that the second string follows the first correctly.
  std::string big(5'000'000, 'b');
  big[4'999'000] = '\n';
  EXPECT_EQ(to_string(Value(Array{Value(big), Value(big)})),
            "[" + escaped_slowly(big) + "," + escaped_slowly(big) + "]");
}

TEST(Writer, RecordsKeepTheirFieldOrder) {
  std::string out;
  Writer w(out);
  // Fields come out in call order ("z" before "a"), while the Object passed to value() is still
  // written key-sorted.
  w.begin_object().field("z", std::string("1")).field("a", uint32_t{2});
  w.key("list").begin_array().string("x").value(Value(Object{{"b", 1}, {"a", 2}})).end_array();
  w.field("flag", true).end_object();
  EXPECT_EQ(out, R"({"z":"1","a":2,"list":["x",{"a":2,"b":1}],"flag":true})");
}

}  // namespace
}  // namespace keldrun::json
