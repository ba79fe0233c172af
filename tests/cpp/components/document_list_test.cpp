/*
 * Table-driven cases for the kinds that read lists from channels and write a list: metadataFilter
 * keeps items by one field and operator, deduplicator drops repeats, documentJoiner concatenates
 * channels and documentWriter appends new items to a stored list. Missing channels and values that
 * are not arrays read as empty lists rather than errors. Comparisons and duplicate keys go through
 * a value's text, so 1 and "1" meet.
 */
#include <gtest/gtest.h>

#include "component_test_support.h"

namespace keldrun::components {
namespace {

using testing::run_cases;

// Numeric ops refuse a string value even when it reads as a number, and a null value counts as
// missing. exists needs no value and keeps an item whose field holds null, dropping only items
// without the field.
TEST(MetadataFilter, ParameterErrors) {
  run_cases({
      {"metadataFilter", R"({"from":"d","into":"o","field":"f","op":"gte","value":"5"})", "{}",
       "error: component metadataFilter: param `value` is invalid: numeric op requires a numeric value"},
      {"metadataFilter", R"({"from":"d","into":"o","field":"f","op":"equals"})", "{}",
       "error: component metadataFilter: missing required param `value`"},
      {"metadataFilter", R"({"from":"d","into":"o","field":"f","op":"lt","value":null})", "{}",
       "error: component metadataFilter: missing required param `value`"},
      // The operator is checked before the value.
      {"metadataFilter", R"({"from":"d","into":"o","field":"f","op":"between"})", "{}",
       "error: component metadataFilter: param `op` is invalid: unknown op `between`"},
      {"metadataFilter", R"({"from":"d","into":"o","field":"f","op":"Equals","value":1})", "{}",
       "error: component metadataFilter: param `op` is invalid: unknown op `Equals`"},
      {"metadataFilter", R"({"from":"d","into":"o","op":"exists"})", "{}",
       "error: component metadataFilter: missing required param `field`"},
      {"metadataFilter", R"({"from":"d","into":"o","field":"f","op":"exists"})", R"({"d":[{"f":null},{"g":1}]})",
       R"({"o":[{"f":null}]})"},
  });
}

TEST(MetadataFilter, Operators) {
  // The items hold a matching field, a missing field, a string with no members, a longer text and
  // a number, so each op shows which of these it keeps.
  const char* items = R"({"d":[{"metadata":{"lang":"fr"}},{"metadata":{}},"fr",{"metadata":{"lang":"french"}},{"metadata":{"lang":5}}]})";
  // A null value leaves the `value` member out of the parameter text.
  auto filter = [](const char* op, const char* value) {
    return std::string(R"({"from":"d","into":"o","field":"metadata.lang","op":")") + op + "\"" +
           (value ? std::string(R"(,"value":)") + value : std::string()) + "}";
  };
  // notEquals and absent keep the string item and the missing field, while equals, contains and
  // exists drop them. contains is case-sensitive, and an empty needle matches every present field,
  // the number 5 included. absent accepts a value and ignores it. Equal objects match whatever
  // their member order.
  run_cases({
      {"metadataFilter", filter("equals", R"("fr")").c_str(), items, R"({"o":[{"metadata":{"lang":"fr"}}]})"},
      {"metadataFilter", filter("notEquals", R"("fr")").c_str(), items,
       R"({"o":[{"metadata":{}},"fr",{"metadata":{"lang":"french"}},{"metadata":{"lang":5}}]})"},
      {"metadataFilter", filter("contains", R"("fr")").c_str(), items,
       R"({"o":[{"metadata":{"lang":"fr"}},{"metadata":{"lang":"french"}}]})"},
      {"metadataFilter", filter("contains", R"("")").c_str(), items,
       R"({"o":[{"metadata":{"lang":"fr"}},{"metadata":{"lang":"french"}},{"metadata":{"lang":5}}]})"},
      {"metadataFilter", filter("contains", R"("FR")").c_str(), items, R"({"o":[]})"},
      {"metadataFilter", filter("contains", ("\"" + std::string(3000, 'a') + "b\"").c_str()).c_str(),
       (R"({"d":[{"metadata":{"lang":")" + std::string(10000, 'a') + R"("}},{"metadata":{"lang":")" +
        std::string(10000, 'a') + R"(b"}}]})").c_str(),
       (R"({"o":[{"metadata":{"lang":")" + std::string(10000, 'a') + R"(b"}}]})").c_str()},
      {"metadataFilter", filter("exists", nullptr).c_str(), items,
       R"({"o":[{"metadata":{"lang":"fr"}},{"metadata":{"lang":"french"}},{"metadata":{"lang":5}}]})"},
      {"metadataFilter", filter("absent", "3").c_str(), items, R"({"o":[{"metadata":{}},"fr"]})"},
      // Texts compare: the number 5 equals the string "5".
      {"metadataFilter", filter("equals", "5").c_str(), R"({"d":[{"metadata":{"lang":"5"}},{"metadata":{"lang":5.0}}]})",
       R"({"o":[{"metadata":{"lang":"5"}}]})"},
      {"metadataFilter", filter("equals", R"({"b":1,"a":2})").c_str(), R"({"d":[{"metadata":{"lang":{"a":2,"b":1}}}]})",
       R"({"o":[{"metadata":{"lang":{"a":2,"b":1}}}]})"},
  });
  // Numeric ops compare only numbers: the string "10" fails gt 3, and the null and missing fields
  // fail every test.
  const char* numbers = R"({"d":[{"n":"10"},{"n":3},{"n":3.5},{"n":2},{"m":9},{"n":null}]})";
  auto numeric = [](const char* op, const char* value) {
    return std::string(R"({"from":"d","into":"o","field":"n","op":")") + op + R"(","value":)" + value + "}";
  };
  // lte with -1e1 shows exponent values are read; a channel that is not a list gives an empty
  // result.
  run_cases({
      {"metadataFilter", numeric("gt", "3").c_str(), numbers, R"({"o":[{"n":3.5}]})"},
      {"metadataFilter", numeric("gte", "3").c_str(), numbers, R"({"o":[{"n":3},{"n":3.5}]})"},
      {"metadataFilter", numeric("lt", "3.0").c_str(), numbers, R"({"o":[{"n":2}]})"},
      {"metadataFilter", numeric("lte", "-1e1").c_str(), numbers, R"({"o":[]})"},
      {"metadataFilter", numeric("lte", "3").c_str(), R"({"d":"not a list"})", R"({"o":[]})"},
  });
}

// With key, items compare by the text of that member, so id 1 and "1" collide and the first is
// kept. Items without the member compare by their whole JSON text. Without key, null and "" share
// the empty text, so only null survives.
TEST(Deduplicator, ByKeyOrByText) {
  run_cases({
      {"deduplicator", R"({"from":"d","into":"o","key":"id"})",
       R"({"d":[{"id":1,"t":"a"},{"id":"1","t":"b"},{"t":"c"},{"t":"c"}]})", R"({"o":[{"id":1,"t":"a"},{"t":"c"}]})"},
      {"deduplicator", R"({"from":"d","into":"o"})", R"({"d":[null,"",{"a":1},{"a":1},"x"]})",
       R"({"o":[null,{"a":1},"x"]})"},
      {"deduplicator", R"({"from":"d","into":"o"})", R"({})", R"({"o":[]})"},
      {"deduplicator", R"({"from":"d","into":"o","key":false})", R"({})",
       "error: component deduplicator: param `key` is invalid: expected a string"},
  });
}

// Listed channels that are absent or not arrays are skipped. With dedupeBy the first item of a key
// wins, and the two 1s, having no id, merge by their text. dedupeBy is reported before the bad
// fromChannels, and a null list is invalid rather than missing.
TEST(DocumentJoiner, ConcatenatesListedChannels) {
  run_cases({
      {"documentJoiner", R"({"into":"o","fromChannels":["a","gone","s","b"]})",
       R"({"a":[1,{"id":"x"}],"b":[{"id":"x","v":2},1],"s":"str"})", R"({"o":[1,{"id":"x"},{"id":"x","v":2},1]})"},
      {"documentJoiner", R"({"into":"o","dedupeBy":"id","fromChannels":["a","b"]})",
       R"({"a":[1,{"id":"x"}],"b":[{"id":"x","v":2},1]})", R"({"o":[1,{"id":"x"}]})"},
      {"documentJoiner", R"({"into":"o","fromChannels":"docs"})", "{}",
       "error: component documentJoiner: param `fromChannels` is invalid: expected an array of channel names"},
      {"documentJoiner", R"({"into":"o","fromChannels":null})", "{}",
       "error: component documentJoiner: param `fromChannels` is invalid: expected an array of channel names"},
      {"documentJoiner", R"({"into":"o","fromChannels":["a",3]})", "{}",
       "error: component documentJoiner: param `fromChannels` is invalid: entry 1 is not a string"},
      {"documentJoiner", R"({"into":"o"})", "{}", "error: component documentJoiner: missing required param `fromChannels`"},
      {"documentJoiner", R"({"into":"o","dedupeBy":1,"fromChannels":"x"})", "{}",
       "error: component documentJoiner: param `dedupeBy` is invalid: expected a string"},
  });
}

// The stored list comes from the `into` channel, or from `store` when given, and new items are
// appended after it. With store set, the old docs channel is ignored, and a new value that is not
// an array adds nothing.
TEST(DocumentWriter, AppendsToTheStore) {
  run_cases({
      {"documentWriter", R"({"from":"new","into":"docs"})", R"({"docs":["x"],"new":["y"]})", R"({"docs":["x","y"]})"},
      {"documentWriter", R"({"from":"new","into":"docs","store":"archive"})", R"({"docs":["x"],"new":["y"]})",
       R"({"docs":["y"]})"},
      {"documentWriter", R"({"from":"new","into":"docs","store":"archive"})", R"({"archive":[1],"new":"y"})",
       R"({"docs":[1]})"},
      // A stored item wins over a new one with the same key.
      {"documentWriter", R"({"from":"new","into":"docs","dedupeBy":"id"})",
       R"({"docs":[{"id":"a","v":"old"}],"new":[{"id":"a","v":"new"},{"id":"b"}]})",
       R"({"docs":[{"id":"a","v":"old"},{"id":"b"}]})"},
      {"documentWriter", R"({"into":"docs"})", "{}", "error: component documentWriter: missing required param `from`"},
      {"documentWriter", R"({"from":"n","into":"docs","store":["s"]})", "{}",
       "error: component documentWriter: param `store` is invalid: expected a string"},
  });
}

}  // namespace
}  // namespace keldrun::components
