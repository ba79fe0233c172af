/*
 * Turns a run event into a JSON object. The run id and timestamp shared by all kinds go in first.
 * Then std::visit picks the Fill overload for the active alternative, which adds "type" and that
 * kind's own fields.
 */
#include "runtime/events.h"

#include <utility>

namespace keldrun::runtime {

json::Value to_value(const RunEvent& event) {
  json::Object out{{"runId", json::Value(event.run_id)},
                   {"timestamp", json::Value(event.timestamp)}};
  auto set = [&out](std::string_view key, json::Value value) {
    out.insert_or_assign(key, std::move(value));
  };
  // Fill holds a reference to the set lambda, whose type can only be named through decltype, so
  // every overload writes into the same out object.
  struct Fill {
    decltype(set)& put;
    void operator()(const NodeStarted& e) const {
      put("type", "nodeStarted");
      put("nodeId", json::Value(e.node_id));
    }
    void operator()(const NodeCompleted& e) const {
      put("type", "nodeCompleted");
      put("nodeId", json::Value(e.node_id));
      put("update", json::Value(e.update));
    }
    void operator()(const NodeFailed& e) const {
      put("type", "nodeFailed");
      put("nodeId", json::Value(e.node_id));
      put("error", json::Value(e.error));
      put("attempt", json::Value(e.attempt));
      // Failure categories are written as their string form from graph::to_string, not as numbers.
      put("category", json::Value(graph::to_string(e.category)));
    }
    void operator()(const ErrorRouted& e) const {
      put("type", "errorRouted");
      put("nodeId", json::Value(e.node_id));
      put("edgeId", json::Value(e.edge_id));
      put("target", json::Value(e.target));
      put("error", json::Value(e.error));
      put("category", json::Value(graph::to_string(e.category)));
    }
    void operator()(const RunSuspended& e) const {
      put("type", "runSuspended");
      put("nodeId", json::Value(e.node_id));
      put("reason", json::Value(e.reason));
    }
    void operator()(const RunResumed& e) const {
      put("type", "runResumed");
      put("nodeId", json::Value(e.node_id));
    }
    // A completed run carries no fields beyond type, run id and timestamp.
    void operator()(const RunCompleted&) const { put("type", "runCompleted"); }
    void operator()(const RunFailed& e) const {
      put("type", "runFailed");
      put("error", json::Value(e.error));
    }
  };
  std::visit(Fill{set}, event.kind);
  return json::Value(std::move(out));
}

}  // namespace keldrun::runtime
