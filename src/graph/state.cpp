/*
 * Converts a GraphState to a dynamic JSON object and back. to_value writes every field and leaves
 * checkpointId out when it is unset. graph_state_from_value requires each other field with the
 * right type and a known status, and returns nullopt rather than a partial state on any mismatch.
 */
#include "graph/state.h"

namespace keldrun::graph {

json::Value to_value(const GraphState& s) {
  json::Object o;
  o.insert_or_assign("runId", s.run_id);
  o.insert_or_assign("graphId", s.graph_id);
  o.insert_or_assign("currentNodeId", s.current_node_id);
  o.insert_or_assign("status", to_string(s.status));
  o.insert_or_assign("channels", json::Value(s.channels));
  o.insert_or_assign("version", s.version);
  // Omitted when unset; the reader below takes a null checkpointId as unset and rejects any other
  // non-string.
  if (s.checkpoint_id) o.insert_or_assign("checkpointId", *s.checkpoint_id);
  o.insert_or_assign("createdAt", s.created_at);
  o.insert_or_assign("updatedAt", s.updated_at);
  return json::Value(std::move(o));
}

std::optional<GraphState> graph_state_from_value(const json::Value& v) {
  if (!v.is_object()) return std::nullopt;
  auto text = [&](std::string_view key) -> std::optional<std::string> {
    if (auto s = v[key].get_string()) return std::string(*s);
    return std::nullopt;
  };
  GraphState s;
  auto run_id = text("runId");
  auto graph_id = text("graphId");
  auto current = text("currentNodeId");
  auto status = text("status");
  auto created = text("createdAt");
  auto updated = text("updatedAt");
  // get_u64 yields nothing for a value that is not an unsigned 64-bit number, and that fails the
  // whole conversion.
  auto version = v["version"].get_u64();
  const json::Value& channels = v["channels"];
  if (!run_id || !graph_id || !current || !status || !created || !updated || !version ||
      !channels.is_object()) {
    return std::nullopt;
  }
  auto parsed_status = graph_status_from(*status);
  if (!parsed_status) return std::nullopt;
  const json::Value& checkpoint = v["checkpointId"];
  // A number or object here rejects the state instead of being dropped silently.
  if (!checkpoint.is_null() && !checkpoint.is_string()) return std::nullopt;
  s.run_id = std::move(*run_id);
  s.graph_id = std::move(*graph_id);
  s.current_node_id = std::move(*current);
  s.status = *parsed_status;
  // The channel object is taken whole; its values are not checked against any channel definition.
  s.channels = channels.as_object();
  s.version = *version;
  if (checkpoint.is_string()) s.checkpoint_id = std::string(checkpoint.as_string());
  s.created_at = std::move(*created);
  s.updated_at = std::move(*updated);
  return s;
}

}  // namespace keldrun::graph
