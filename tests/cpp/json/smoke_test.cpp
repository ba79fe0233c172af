#include <gtest/gtest.h>
#include "json/reader.h"
#include "json/writer.h"
TEST(Smoke, RoundTrip) {
  auto v = keldrun::json::parse(R"({"b":[1,-2,3.5,"x\u00e9\ud83d\ude00"],"a":null})");
  ASSERT_TRUE(v.has_value());
  EXPECT_EQ(keldrun::json::to_string(*v), "{\"a\":null,\"b\":[1,-2,3.5,\"xé😀\"]}");
}
