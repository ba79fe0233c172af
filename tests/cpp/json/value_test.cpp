#include "json/value.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "json/reader.h"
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

TEST(Value, StringsReadWithRoomToSpare) {
  // Sizes on both sides of the inline limit, shrinking across it, and a large one.
  for (auto [capacity, size] : {std::pair<size_t, size_t>{5, 3},
                                {14, 14},
                                {20, 14},
                                {20, 15},
                                {1000, 0},
                                {(size_t{6} << 20), 700},
                                {(size_t{6} << 20), (size_t{5} << 20)}}) {
    Value v = Value::string_of_capacity(capacity, [size](char* data) {
      for (size_t i = 0; i < size; ++i) data[i] = static_cast<char>('a' + i % 26);
      return size;
    });
    std::string expected;
    for (size_t i = 0; i < size; ++i) expected += static_cast<char>('a' + i % 26);
    ASSERT_EQ(v.as_string(), expected) << capacity << " " << size;
    Value copy = v;
    EXPECT_EQ(copy, Value(expected));
  }
}

TEST(StringBatch, StringsOutliveTheBatchAndEachOther) {
  // Small and large batches (a large one maps its room in huge pages), expectations too small
  // (later strings fall back to blocks of their own), strings too long to batch, and strings
  // released in an order unrelated to the blocks.
  std::mt19937 rng(3);
  for (auto [count, expected_bytes] :
       {std::pair<size_t, size_t>{0, 0}, {10, 500}, {5000, 10}, {30000, 6'000'000}}) {
    std::vector<std::string> texts;
    std::vector<Value> values;
    {
      StringBatch batch(count, expected_bytes);
      for (size_t i = 0; i < count + 50; ++i) {
        const size_t size = i % 97 == 0 ? 20000 : (i * 37) % 400;
        std::string text(size, static_cast<char>('a' + i % 26));
        if (size > 0) text[size - 1] = '!';
        values.push_back(
            batch.string_of_size(size, [&](char* data) { std::memcpy(data, text.data(), size); }));
        texts.push_back(std::move(text));
      }
      // Some released while the batch still fills its blocks.
      for (size_t i = 0; i < values.size(); i += 5) values[i] = Value();
    }
    std::vector<size_t> order(values.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::shuffle(order.begin(), order.end(), rng);
    for (size_t i : order) {
      if (i % 5 == 0) continue;
      ASSERT_EQ(values[i].as_string(), texts[i]) << i;
      Value copy = values[i];
      values[i] = Value();
      EXPECT_EQ(copy.as_string(), texts[i]);
    }
  }
}

TEST(LargeAllocator, VectorsOfAnySize) {
  for (size_t n : {size_t{0}, size_t{10}, size_t{3} << 20}) {
    std::vector<uint32_t, LargeAllocator<uint32_t>> v(n, 7);
    v.push_back(9);  // grows into a new allocation
    EXPECT_EQ(v.size(), n + 1);
    EXPECT_EQ(v.back(), 9u);
    if (n > 0) {
      EXPECT_EQ(v[n / 2], 7u);
    }
  }
}

TEST(Value, MoveAssignFromOwnChild) {
  Value v(Array{Value(Array{Value("deep child string value")})});
  v = std::move(v.array_mut()[0]);
  EXPECT_EQ(to_string(v), R"(["deep child string value"])");
}

// Keys that differ in length, share prefixes, hold zero bytes or bytes above 0x7f, and lie on
// both sides of the inline limit, in random order with repeats: objects built from them (read
// from text or from members) hold each key once, in byte order, with its last value.
TEST(Value, ObjectsOfAnyKeysSortByBytesAndKeepTheLastRepeat) {
  const std::vector<std::string> keys = {"",
                                         "a",
                                         std::string("a\0", 2),
                                         std::string("a\0b", 3),
                                         "ab",
                                         "b",
                                         "\xc3\xa9",
                                         "\x7f",
                                         "abcdef",
                                         "abcdefg",
                                         "abcdefgh",
                                         "abcdefgi",
                                         "abcdefghijklmn",   // 14 bytes: the longest inline
                                         "abcdefghijklmno",  // 15: on the heap
                                         "abcdefghijklmnn",
                                         "abcdefghijklm"};
  std::mt19937 rng(3);
  for (int round = 0; round < 400; ++round) {
    // Up to 40 members, so both the small objects' sort and the large ones' are used.
    const size_t n = rng() % 41;
    std::map<std::string, int> expected;
    std::vector<Member> members;
    std::string text = "{";
    for (size_t i = 0; i < n; ++i) {
      const std::string& key = keys[rng() % keys.size()];
      const int value = static_cast<int>(i);
      expected[key] = value;
      members.push_back(Member{Value(key), Value(value)});
      if (i > 0) text += ",";
      text += to_string(Value(key)) + ":" + std::to_string(value);
    }
    text += "}";
    auto parsed = parse(text);
    ASSERT_TRUE(parsed) << text;
    const Value built(Object::from_unsorted(std::move(members)));
    for (const Value* v : {static_cast<const Value*>(&*parsed), &built}) {
      const Object& o = v->as_object();
      ASSERT_EQ(o.size(), expected.size()) << text;
      auto want = expected.begin();
      for (const Member& m : o) {
        EXPECT_EQ(m.name(), want->first) << text;
        EXPECT_EQ(m.value, Value(want->second)) << text;
        ++want;
      }
      for (const auto& [key, value] : expected) EXPECT_EQ((*v)[key], Value(value)) << text;
    }
    EXPECT_EQ(*parsed, built);
  }
}

// Objects read from text keep their members beside the value's own head; changing, copying and
// moving them behaves as for any other object, also after the value that made them is gone.
TEST(Value, ObjectsReadFromTextChangeLikeAnyOther) {
  const std::string text = R"({"b":"a string longer than inline","a":[1,2],"c":{"d":null}})";
  Value v = *parse(text);
  Value shared = v;
  Object& o = v.object_mut();  // shared: copied first
  EXPECT_FALSE(v.same_payload(shared));
  o.insert_or_assign("bb", Value(true));  // a new key: the members move to a vector of their own
  o.insert_or_assign("a", Value("replaced"));
  EXPECT_TRUE(o.erase("c"));
  EXPECT_EQ(to_string(v), R"({"a":"replaced","b":"a string longer than inline","bb":true})");
  EXPECT_EQ(to_string(shared), R"({"a":[1,2],"b":"a string longer than inline","c":{"d":null}})");

  // Changed in place while not shared: replacing and erasing need no room of their own.
  Value only = *parse(text);
  only.object_mut().insert_or_assign("b", Value(1));
  EXPECT_TRUE(only.object_mut().erase("a"));
  EXPECT_FALSE(only.object_mut().erase("a"));
  EXPECT_EQ(to_string(only), R"({"b":1,"c":{"d":null}})");

  // Moved and copied out of the value, which then goes away.
  Object moved, copied;
  {
    Value source = *parse(text);
    copied = source.as_object();
    moved = std::move(source.object_mut());
    EXPECT_EQ(source.size(), 0u);
    source.object_mut().insert_or_assign("x", Value(1));
    EXPECT_EQ(to_string(source), R"({"x":1})");
  }
  EXPECT_EQ(moved, copied);
  EXPECT_EQ(to_string(Value(std::move(moved))), to_string(*parse(text)));

  // A member taken from its own object's room.
  Value nested = *parse(R"({"k":{"deep":"a string longer than inline"}})");
  nested = std::move(*nested.object_mut().find_mut("k")->object_mut().find_mut("deep"));
  EXPECT_EQ(nested.as_string(), "a string longer than inline");
}

}  // namespace
}  // namespace keldrun::json
