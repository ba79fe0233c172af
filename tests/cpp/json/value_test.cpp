#include "json/value.h"

#include <gtest/gtest.h>

#include "json/writer.h"

namespace keldrun::json {
namespace {

TEST(Value, CopiesSharePayloadsUntilChanged) {
  Array items;
  for (int i = 0; i < 1000; ++i) items.push_back(Value(std::string(100, 'a')));
  Value a(std::move(items));
  Value b = a;
  EXPECT_TRUE(a.same_payload(b));
  b.array_mut().push_back(Value(1));  // copy on write
  EXPECT_FALSE(a.same_payload(b));
  EXPECT_EQ(a.size(), 1000u);
  EXPECT_EQ(b.size(), 1001u);
  // The shared elements themselves were not copied.
  EXPECT_TRUE(a[0].same_payload(b[0]));
}

TEST(Value, ObjectsKeepKeysSortedAndUnique) {
  Object o{{"b", 1}, {"a", 2}, {"b", 3}};
  EXPECT_EQ(to_string(Value(o)), R"({"a":2,"b":3})");
  o.insert_or_assign("aa", Value("x"));
  o.insert_or_assign("a", Value());
  EXPECT_TRUE(o.erase("b"));
  EXPECT_FALSE(o.erase("zz"));
  EXPECT_EQ(to_string(Value(o)), R"({"a":null,"aa":"x"})");
  // Byte order, not locale order.
  Object bytes{{"b", 1}, {"B", 2}, {"é", 3}, {"", 4}};
  EXPECT_EQ(to_string(Value(bytes)), R"({"":4,"B":2,"b":1,"é":3})");
}

TEST(Value, AccessorsAreNeutralOnOtherTypes) {
  Value n(5);
  EXPECT_EQ(n.as_string(), "");
  EXPECT_TRUE(n.as_array().empty());
  EXPECT_TRUE(n["x"].is_null());
  EXPECT_EQ(n.find("x"), nullptr);
  EXPECT_EQ(*n.get_f64(), 5.0);
  EXPECT_EQ(Value(-1).get_u64(), std::nullopt);
  EXPECT_EQ(*Value(-1).get_i64(), -1);
  EXPECT_EQ(Value(uint64_t{1} << 63).get_i64(), std::nullopt);
  EXPECT_THROW(n.array_mut(), std::logic_error);
}

TEST(Value, InlineAndHeapStringsCompareByContent) {
  std::string fourteen(14, 'x');
  std::string fifteen(15, 'x');
  Value a(fourteen), b(fifteen);
  EXPECT_EQ(a.as_string(), fourteen);
  EXPECT_EQ(b.as_string(), fifteen);
  EXPECT_EQ(b, Value(fifteen));
  EXPECT_NE(a, b);
  EXPECT_NE(Value(1), Value(1.0));  // integers and doubles are distinct values
}

TEST(Value, StringsWrittenInPlace) {
  for (size_t n : {0u, 5u, 14u, 15u, 1000u}) {
    Value v = Value::string_of_size(n, [n](char* data) {
      for (size_t i = 0; i < n; ++i) data[i] = static_cast<char>('a' + i % 26);
    });
    std::string expected;
    for (size_t i = 0; i < n; ++i) expected += static_cast<char>('a' + i % 26);
    EXPECT_EQ(v, Value(expected));
  }
}

TEST(Value, MoveAssignFromOwnChild) {
  Value v(Array{Value(Array{Value("deep child string value")})});
  v = std::move(v.array_mut()[0]);
  EXPECT_EQ(to_string(v), R"(["deep child string value"])");
}

}  // namespace
}  // namespace keldrun::json
