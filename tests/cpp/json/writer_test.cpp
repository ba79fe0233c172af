#include "json/writer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>

#include "json/reader.h"

namespace keldrun::json {
namespace {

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

TEST(Writer, StringsEscapedMinimally) {
  EXPECT_EQ(to_string(Value("a\"b\\c\n\x01\x1f\x7f é 😀 \u2028")),
            "\"a\\\"b\\\\c\\n\\u0001\\u001f\x7f é 😀 \u2028\"");
  std::string long_text(100, 'x');
  long_text[57] = '"';
  std::string expected = "\"" + long_text.substr(0, 57) + "\\\"" + long_text.substr(58) + "\"";
  EXPECT_EQ(to_string(Value(long_text)), expected);
}

TEST(Writer, RecordsKeepTheirFieldOrder) {
  std::string out;
  Writer w(out);
  w.begin_object().field("z", std::string("1")).field("a", uint32_t{2});
  w.key("list").begin_array().string("x").value(Value(Object{{"b", 1}, {"a", 2}})).end_array();
  w.field("flag", true).end_object();
  EXPECT_EQ(out, R"({"z":"1","a":2,"list":["x",{"a":2,"b":1}],"flag":true})");
}

}  // namespace
}  // namespace keldrun::json
