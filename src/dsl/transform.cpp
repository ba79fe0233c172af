/*
 * Copies the tree field by field into a graph definition, keeping node and edge order. Only
 * error-free trees from the compiler normally reach it.
 */
#include "dsl/transform.h"

namespace keldrun::dsl {

graph::GraphDefinition transform_graph(const GraphAst& ast) {
  graph::GraphDefinition def;
  def.id = ast.id;
  def.version = ast.version;
  def.name = ast.name;
  def.recursion_limit = ast.recursion_limit;
  def.entry_node_id = ast.entry_node_id;
  for (const ChannelAst& c : ast.channels) {
    graph::ChannelDefinition ch;
    ch.type = c.channel_type;
    ch.reducer = c.reducer;
    ch.default_value = c.default_value;
    ch.no_log = false;
    // insert_or_assign: a later channel with the same name replaces an earlier one.
    def.channels.insert_or_assign(c.name, std::move(ch));
  }
  for (const NodeAst& n : ast.nodes) {
    graph::NodeDefinition& node = def.nodes.emplace_back();
    node.id = n.id;
    node.type = n.kind;
    node.label = n.label;
    // Only the reference's name survives; its version is dropped here.
    if (n.graph) node.subgraph_id = n.graph->name;
  }
  for (const EdgeAst& e : ast.edges) {
    graph::EdgeDefinition& edge = def.edges.emplace_back();
    edge.id = e.id;
    edge.from = e.from;
    edge.to = e.to;
    edge.type = e.conditional ? graph::EdgeType::Conditional : graph::EdgeType::Default;
    if (e.condition) edge.condition = e.condition->expr;
  }
  return def;
}

}  // namespace keldrun::dsl
