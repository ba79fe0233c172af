/*
 * Tests the YAML-to-graph compiler end to end. Text is read as YAML, checked by DSL validation and
 * then by structural validation, and transformed into a graph definition; a failure at any stage
 * comes back as one error string, or as a DslError with a kind. The compile helper flattens the
 * result into either the definition JSON or "error: " plus the message, so whole outputs can be
 * compared as strings. One test feeds a hand-built tree straight to transform_graph, and one
 * compiles the example graph kept in the source tree.
 */
#include "dsl/compile.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "dsl/ast.h"
#include "dsl/transform.h"

namespace keldrun::dsl {
namespace {

// Either branch yields a string, so a failing compile shows its message in the EXPECT_EQ diff
// instead of an empty value.
std::string compile(std::string_view yaml) {
  auto out = compile_graph_yaml_json(yaml);
  return out ? *out : "error: " + out.error();
}

TEST(CompileGraphYaml, CompilesToTheDefinitionJson) {
  EXPECT_EQ(compile(R"(
id: triage
name: Triage
version: "1.0"
entryNodeId: classify
recursionLimit: 12
channels:
  ticket: {type: string}
  notes: {type: list, reducer: append, default: [first]}
  bare: {}
  nothing: {default: null}
nodes:
  - {id: classify, label: Classify, type: agent}
  - {id: search, label: Search, type: subgraph, graph: kb@2.0.1}
  - {id: gate, label: Approve, type: human-gate}
edges:
  - {id: e1, from: classify, to: search, type: conditional, condition: " isQuestion "}
  - {id: e2, from: classify, to: gate}
  - {id: e3, from: search, to: gate, condition: note}
)"),
            R"({"id":"triage","version":"1.0","name":"Triage","recursionLimit":12,)"
            R"("channels":{"bare":{"type":"unknown","reducer":"replace"},)"
            R"("notes":{"type":"list","reducer":"append","default":["first"]},)"
            R"("nothing":{"type":"unknown","reducer":"replace","default":null},)"
            R"("ticket":{"type":"string","reducer":"replace"}},)"
            R"("nodes":[{"id":"classify","type":"agent","label":"Classify"},)"
            R"({"id":"search","type":"subgraph","label":"Search","subgraphId":"kb"},)"
            R"({"id":"gate","type":"human-gate","label":"Approve"}],)"
            R"("edges":[{"id":"e1","from":"classify","to":"search","type":"conditional","condition":" isQuestion "},)"
            R"({"id":"e2","from":"classify","to":"gate","type":"default"},)"
            R"({"id":"e3","from":"search","to":"gate","type":"default","condition":"note"}],)"
            R"("entryNodeId":"classify"})");
}

// Each case is the whole error text. Several findings of one stage are joined with "; ", and DSL
// findings carry a graph.yaml position while structural ones do not. The empty text still reaches
// validation, where the entry node id is empty.
TEST(CompileGraphYaml, ReportsTheFirstFailingStage) {
  struct Case {
    const char* yaml;
    const char* result;
  };
  const Case cases[] = {
      {"", "error: graph DSL validation failed: Entry node '' does not exist. (graph.yaml:1:1)"},
      {"entryNodeId: a\nnodes: [{id: a}]\nedges: [{id: e1, from: a, to: b, condition: '  '}]\n",
       "error: graph DSL validation failed: Edge 'e1' references unknown nodes. (graph.yaml:1:1); "
       "Edge 'e1' has an empty condition. (graph.yaml:1:1)"},
      {"entryNodeId: s\nnodes: [{id: s, type: subgraph, graph: search@1.0}]\n",
       "error: graph DSL validation failed: Subgraph node 's' requires a graph reference. "
       "(graph.yaml:1:1)"},
      // The DSL stage wins even when the structural stage would complain too.
      {"entryNodeId: x\nnodes: [{id: a}, {id: a}]\n",
       "error: graph DSL validation failed: Entry node 'x' does not exist. (graph.yaml:1:1)"},
      {"entryNodeId: a\nnodes: [{id: a}, {id: a}, {id: b}]\n"
       "edges: [{id: e, from: a, to: b, type: conditional}, {id: e, from: b, to: a}]\n",
       "error: graph structural validation failed: Duplicate node id 'a'.; Conditional edge 'e' "
       "requires a non-empty named condition.; Duplicate edge id 'e'."},
      {"entryNodeId: a\nnodes: [{id: a}, {id: b}]\nedges: [{id: e, from: a, to: b, type: conditional}]\n",
       "error: graph structural validation failed: Conditional edge 'e' requires a non-empty named "
       "condition."},
      {"a: [1,\n",
       "error: failed to parse graph YAML: did not find expected node content at line 2 column 1 "
       "(while parsing a flow node at line 2 column 1)"},
      {"id: a\n---\nid: b\n",
       "error: failed to parse graph YAML: found a second YAML document at line 2 column 1; a graph "
       "text holds exactly one document"},
  };
  // The YAML is printed on a mismatch so the failing case can be identified.
  for (const Case& c : cases) {
    EXPECT_EQ(compile(c.yaml), c.result) << "yaml: " << c.yaml;
  }
}

TEST(CompileGraphYaml, ErrorKindsAndPayloads) {
  // A lone "[" fails in the YAML reader, so the kind is Parse and no validation stage runs.
  auto parse = compile_graph_yaml("[");
  ASSERT_FALSE(parse.has_value());
  EXPECT_EQ(parse.error().kind, DslError::Kind::Parse);

  // The unknown top-level keys nodes2 and edges2 and the empty channel c do not stop the compile.
  auto dsl = compile_graph_yaml("entryNodeId: a\nnodes: [{id: a}]\nedges: [{id: e, from: a, to: a}]\n"
                                "channels: {c: {}}\nnodes2: 1\nedges2: 2\n");
  // A cycle without a recursion limit is only a warning: the graph compiles.
  ASSERT_TRUE(dsl.has_value());
  // No limit is filled in for the cycle, so recursion_limit stays empty.
  EXPECT_FALSE(dsl->recursion_limit.has_value());

  auto structural = compile_graph_yaml("entryNodeId: a\nnodes: [{id: a}, {id: a}]\n"
                                       "edges: [{id: e, from: a, to: a}]\n");
  ASSERT_FALSE(structural.has_value());
  EXPECT_EQ(structural.error().kind, DslError::Kind::Structural);
  // The duplicate id yields exactly one structural finding and the self-loop adds none; the
  // finding carries a code to match on, not only text.
  ASSERT_EQ(structural.error().structural.size(), 1u);
  EXPECT_EQ(structural.error().structural[0].code, graph::ValidationErrorCode::DuplicateNodeId);

  // Seven levels of ten aliases each: a holds 10 scalars, b holds 100, and g about 10^7 nodes.
  // That is past the alias budget, so reading stops with a parse error before any graph stage.
  auto hostile = compile("a: &a [x, x, x, x, x, x, x, x, x, x]\nb: &b [*a, *a, *a, *a, *a, *a, *a, *a, *a, *a]\n"
                         "c: &c [*b, *b, *b, *b, *b, *b, *b, *b, *b, *b]\nd: &d [*c, *c, *c, *c, *c, *c, *c, *c, *c, *c]\n"
                         "e: &e [*d, *d, *d, *d, *d, *d, *d, *d, *d, *d]\nf: &f [*e, *e, *e, *e, *e, *e, *e, *e, *e, *e]\n"
                         "g: &g [*f, *f, *f, *f, *f, *f, *f, *f, *f, *f]\n");
  EXPECT_TRUE(hostile.starts_with("error: failed to parse graph YAML: aliases expand to more than")) << hostile;
}

TEST(TransformGraph, CopiesTheTree) {
  GraphAst ast;
  ast.id = "g";
  ast.entry_node_id = "n";
  ast.recursion_limit = 3;
  ast.channels.push_back(ChannelAst{"c", "t", graph::ChannelReducer::Merge, json::Value(true), {}});
  ast.nodes.push_back(NodeAst{"n", "N", graph::NodeType::Subgraph, VersionedRef{"child", "1.0.0"}, {}});
  ast.edges.push_back(EdgeAst{"e", "n", "m", true, ConditionAst{"", {}}, {}});
  graph::GraphDefinition def = transform_graph(ast);
  EXPECT_EQ(graph::to_json(def),
            R"({"id":"g","version":"","name":"","recursionLimit":3,)"
            R"("channels":{"c":{"type":"t","reducer":"merge","default":true}},)"
            R"("nodes":[{"id":"n","type":"subgraph","label":"N","subgraphId":"child"}],)"
            R"("edges":[{"id":"e","from":"n","to":"m","type":"conditional","condition":""}],)"
            R"("entryNodeId":"n"})");
}

TEST(CompileGraphYaml, TheExampleGraphCompiles) {
  // The path is built from KELDRUN_SOURCE_DIR, so the example is found in the source tree whatever
  // the working directory.
  std::ifstream in(std::string(KELDRUN_SOURCE_DIR) + "/examples/graphs/support_triage.yaml");
  ASSERT_TRUE(in) << "example graph missing";
  std::stringstream text;
  text << in.rdbuf();
  auto def = compile_graph_yaml(text.str());
  // On failure the full error text is printed through to_string.
  ASSERT_TRUE(def.has_value()) << def.error().to_string();
  EXPECT_EQ(def->id, "support-triage");
  EXPECT_EQ(def->entry_node_id, "classify");
  // find_node gives null for an unknown id, so it is checked before the dereference below.
  ASSERT_NE(def->find_node("lookup"), nullptr);
  EXPECT_EQ(def->find_node("lookup")->subgraph_id, "kb-search");
}

}  // namespace
}  // namespace keldrun::dsl
