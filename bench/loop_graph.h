// The graph of the runtime loop benchmarks: one action node "a" with a conditional edge back to
// itself under the condition "more", allowed `steps` executions.
#pragma once

#include <cstdint>

#include "graph/definition.h"

namespace keldrun::bench {

inline graph::GraphDefinition loop_graph(uint32_t steps) {
  graph::GraphDefinition def;
  def.id = "loop";
  def.version = "1";
  def.name = "loop";
  def.recursion_limit = steps;  // the default of 1000 would stop the loop
  def.entry_node_id = "a";
  graph::NodeDefinition a;
  a.id = "a";
  a.type = graph::NodeType::Action;
  def.nodes.push_back(a);
  graph::EdgeDefinition again;
  again.id = "again";
  again.from = "a";
  again.to = "a";
  again.type = graph::EdgeType::Conditional;
  again.condition = "more";
  def.edges.push_back(again);
  return def;
}

}  // namespace keldrun::bench
