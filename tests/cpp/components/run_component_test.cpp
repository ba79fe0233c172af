/*
 * Checks run_component, which takes a component kind, params and channels as JSON text and returns
 * the update as JSON text or an error message. It also checks run_built_component, which runs a
 * given handler against a synthetic graph state. Both sides of each result are compared as
 * strings.
 */
#include "sdk/run_component.h"

#include <gtest/gtest.h>

#include "graph/state.h"
#include "json/writer.h"
#include "runtime/handler.h"

namespace keldrun::sdk {
namespace {

// Turns success and failure into one string, the value itself or the error behind "error: ", so a
// single expected column can hold either.
std::string outcome(const std::expected<std::string, std::string>& r) {
  return r ? *r : "error: " + r.error();
}

TEST(RunComponent, MessagesInOrder) {
  struct Row {
    const char* kind;
    const char* params;
    const char* channels;
    const char* expected;
  };
  // The rows follow the order the checks run in: params text, then channels text, then the
  // channels shape, then the kind lookup, then the component's own params. A later check is
  // reached only when every earlier one passes. In the truncating row, maxChars 3 gives "ab…", two
  // kept characters plus the ellipsis.
  const Row rows[] = {
      {"truncator", "{", "[", "error: invalid params JSON: EOF while parsing an object at line 1 column 1"},
      {"truncator", "{}", "{\"a\":", "error: invalid channels JSON: EOF while parsing a value at line 1 column 5"},
      {"bogus", "{}", "[]", "error: channels must be a JSON object"},
      {"bogus", "{}", "null", "error: channels must be a JSON object"},
      {"bogus", "{}", "{}", "error: component 'bogus': unknown component kind: bogus"},
      {"truncator", "[1]", "{}", "error: component 'truncator': component truncator: missing required param `from`"},
      {"truncator", R"({"from":"a","into":"b","maxChars":2.0})", "{}",
       "error: component 'truncator': component truncator: param `maxChars` is invalid: expected a non-negative integer"},
      // The update alone comes back, not merged into the given channels.
      {"truncator", R"({"from":"a","into":"b","maxChars":3})", R"({"a":"abcdef","z":1})", R"({"b":"ab…"})"},
      {"deduplicator", R"({"from":"a","into":"b"})", "{}", R"({"b":[]})"},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(outcome(run_component(r.kind, r.params, r.channels)), r.expected) << r.kind << " " << r.params;
  }
}

TEST(RunComponent, SyntheticStateEmptyUpdateAndHandlerErrors) {
  // A handler that reports the state it was given.
  auto echo = runtime::sync_handler([](graph::GraphState s) {
    json::Object seen = graph::to_value(s).as_object();
    return runtime::NodeOutput::update(json::Object{{"seen", json::Value(std::move(seen))}});
  });
  // The synthetic state holds the given channels, "component" as graph and node id,
  // "run-component" as run id, status running, timestamps "0" and version 0.
  EXPECT_EQ(outcome(run_built_component("echo", *echo, json::Object{{"in", json::Value(1)}})),
            R"({"seen":{"channels":{"in":1},"createdAt":"0","currentNodeId":"component","graphId":"component","runId":"run-component","status":"running","updatedAt":"0","version":0}})");

  auto empty = runtime::sync_handler([](graph::GraphState) { return runtime::NodeOutput{}; });
  // An output with no update and no error gives an empty object, not an error.
  EXPECT_EQ(outcome(run_built_component("quiet", *empty, {})), "{}");

  auto failing = runtime::sync_handler([](graph::GraphState) {
    runtime::NodeOutput out = runtime::NodeOutput::update(json::Object{{"ignored", json::Value(1)}});
    out.error = "boom";
    return out;
  });
  // A set error takes precedence over the update, which is discarded.
  EXPECT_EQ(outcome(run_built_component("bad", *failing, {})), "error: component 'bad' failed: boom");

  // Routing and suspension requests are ignored: only the update is returned.
  auto routing = runtime::sync_handler([](graph::GraphState) {
    runtime::NodeOutput out = runtime::NodeOutput::update(json::Object{{"x", json::Value(true)}});
    out.goto_ = std::vector<graph::NodeId>{"elsewhere"};
    out.wake_at = "5";
    return out;
  });
  EXPECT_EQ(outcome(run_built_component("r", *routing, {})), R"({"x":true})");
}

}  // namespace
}  // namespace keldrun::sdk
