// Inputs shaped to be the worst case of a kind whose cost once grew with the square of their
// size. These tests check the output on that shape; how the time grows is measured by the
// scaling benchmark.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "component_test_support.h"
#include "components/registry.h"

namespace keldrun::components {
namespace {

using testing::parse_or_fail;

std::string numbered(const char* prefix, size_t i) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%s%06zu", prefix, i);
  return buf;
}

json::Object run_built(std::string_view kind, std::string_view params, json::Object channels) {
  auto fn = build_component(kind, parse_or_fail(params));
  EXPECT_TRUE(fn.has_value());
  return fn ? (*fn)(channels) : json::Object();
}

TEST(WorstCaseInputs, CsvHeaderInDescendingOrderWithRepeatedNames) {
  // Names in descending byte order, the first one repeated as the last column: a later column
  // of the same name wins, also when a row is too short to reach it.
  constexpr size_t kColumns = 20000;
  std::vector<std::string> names;
  for (size_t j = 0; j < kColumns; ++j) names.push_back(numbered("k", kColumns - 1 - j));
  names.push_back(names.front());
  std::string text;
  for (const std::string& name : names) text += name + ",";
  text.back() = '\n';
  // A second row too short to reach the repeated name's later column: that name reads "".
  const size_t short_row = kColumns / 2;
  for (size_t j = 0; j < names.size(); ++j)
    text += numbered("v", j) + (j + 1 < names.size() ? "," : "\n");
  for (size_t j = 0; j < short_row; ++j)
    text += numbered("w", j) + (j + 1 < short_row ? " , " : "\n");

  json::Object channels =
      json::Object::from_unsorted({json::Member{json::Value("t"), json::Value(text)}});
  json::Object update = run_built("csvParser", R"({"from":"t","into":"rows"})", channels);
  ASSERT_TRUE(update.find("rows"));
  const json::Value& rows = *update.find("rows");
  ASSERT_TRUE(rows.is_array());
  ASSERT_EQ(rows.size(), 2u);

  std::map<std::string, std::string> full, partial;
  for (size_t j = 0; j < names.size(); ++j) {
    full[names[j]] = numbered("v", j);
    partial[names[j]] = j < short_row ? numbered("w", j) : "";
  }
  for (size_t r = 0; r < 2; ++r) {
    const auto& expected = r == 0 ? full : partial;
    const json::Object& row = rows[r].as_object();
    ASSERT_EQ(row.size(), expected.size()) << "row " << r;
    auto it = expected.begin();
    for (const json::Member& m : row) {
      ASSERT_EQ(m.name(), it->first) << "row " << r;
      ASSERT_EQ(m.value.as_string(), it->second) << "row " << r << " column " << it->first;
      ++it;
    }
  }
  EXPECT_EQ(rows[0][names.front()].as_string(), numbered("v", kColumns));
}

TEST(WorstCaseInputs, CouncilAggregateWithManyDistinctLabels) {
  constexpr size_t kLabels = 50000;
  json::Array entries;
  std::vector<std::string> rest;
  // Short labels, and long ones that share their first bytes (in descending order), some of
  // them ending in a NUL byte.
  for (size_t i = 0; i < kLabels; ++i) {
    std::string label = i % 2 ? numbered("L", i) : numbered("long-label-", kLabels - i);
    if (i % 10 == 4) label.push_back('\0');
    entries.emplace_back(json::Object{{"label", json::Value(label)}});
    rest.push_back(label);
  }
  for (char c = 'A'; c <= 'Z'; ++c) {
    entries.emplace_back(json::Object{{"label", json::Value(std::string(1, c))}});
    if (c < 'X') rest.emplace_back(1, c);
  }
  // Not a single capital, so never ranked, but its first bytes read like "Q"'s.
  entries.emplace_back(json::Object{{"label", json::Value(std::string("Q\0", 2))}});
  rest.emplace_back("Q\0", 2);
  // Every label once more, and entries without a label: neither adds to the ranking.
  const size_t listed = entries.size();
  for (size_t i = 0; i < listed; ++i) entries.push_back(entries[i]);
  entries.emplace_back(json::Object{{"content", json::Value("x")}});
  std::sort(rest.begin(), rest.end());

  json::Object channels = json::Object::from_unsorted({
      json::Member{json::Value("e"), json::Value(std::move(entries))},
      json::Member{json::Value("r"), json::Value("Z > y > X > z")},
  });
  json::Object update = run_built(
      "councilAggregate", R"({"into":"rank","fieldFrom":"e","reviewsFrom":["r"]})", channels);
  ASSERT_TRUE(update.find("rank"));
  const json::Array& rank = update.find("rank")->as_array();
  std::vector<std::string> got;
  for (const json::Value& v : rank) got.emplace_back(v.as_string());
  // Z 3, Y 2, X 1 points; the rest 0 each, in byte order.
  std::vector<std::string> expected = {"Z", "Y", "X"};
  expected.insert(expected.end(), rest.begin(), rest.end());
  EXPECT_EQ(got, expected);
}

TEST(WorstCaseInputs, ListJoinerInterleaveOfOneLongListAndManyShortOnes) {
  constexpr size_t kLong = 20000, kShort = 20000;
  std::vector<json::Member> members;
  json::Array long_list;
  for (size_t i = 0; i < kLong; ++i) long_list.emplace_back(i);
  std::string from = R"(["long")";
  members.push_back(json::Member{json::Value("long"), json::Value(long_list)});
  // Short lists of zero, one and two elements, so lists run out in different rounds.
  for (size_t i = 0; i < kShort; ++i) {
    json::Array items;
    for (size_t k = 0; k < i % 3; ++k)
      items.emplace_back(numbered("s", i) + "." + std::to_string(k));
    members.push_back(json::Member{json::Value(numbered("s", i)), json::Value(std::move(items))});
    from += ",\"" + numbered("s", i) + "\"";
  }
  from += "]";
  json::Object channels = json::Object::from_unsorted(std::move(members));
  json::Object update = run_built(
      "listJoiner", R"({"into":"o","mode":"interleave","fromChannels":)" + from + "}", channels);
  ASSERT_TRUE(update.find("o"));
  const json::Array& out = update.find("o")->as_array();

  json::Array expected;
  for (size_t r = 0; r < 2; ++r) {
    expected.emplace_back(r);
    for (size_t i = 0; i < kShort; ++i)
      if (r < i % 3) expected.emplace_back(numbered("s", i) + "." + std::to_string(r));
  }
  for (size_t i = 2; i < kLong; ++i) expected.emplace_back(i);
  ASSERT_EQ(out.size(), expected.size());
  EXPECT_TRUE(out == expected);
}

}  // namespace
}  // namespace keldrun::components
