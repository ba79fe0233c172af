#include "dsl/validate.h"

#include <gtest/gtest.h>

#include "dsl/yaml_reader.h"

namespace keldrun::dsl {
namespace {

std::vector<std::string> findings(std::string_view yaml) {
  auto doc = read_yaml(yaml);
  EXPECT_TRUE(doc.has_value()) << doc.error().message;
  std::vector<std::string> out;
  for (const Diagnostic& d : validate_graph_ast(build_graph_ast(doc ? *doc : json::Value(), "graph.yaml"))) {
    out.push_back((d.severity == Severity::Warning ? "warning: " : "error: ") + to_string(d));
  }
  return out;
}

using Lines = std::vector<std::string>;

TEST(ValidateGraphAst, ReportsInItsOrder) {
  // Every kind of finding at once: the entry node first, then each edge's references and
  // condition, then subgraph nodes, then the cycle warning.
  EXPECT_EQ(findings(R"(
entryNodeId: nowhere
nodes:
  - {id: a, type: subgraph, graph: search@1.0}
  - {id: b}
  - {id: c, type: subgraph}
edges:
  - {id: e1, from: a, to: ghost, condition: " "}
  - {id: e2, from: a, to: b}
  - {id: e3, from: b, to: a}
  - {id: e4, from: phantom, to: b}
  - {id: e5, from: b, to: c, type: conditional, condition: ""}
)"),
            (Lines{
                "error: Entry node 'nowhere' does not exist. (graph.yaml:1:1)",
                "error: Edge 'e1' references unknown nodes. (graph.yaml:1:1)",
                "error: Edge 'e1' has an empty condition. (graph.yaml:1:1)",
                "error: Edge 'e4' references unknown nodes. (graph.yaml:1:1)",
                "error: Edge 'e5' has an empty condition. (graph.yaml:1:1)",
                "error: Subgraph node 'a' requires a graph reference. (graph.yaml:1:1)",
                "error: Subgraph node 'c' requires a graph reference. (graph.yaml:1:1)",
                "warning: Graph contains cycles but recursionLimit is missing. (graph.yaml:1:1)",
            }));
}

TEST(ValidateGraphAst, EmptyGraph) {
  EXPECT_EQ(findings(""), (Lines{"error: Entry node '' does not exist. (graph.yaml:1:1)"}));
  // With no nodes at all every edge is broken, even one between two empty ids.
  EXPECT_EQ(findings("entryNodeId: ''\nedges: [{id: e}]\n"),
            (Lines{"error: Entry node '' does not exist. (graph.yaml:1:1)",
                   "error: Edge 'e' references unknown nodes. (graph.yaml:1:1)"}));
}

TEST(ValidateGraphAst, LeavesStructuralRulesAlone) {
  // Duplicate ids and a conditional edge without a condition are the structural validation's
  // business; a sound-looking tree gives nothing here.
  EXPECT_EQ(findings(R"(
entryNodeId: a
nodes: [{id: a}, {id: a}, {id: b}]
edges:
  - {id: e, from: a, to: b, type: conditional}
  - {id: e, from: a, to: b}
  - {id: f, from: a, to: b, condition: " ok "}
)"),
            Lines{});
}

TEST(ValidateGraphAst, CyclesWarnOnlyWithoutARecursionLimit) {
  const char* self_loop = "entryNodeId: a\nnodes: [{id: a}]\nedges: [{id: e, from: a, to: a}]\n";
  EXPECT_EQ(findings(self_loop),
            (Lines{"warning: Graph contains cycles but recursionLimit is missing. (graph.yaml:1:1)"}));
  EXPECT_EQ(findings(std::string(self_loop) + "recursionLimit: 10\n"), Lines{});

  // A diamond is not a cycle: the node reached twice is finished, not on the path.
  EXPECT_EQ(findings(R"(
entryNodeId: a
nodes: [{id: a}, {id: b}, {id: c}, {id: d}]
edges:
  - {id: 1, from: a, to: b}
  - {id: 2, from: a, to: c}
  - {id: 3, from: b, to: d}
  - {id: 4, from: c, to: d}
)"),
            Lines{});

  // A cycle among ids that are not nodes is only found when a node leads into it. (An id
  // written as a number is not text, so it counts as missing.)
  EXPECT_EQ(findings(R"(
entryNodeId: a
nodes: [{id: a}]
edges:
  - {id: e1, from: x, to: y}
  - {id: 2, from: y, to: x}
)"),
            (Lines{"error: Edge 'e1' references unknown nodes. (graph.yaml:1:1)",
                   "error: Edge '' references unknown nodes. (graph.yaml:1:1)"}));
  EXPECT_EQ(findings(R"(
entryNodeId: a
nodes: [{id: a}]
edges:
  - {id: 0, from: a, to: x}
  - {id: 1, from: x, to: y}
  - {id: 2, from: y, to: x}
)")
                .back(),
            "warning: Graph contains cycles but recursionLimit is missing. (graph.yaml:1:1)");
}

TEST(ValidateGraphAst, LongChainsDoNotExhaustTheStack) {
  GraphAst ast;
  ast.loc = Loc{"graph.yaml", 1, 1};
  const int n = 100'000;
  for (int i = 0; i < n; ++i) ast.nodes.push_back(NodeAst{std::to_string(i), "", {}, {}, ast.loc});
  for (int i = 0; i + 1 < n; ++i) {
    ast.edges.push_back(EdgeAst{"e" + std::to_string(i), std::to_string(i), std::to_string(i + 1),
                                false, std::nullopt, ast.loc});
  }
  ast.entry_node_id = "0";
  EXPECT_TRUE(validate_graph_ast(ast).empty());
  ast.edges.push_back(EdgeAst{"back", std::to_string(n - 1), "0", false, std::nullopt, ast.loc});
  auto found = validate_graph_ast(ast);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].severity, Severity::Warning);
}

TEST(ValidateGraphAst, InvalidVersionOnAHandBuiltReference) {
  // The reference parser never keeps a bad version, but a tree built in code can hold one.
  GraphAst ast;
  ast.loc = Loc{"g.yaml", 1, 1};
  ast.entry_node_id = "s";
  ast.nodes.push_back(
      NodeAst{"s", "", graph::NodeType::Subgraph, VersionedRef{"search", "1.0"}, Loc{"g.yaml", 4, 2}});
  auto found = validate_graph_ast(ast);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(to_string(found[0]), "Subgraph ref version '1.0' is invalid semver. (g.yaml:4:2)");
}

}  // namespace
}  // namespace keldrun::dsl
