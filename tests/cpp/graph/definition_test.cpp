/*
 * Checks reading and writing of graph definitions and graph state as JSON. A full definition must
 * be written in declared field order with map keys sorted and unknown, null or default values
 * dropped, and it must read back to an equal value. Read errors must use the reader's wording and
 * end with the line and column where it stopped, and the first error in text order is the one
 * reported. A state goes through a JSON value and back, and missing or invalid fields make the
 * read fail.
 */
#include "graph/definition.h"

#include <gtest/gtest.h>

#include "graph/state.h"
#include "json/reader.h"

namespace keldrun::graph {
namespace {

// Every field is set, map keys come out of order, and there are unknown fields, a null metadata
// and explicit default values, so the expected text below shows what writing keeps, sorts and
// drops.
constexpr const char* kFull =
    R"({"id":"g","version":"1.0","name":"G","recursionLimit":50,)"
    R"("channels":{"z":{"type":"string","reducer":"replace","default":"hi","noLog":true},)"
    R"("a":{"type":"list","reducer":"append","noLog":false,"default":null}},)"
    R"("nodes":[{"id":"n1","type":"subgraph","label":"","subgraphId":"child",)"
    R"("inputMapping":{"y":"b","x":"a"},"outputMapping":{"out":"res"},)"
    R"("fanOut":{"parallelTo":["p","q"],"joinAt":"j"},)"
    R"("mapSubgraph":{"overChannel":"items","joinAt":"results"},)"
    R"("retryPolicy":{"maxAttempts":3,"backoffMs":0},"metadata":{"k":[1]}},)"
    R"({"id":"n2","type":"human-gate","label":"Gate","extra":1}],)"
    R"("edges":[{"id":"e1","from":"n1","to":"n2","type":"conditional","condition":"c"},)"
    R"({"id":"e2","from":"n2","to":"n1","type":"error"}],)"
    R"("entryNodeId":"n1","metadata":null,"unknownTopLevel":{"ignored":true}})";

TEST(GraphDefinition, ReadsAndWritesInFieldOrder) {
  auto def = parse_graph_definition(kFull);
  ASSERT_TRUE(def) << def.error().message;
  // Channel "a" loses its noLog false and default null, node n2 loses "extra", and the top-level
  // null metadata and unknown key disappear, while z keeps noLog true.
  EXPECT_EQ(to_json(*def),
            R"({"id":"g","version":"1.0","name":"G","recursionLimit":50,)"
            R"("channels":{"a":{"type":"list","reducer":"append"},)"
            R"("z":{"type":"string","reducer":"replace","default":"hi","noLog":true}},)"
            R"("nodes":[{"id":"n1","type":"subgraph","label":"","subgraphId":"child",)"
            R"("inputMapping":{"x":"a","y":"b"},"outputMapping":{"out":"res"},)"
            R"("fanOut":{"parallelTo":["p","q"],"joinAt":"j"},)"
            R"("mapSubgraph":{"overChannel":"items","joinAt":"results"},)"
            R"("retryPolicy":{"maxAttempts":3,"backoffMs":0},"metadata":{"k":[1]}},)"
            R"({"id":"n2","type":"human-gate","label":"Gate"}],)"
            R"("edges":[{"id":"e1","from":"n1","to":"n2","type":"conditional","condition":"c"},)"
            R"({"id":"e2","from":"n2","to":"n1","type":"error"}],"entryNodeId":"n1"})");
  // What was written reads back to the same definition.
  auto again = parse_graph_definition(to_json(*def));
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, *def);
  EXPECT_EQ(def->effective_recursion_limit(), 50u);
}

// Returns a minimal valid definition with one top-level key replaced by the parsed value; an empty
// value removes the key instead, so this helper cannot set an empty string.
std::string with(std::string_view key, std::string_view value) {
  std::string base =
      R"({"id":"g","version":"1","name":"G","channels":{},"nodes":[],"edges":[],"entryNodeId":"a"})";
  auto doc = json::parse(base);
  json::Object o = doc->as_object();
  if (value.empty()) {
    o.erase(key);
  } else {
    o.insert_or_assign(key, *json::parse(value));
  }
  return json::to_string(json::Value(o));
}

TEST(GraphDefinition, ReadErrorsUseTheReadersMessages) {
  struct Case {
    std::string text;
    std::string message;
  } cases[] = {
      {with("edges", ""), "missing field `edges`"},
      {with("nodes", R"([{"id":"a","type":"action"}])"), "missing field `label`"},
      {with("nodes", R"([{"id":"a","type":"Action","label":"x"}])"),
       "unknown variant `Action`, expected one of `action`, `agent`, `tool`, `human-gate`, `subgraph`"},
      {with("edges", R"([{"id":"e","from":"a","to":"a","type":"loop"}])"),
       "unknown variant `loop`, expected one of `default`, `conditional`, `error`"},
      {with("channels", R"({"c":{"type":"t","reducer":"sum"}})"),
       "unknown variant `sum`, expected one of `replace`, `append`, `merge`"},
      {with("recursionLimit", "-1"), "invalid value: integer `-1`, expected u32"},
      {with("recursionLimit", "4294967296"), "invalid value: integer `4294967296`, expected u32"},
      {with("recursionLimit", "2.0"), "invalid type: floating point `2.0`, expected u32"},
      {with("name", "5"), "invalid type: integer `5`, expected a string"},
      {with("nodes", "{}"), "invalid type: map, expected a sequence"},
      {with("nodes", R"([{"id":"a","type":"action","label":"x","retryPolicy":{"maxAttempts":1}}])"),
       "missing field `backoffMs`"},
      {"[]", "invalid type: sequence, expected struct GraphDefinition"},
  };
  for (const Case& c : cases) {
    auto def = parse_graph_definition(c.text);
    ASSERT_FALSE(def.has_value()) << c.text;
    EXPECT_TRUE(def.error().message.starts_with(c.message + " at line 1 column "))
        << c.text << "\n  got: " << def.error().message;
  }
}

TEST(GraphDefinition, PositionsPointWhereTheReaderStopped) {
  struct Case {
    const char* text;
    const char* message;
  } cases[] = {
      {"{\"id\":\"g\"}", "missing field `version` at line 1 column 10"},
      {"{\"id\":\"g\",\n\"id\":\"h\"}", "duplicate field `id` at line 2 column 4"},
      {"{\"name\":7}", "invalid type: integer `7`, expected a string at line 1 column 9"},
      {"{\"nodes\":{}}", "invalid type: map, expected a sequence at line 1 column 9"},
  };
  for (const Case& c : cases) {
    auto def = parse_graph_definition(c.text);
    ASSERT_FALSE(def.has_value());
    EXPECT_EQ(def.error().message, c.message);
  }
}

TEST(GraphDefinition, FirstErrorInTextOrderWins) {
  // A repeated unknown key is fine; the type error comes before the missing fields.
  auto def = parse_graph_definition(R"({"x":1,"x":2,"version":3,"id":"g"})");
  ASSERT_FALSE(def);
  // Column 24 is the digit 3 of "version":3, so the wrong type stops reading before absent fields
  // such as name are noticed.
  EXPECT_EQ(def.error().message, "invalid type: integer `3`, expected a string at line 1 column 24");
  // The first occurrence of a repeated key is read before the repeat is reported.
  def = parse_graph_definition(R"({"id":1,"id":"g"})");
  EXPECT_TRUE(def.error().message.starts_with("invalid type: integer `1`"));
}

TEST(GraphState, ValueRoundTrip) {
  // The expected text shows to_value writing keys in sorted order and leaving out a checkpoint id
  // that is not set; once set, the id must survive the round trip.
  GraphState s{"r1", "g", "n", GraphStatus::Suspended, json::Object{{"a", 1}}, 7, std::nullopt,
               "10", "11"};
  json::Value v = to_value(s);
  EXPECT_EQ(json::to_string(v),
            R"({"channels":{"a":1},"createdAt":"10","currentNodeId":"n","graphId":"g",)"
            R"("runId":"r1","status":"suspended","updatedAt":"11","version":7})");
  auto back = graph_state_from_value(v);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, s);
  s.checkpoint_id = "r1:3";
  EXPECT_EQ(graph_state_from_value(to_value(s))->checkpoint_id, "r1:3");

  // Dropping version or giving an unknown status makes the read fail, and so does an empty object.
  json::Object no_version = v.as_object();
  no_version.erase("version");
  EXPECT_FALSE(graph_state_from_value(json::Value(no_version)));
  json::Object bad_status = v.as_object();
  bad_status.insert_or_assign("status", "paused");
  EXPECT_FALSE(graph_state_from_value(json::Value(bad_status)));
  EXPECT_TRUE(graph_state_from_value(json::Value(json::Object{}))  == std::nullopt);
}

}  // namespace
}  // namespace keldrun::graph
