// The state of one run of a graph, and its JSON value form.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "graph/definition.h"
#include "json/value.h"

namespace keldrun::graph {

struct GraphState {
  RunId run_id;
  std::string graph_id;
  NodeId current_node_id;
  GraphStatus status = GraphStatus::Running;
  json::Object channels;
  uint64_t version = 0;
  std::optional<std::string> checkpoint_id;
  std::string created_at;
  std::string updated_at;
  bool operator==(const GraphState&) const = default;
};

// {"runId", "graphId", "currentNodeId", "status", "channels", "version", "checkpointId"?,
//  "createdAt", "updatedAt"} as a dynamic value (so its keys come out sorted when written).
json::Value to_value(const GraphState& state);
// The state back from such a value; nullopt when it does not convert (missing or mistyped
// fields, an unknown status).
std::optional<GraphState> graph_state_from_value(const json::Value& value);

}  // namespace keldrun::graph
