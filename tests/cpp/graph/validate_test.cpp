/*
 * Checks validate_graph on small hand-built definitions by comparing the JSON of its problem list
 * to exact text, which pins both which problems appear and their order. Duplicate node and edge
 * ids, edge ends that name no node, conditional edges without a non-blank condition, nodes with
 * more than one error edge and a missing entry node are problems; cycles and self loops are not.
 */
#include "graph/validate.h"

#include <gtest/gtest.h>

namespace keldrun::graph {
namespace {

// Only id and label are set; everything else keeps its defaults.
NodeDefinition node(std::string id) {
  NodeDefinition n;
  n.id = std::move(id);
  n.label = "x";
  return n;
}

EdgeDefinition edge(std::string id, std::string from, std::string to, EdgeType type = EdgeType::Default,
                    std::optional<std::string> condition = std::nullopt) {
  return EdgeDefinition{std::move(id), std::move(from), std::move(to), type, std::move(condition)};
}

// The entry defaults to "a", so any case with a node "a" passes the entry check.
GraphDefinition graph(std::vector<NodeDefinition> nodes, std::vector<EdgeDefinition> edges,
                      std::string entry = "a") {
  GraphDefinition g;
  g.id = "g";
  g.nodes = std::move(nodes);
  g.edges = std::move(edges);
  g.entry_node_id = std::move(entry);
  return g;
}

// The last case shows the step order: duplicate node ids first, then each edge in turn with its
// duplicate-id check before its end checks, then error-edge counts, then the entry node; the
// second edge "e" is therefore reported as a duplicate before its unknown end "z".
TEST(Validate, ReportsProblemsInOrder) {
  // Each id after the first gives its own problem, so three "a" nodes give two; an edge's from end
  // is checked before its to end; a condition of ideographic space, space and tab counts as blank,
  // while " ok " passes.
  struct Case {
    const char* name;
    GraphDefinition def;
    std::string json;
  } cases[] = {
      {"empty graph", graph({}, {}),
       R"([{"code":"MISSING_ENTRY_NODE","message":"Entry node 'a' is not declared in the graph.","path":["a"]}])"},
      {"sound", graph({node("a"), node("b")}, {edge("e", "a", "b")}), "[]"},
      {"cycle only", graph({node("a"), node("b")}, {edge("e1", "a", "b"), edge("e2", "b", "a")}), "[]"},
      {"three equal node ids", graph({node("a"), node("a"), node("a")}, {}),
       R"([{"code":"DUPLICATE_NODE_ID","message":"Duplicate node id 'a'.","path":["a"]},)"
       R"({"code":"DUPLICATE_NODE_ID","message":"Duplicate node id 'a'.","path":["a"]}])"},
      {"both ends unknown", graph({node("a")}, {edge("e1", "x", "y")}),
       R"([{"code":"INVALID_EDGE_REFERENCE","message":"Edge 'e1' references unknown node 'x'.","path":["e1"]},)"
       R"({"code":"INVALID_EDGE_REFERENCE","message":"Edge 'e1' references unknown node 'y'.","path":["e1"]}])"},
      {"edge to a later node", graph({node("a"), node("b")}, {edge("e", "a", "b")}), "[]"},
      {"blank condition", graph({node("a")}, {edge("e", "a", "a", EdgeType::Conditional, "\u3000 \t")}),
       R"([{"code":"INVALID_CONDITION_FORMAT","message":"Conditional edge 'e' requires a non-empty named condition.","path":["e"]}])"},
      {"missing condition", graph({node("a")}, {edge("e", "a", "a", EdgeType::Conditional)}),
       R"([{"code":"INVALID_CONDITION_FORMAT","message":"Conditional edge 'e' requires a non-empty named condition.","path":["e"]}])"},
      {"padded condition", graph({node("a")}, {edge("e", "a", "a", EdgeType::Conditional, " ok ")}), "[]"},
      {"default edge without condition", graph({node("a")}, {edge("e", "a", "a")}), "[]"},
      {"two error edges", graph({node("a")}, {edge("e1", "a", "a", EdgeType::Error), edge("e2", "a", "a", EdgeType::Error)}),
       R"([{"code":"MULTIPLE_ERROR_EDGES","message":"Node 'a' has 2 outgoing error edges; at most one is allowed.","path":["a"]}])"},
      {"interleaved sources, reported in order of their first error edge",
       graph({node("a"), node("b"), node("c")},
             {edge("e1", "b", "a", EdgeType::Error), edge("e2", "a", "b", EdgeType::Error),
              edge("e3", "c", "a", EdgeType::Error), edge("e4", "b", "c", EdgeType::Error),
              edge("e5", "a", "c", EdgeType::Error), edge("e6", "a", "a", EdgeType::Error)}),
       R"([{"code":"MULTIPLE_ERROR_EDGES","message":"Node 'b' has 2 outgoing error edges; at most one is allowed.","path":["b"]},)"
       R"({"code":"MULTIPLE_ERROR_EDGES","message":"Node 'a' has 3 outgoing error edges; at most one is allowed.","path":["a"]}])"},
      {"one error edge and a default edge", graph({node("a")}, {edge("e1", "a", "a", EdgeType::Error), edge("e2", "a", "a")}), "[]"},
      {"every kind, in step order",
       graph({node("b"), node("b")},
             {edge("e", "z", "b", EdgeType::Error), edge("e", "z", "b", EdgeType::Error)}, "q"),
       R"([{"code":"DUPLICATE_NODE_ID","message":"Duplicate node id 'b'.","path":["b"]},)"
       R"({"code":"INVALID_EDGE_REFERENCE","message":"Edge 'e' references unknown node 'z'.","path":["e"]},)"
       R"({"code":"DUPLICATE_EDGE_ID","message":"Duplicate edge id 'e'.","path":["e"]},)"
       R"({"code":"INVALID_EDGE_REFERENCE","message":"Edge 'e' references unknown node 'z'.","path":["e"]},)"
       R"({"code":"MULTIPLE_ERROR_EDGES","message":"Node 'z' has 2 outgoing error edges; at most one is allowed.","path":["z"]},)"
       R"({"code":"MISSING_ENTRY_NODE","message":"Entry node 'q' is not declared in the graph.","path":["q"]}])"},
  };
  // In the interleaved case b has e1 and e4, a has e2, e5 and e6, and c only e3. b comes first
  // because its first error edge e1 precedes a's e2, and c is not reported.
  for (const Case& c : cases) EXPECT_EQ(to_json(validate_graph(c.def)), c.json) << c.name;
}

}  // namespace
}  // namespace keldrun::graph
