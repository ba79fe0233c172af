#include "engine/graph_source.h"

#include <gtest/gtest.h>

#include "engine/graph_build.h"
#include "json/reader.h"
#include "json/writer.h"
#include "sdk/facade.h"

namespace keldrun::engine {
namespace {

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
  EXPECT_EQ(json::to_string(nodes[0]["metadata"]),
            R"({"component":{"kind":"truncator","params":{"from":"x","into":"y","maxChars":3}}})");
  EXPECT_EQ(json::to_string(nodes[0]["retryPolicy"]), R"({"backoffMs":0,"maxAttempts":2})");
  EXPECT_EQ(json::to_string(nodes[1]["metadata"]), R"({"agent":{"tier":"fast"},"owner":"me"})");
  EXPECT_EQ(json::to_string(nodes[2]["metadata"]), R"({"prebuilt":"summarizer"})");
  EXPECT_EQ(json::to_string(edge_metadata(*compiled, 0)), R"({"when":{"field":"n","op":"gt","value":2}})");
  EXPECT_EQ(json::to_string(edge_metadata(*compiled, 1)), R"({"note":"fallback"})");
  EXPECT_TRUE(edge_metadata(*compiled, 7).is_null());
  EXPECT_EQ((*compiled)["channels"]["secret"]["noLog"].as_bool(), true);
  // The module's compiler keeps its own output.
  EXPECT_EQ(sdk::compile_graph_yaml(kYaml)->find("metadata"), std::string::npos);

  // Errors are the compiler's, and what is carried over must still read.
  EXPECT_EQ(compile_graph_yaml_keeping_metadata("entryNodeId: z\nnodes: [{id: a}]\n").error(),
            "graph DSL validation failed: Entry node 'z' does not exist. (graph.yaml:1:1)");
  EXPECT_EQ(compile_graph_yaml_keeping_metadata(
                "entryNodeId: a\nnodes: [{id: a, retryPolicy: {maxAttempts: -1, backoffMs: 0}}]\n")
                .error()
                .substr(0, 19),
            "invalid graph JSON:");
}

TEST(GraphBuild, NodeSourcesAndDeclarativeConditions) {
  auto compiled = compile_graph_yaml_keeping_metadata(kYaml);
  auto source = graph_from_value(*compiled);
  ASSERT_TRUE(source.has_value());
  // b and c name agent sources this build does not have.
  EXPECT_EQ(build_context(*source, {}, {}, {}).error(),
            "node 'b': agent nodes are not available in this build of the engine");

  auto big = declarative_condition(*json::parse(R"({"field":"n","op":"gt","value":2})"));
  ASSERT_TRUE(big.has_value());
  graph::GraphState state;
  state.channels = json::parse(R"({"n":3})")->as_object();
  EXPECT_TRUE((*big)(state));
  state.channels = json::parse(R"({"n":"3"})")->as_object();
  EXPECT_FALSE((*big)(state));
  EXPECT_FALSE(declarative_condition(*json::parse(R"({"op":"gt"})")).has_value());
}

}  // namespace
}  // namespace keldrun::engine
