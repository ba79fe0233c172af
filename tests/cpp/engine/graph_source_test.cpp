/*
 * Tests the engine's path from graph YAML to a runnable graph. compile_graph_yaml_keeping_metadata
 * compiles with the compiler's own errors but carries node and edge extras (component, prebuilt,
 * agent settings, retry policy, edge metadata) into the definition JSON. graph_from_value reads
 * that JSON, and build_context turns it into a runtime context whose agent nodes get adapters from
 * an AgentEnvironment. Each step reports failure as a string, and declarative conditions written
 * as field/op/value objects become predicates over channel state.
 */
#include "engine/graph_source.h"

#include <gtest/gtest.h>

#include "async/task.h"
#include "engine/graph_build.h"
#include "json/reader.h"
#include "json/writer.h"
#include "llm/mock_adapter.h"
#include "sdk/facade.h"

namespace keldrun::engine {
namespace {

// One graph exercises each kind of extra: a component with params and a retry policy on a, free
// metadata on b, a prebuilt on c, a when clause on e1, metadata on e2, and a noLog flag on a
// channel.
constexpr std::string_view kYaml = R"(
id: g
entryNodeId: a
channels:
  secret: {type: string, noLog: true}
nodes:
  - id: a
    component: {kind: truncator, params: {from: x, into: y, maxChars: 3}}
    retryPolicy: {maxAttempts: 2, backoffMs: 0}
  - id: b
    metadata: {owner: me, agent: {tier: fast}}
  - {id: c, prebuilt: summarizer}
edges:
  - {id: e1, from: a, to: b, type: conditional, condition: big, when: {field: n, op: gt, value: 2}}
  - {id: e2, from: a, to: c, metadata: {note: fallback}}
)";

TEST(GraphSource, YamlKeepsHandlerMetadataAndNodeExtras) {
  auto compiled = compile_graph_yaml_keeping_metadata(kYaml);
  ASSERT_TRUE(compiled.has_value()) << compiled.error();
  const json::Value& nodes = (*compiled)["nodes"];
  // component and prebuilt land under the node's metadata beside any metadata written there, while
  // retryPolicy stays a field of its own; keys come out sorted.
  EXPECT_EQ(json::to_string(nodes[0]["metadata"]),
            R"({"component":{"kind":"truncator","params":{"from":"x","into":"y","maxChars":3}}})");
  EXPECT_EQ(json::to_string(nodes[0]["retryPolicy"]), R"({"backoffMs":0,"maxAttempts":2})");
  EXPECT_EQ(json::to_string(nodes[1]["metadata"]), R"({"agent":{"tier":"fast"},"owner":"me"})");
  EXPECT_EQ(json::to_string(nodes[2]["metadata"]), R"({"prebuilt":"summarizer"})");
  // The edge's when clause goes into its metadata, and edge_metadata gives null for an index past
  // the two edges.
  EXPECT_EQ(json::to_string(edge_metadata(*compiled, 0)),
            R"({"when":{"field":"n","op":"gt","value":2}})");
  EXPECT_EQ(json::to_string(edge_metadata(*compiled, 1)), R"({"note":"fallback"})");
  EXPECT_TRUE(edge_metadata(*compiled, 7).is_null());
  EXPECT_EQ((*compiled)["channels"]["secret"]["noLog"].as_bool(), true);
  // The module's compiler keeps its own output.
  EXPECT_EQ(sdk::compile_graph_yaml(kYaml)->find("metadata"), std::string::npos);

  // Errors are the compiler's, and what is carried over must still read.
  EXPECT_EQ(compile_graph_yaml_keeping_metadata("entryNodeId: z\nnodes: [{id: a}]\n").error(),
            "graph DSL validation failed: Entry node 'z' does not exist. (graph.yaml:1:1)");
  // A maxAttempts of -1 passes the compiler but fails when the kept extras are read back as graph
  // JSON, so only the error prefix is checked.
  EXPECT_EQ(compile_graph_yaml_keeping_metadata(
                "entryNodeId: a\nnodes: [{id: a, retryPolicy: {maxAttempts: -1, backoffMs: 0}}]\n")
                .error()
                .substr(0, 19),
            "invalid graph JSON:");
}

TEST(GraphBuild, AgentNodesAnswerThroughTheirAdapterAndStreamTheirPieces) {
  // ask is an agent with streaming on and answer as its output channel; the prebuilt summarizer
  // sum follows it.
  auto compiled = compile_graph_yaml_keeping_metadata(R"(
id: g
entryNodeId: ask
nodes:
  - {id: ask, agent: {systemPrompt: Be brief., tier: fast, stream: true, outputChannel: answer}}
  - {id: sum, prebuilt: summarizer}
edges:
  - {id: e1, from: ask, to: sum}
)");
  ASSERT_TRUE(compiled.has_value()) << compiled.error();
  auto source = graph_from_value(*compiled);
  ASSERT_TRUE(source.has_value());
  AgentEnvironment env;
  std::vector<std::string> asked;
  // Every adapter the build asks for is a mock that returns one final answer and streams it as two
  // pieces. The requested models are recorded so the calls can be counted.
  env.adapters = [&](llm::LlmProvider provider, const std::string& model) {
    asked.push_back(model);
    llm::LlmResponse answer;
    answer.text = "FINAL: hi there";
    answer.model = model;
    answer.provider = provider;
    return std::make_unique<llm::MockAdapter>(
        provider, std::vector<llm::LlmResponse>{answer},
        std::vector<std::vector<std::string>>{{"FINAL: hi", " there"}});
  };
  auto context = build_context(*source, {}, {}, {}, env);
  ASSERT_TRUE(context.has_value()) << context.error();
  // The count of two includes the prebuilt summarizer alongside ask, and both are requested before
  // any run starts.
  EXPECT_EQ(asked.size(), 2u);  // one adapter per agent node, built with the graph

  std::vector<std::string> pieces;
  DeltaListener listener = [&](std::string_view node, uint32_t turn, std::string_view,
                               std::string_view delta) {
    pieces.push_back(std::string(node) + "#" + std::to_string(turn) + ":" + std::string(delta));
  };
  RunControl control;
  control.deltas = &listener;
  // The listener is reached through RunControl, which RunScope installs for the run below. Each
  // delta is tagged with node id and turn, so both pieces show ask on turn 0.
  RunScope scope(&control);
  runtime::GraphRuntime rt(*context);
  auto result = async::sync_wait(rt.start("r", {}));
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(result->status, graph::GraphStatus::Completed);
  // The answer channel holds reasoning built from the reply: the raw text as the thought, and the
  // text after "FINAL:" as the final answer.
  EXPECT_EQ((*result->channels.find("answer"))["reasoning"].as_string(),
            "thought:FINAL: hi there\nfinal:hi there");
  EXPECT_TRUE(result->channels.contains("summary"));
  EXPECT_EQ(pieces, (std::vector<std::string>{"ask#0:FINAL: hi", "ask#0: there"}));
}

TEST(GraphBuild, NodeSourceErrorsAndDeclarativeConditions) {
  struct Case {
    std::string_view metadata;
    std::string_view error;
  };
  const Case cases[] = {
      {R"({"agent":{"tools":["search"]}})",
       R"(node 'a': agent: tool 'search' is not known: give it in tools= (or use the planning tool "writeTodos"))"},
      {R"({"agent":{"tier":"huge"}})",
       R"(node 'a': agent: `tier` must be "frontier", "balanced", "fast" or "creative")"},
      {R"({"agent":{"tools":["writeTodos"],"requireApproval":["refund"]}})",
       "node 'a': agent: `requireApproval` names 'refund', which is not in `tools`"},
      {R"({"prebuilt":"nobody"})", "node 'a': prebuilt: unknown prebuilt agent 'nobody'"},
      {R"({"component":{"params":{}}})",
       "node 'a': `component` needs a string `kind` (and optional `params`)"},
  };
  // Each metadata snippet is spliced into a one-node graph JSON. graph_from_value accepts every
  // one, and the problem only surfaces in build_context, prefixed with node 'a'.
  for (const Case& c : cases) {
    auto value = json::parse(
        R"({"id":"g","version":"1","name":"","channels":{},"nodes":[{"id":"a","type":"agent","label":"","metadata":)" +
        std::string(c.metadata) + R"(}],"edges":[],"entryNodeId":"a"})");
    ASSERT_TRUE(value.has_value()) << c.metadata;
    auto source = graph_from_value(*value);
    ASSERT_TRUE(source.has_value()) << c.metadata;
    auto context = build_context(*source, {}, {}, {}, AgentEnvironment{});
    ASSERT_FALSE(context.has_value()) << c.metadata;
    EXPECT_EQ(context.error(), c.error);
  }

  auto big = declarative_condition(*json::parse(R"({"field":"n","op":"gt","value":2})"));
  ASSERT_TRUE(big.has_value());
  graph::GraphState state;
  state.channels = json::parse(R"({"n":3})")->as_object();
  EXPECT_TRUE((*big)(state));
  state.channels = json::parse(R"({"n":"3"})")->as_object();
  // The comparison does not coerce: n as the number 3 passes gt 2, but the string "3" does not.
  EXPECT_FALSE((*big)(state));
  // Without a field and a value, the object does not make a condition.
  EXPECT_FALSE(declarative_condition(*json::parse(R"({"op":"gt"})")).has_value());
}

}  // namespace
}  // namespace keldrun::engine
