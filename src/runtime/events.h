// Run events: what happened during a run, as records in memory, and their JSON value form for
// callers that watch a run from outside (a stream of events in another language).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <variant>

#include "graph/definition.h"
#include "json/value.h"

namespace keldrun::runtime {

// A node's step began; also once per fan-out target before the branches start.
struct NodeStarted {
  graph::NodeId node_id;
  bool operator==(const NodeStarted&) const = default;
};
// A node's update was computed (masked for noLog channels).
struct NodeCompleted {
  graph::NodeId node_id;
  json::Object update;
  bool operator==(const NodeCompleted&) const = default;
};
// One attempt returned an error.
struct NodeFailed {
  graph::NodeId node_id;
  std::string error;
  uint32_t attempt = 0;  // from 1
  graph::FailureCategory category = graph::FailureCategory::Unknown;
  bool operator==(const NodeFailed&) const = default;
};
// The last attempt failed and an error edge was taken.
struct ErrorRouted {
  graph::NodeId node_id;
  std::string edge_id;
  graph::NodeId target;
  std::string error;
  graph::FailureCategory category = graph::FailureCategory::Unknown;
  bool operator==(const ErrorRouted&) const = default;
};
struct RunSuspended {
  graph::NodeId node_id;
  std::string reason;
  bool operator==(const RunSuspended&) const = default;
};
// The node the resumed run continues at.
struct RunResumed {
  graph::NodeId node_id;
  bool operator==(const RunResumed&) const = default;
};
struct RunCompleted {
  bool operator==(const RunCompleted&) const = default;
};
// The last attempt failed and there was no error edge.
struct RunFailed {
  std::string error;
  bool operator==(const RunFailed&) const = default;
};

// The alternative's index is the event's tag (NodeStarted 0 ... RunFailed 7).
using RunEventKind = std::variant<NodeStarted, NodeCompleted, NodeFailed, ErrorRouted,
                                  RunSuspended, RunResumed, RunCompleted, RunFailed>;

struct RunEvent {
  graph::RunId run_id;
  std::string timestamp;
  RunEventKind kind;

  size_t tag() const noexcept { return kind.index(); }
  bool operator==(const RunEvent&) const = default;
};

// {"type", "runId", "timestamp", ...the kind's fields}: "type" is "nodeStarted", "nodeCompleted",
// "nodeFailed", "errorRouted", "runSuspended", "runResumed", "runCompleted" or "runFailed"; the
// fields are camelCase ("nodeId", "update", "error", "attempt", "category", "edgeId", "target",
// "reason").
json::Value to_value(const RunEvent& event);

}  // namespace keldrun::runtime
