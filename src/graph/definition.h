// Graph definitions: channels, nodes and edges, and their JSON form.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/error.h"
#include "json/record.h"
#include "json/value.h"
#include "json/writer.h"

namespace keldrun::graph {

using NodeId = std::string;
using RunId = std::string;

// Describes a graph as plain values: named channels with a reducer and an optional default, nodes
// with optional mappings, fan-out, map-over-channel, retry and metadata settings, edges of three
// kinds, and the id of the entry node. Each enum has a to_string and a *_from counterpart, and the
// *_from form gives nullopt for text it does not recognise. The JSON readers and writers declared
// at the end convert whole definitions. Every struct has a defaulted ==, so two definitions
// compare field by field down to each node and edge.
enum class ChannelReducer { Replace, Append, Merge };
enum class NodeType { Action, Agent, Tool, HumanGate, Subgraph };
enum class EdgeType { Default, Conditional, Error };
enum class GraphStatus { Idle, Running, Suspended, Completed, Failed };
enum class FailureCategory { Transient, Permanent, Unknown };

// Text forms of the enums; state.cpp writes a run's status with to_string and reads it back with
// graph_status_from, so the two must agree on every value.
std::string_view to_string(ChannelReducer r) noexcept;
std::string_view to_string(NodeType t) noexcept;
std::string_view to_string(EdgeType t) noexcept;
std::string_view to_string(GraphStatus s) noexcept;
std::string_view to_string(FailureCategory c) noexcept;

// Inverse lookups; nullopt marks unknown text so callers can reject it, as graph_state_from_value
// does for a bad status.
std::optional<ChannelReducer> channel_reducer_from(std::string_view s) noexcept;
std::optional<NodeType> node_type_from(std::string_view s) noexcept;
std::optional<EdgeType> edge_type_from(std::string_view s) noexcept;
std::optional<GraphStatus> graph_status_from(std::string_view s) noexcept;
std::optional<FailureCategory> failure_category_from(std::string_view s) noexcept;

struct ChannelDefinition {
  std::string type;
  ChannelReducer reducer = ChannelReducer::Replace;
  std::optional<json::Value> default_value;  // JSON null in a definition text reads as absent
  bool no_log = false;
  bool operator==(const ChannelDefinition&) const = default;
};

struct FanOut {
  std::vector<NodeId> parallel_to;
  NodeId join_at;
  bool operator==(const FanOut&) const = default;
};

struct MapSubgraph {
  std::string over_channel;
  std::string join_at;  // a channel, unlike FanOut::join_at
  bool operator==(const MapSubgraph&) const = default;
};

struct RetryPolicy {
  uint32_t max_attempts = 0;
  uint32_t backoff_ms = 0;
  bool operator==(const RetryPolicy&) const = default;
};

struct NodeDefinition {
  NodeId id;
  NodeType type = NodeType::Action;
  std::string label;
  std::optional<std::string> subgraph_id;
  std::optional<std::map<std::string, std::string>> input_mapping;
  std::optional<std::map<std::string, std::string>> output_mapping;
  std::optional<FanOut> fan_out;
  std::optional<MapSubgraph> map_subgraph;
  std::optional<RetryPolicy> retry_policy;
  std::optional<json::Value> metadata;  // never holds null
  bool operator==(const NodeDefinition&) const = default;
};

struct EdgeDefinition {
  std::string id;
  NodeId from;
  NodeId to;
  EdgeType type = EdgeType::Default;
  std::optional<std::string> condition;
  bool operator==(const EdgeDefinition&) const = default;
};

inline constexpr uint32_t kDefaultRecursionLimit = 1000;

struct GraphDefinition {
  std::string id;
  std::string version;
  std::string name;
  // Absent means the default through effective_recursion_limit; an explicit 0 is kept as 0 and not
  // replaced.
  std::optional<uint32_t> recursion_limit;
  std::map<std::string, ChannelDefinition> channels;
  std::vector<NodeDefinition> nodes;
  std::vector<EdgeDefinition> edges;
  NodeId entry_node_id;
  std::optional<json::Value> metadata;  // never holds null

  // value_or picks the stored limit when set: nullopt gives kDefaultRecursionLimit (1000), while
  // an explicit 5 gives 5.
  uint32_t effective_recursion_limit() const noexcept {
    return recursion_limit.value_or(kDefaultRecursionLimit);
  }
  const NodeDefinition* find_node(std::string_view id) const noexcept;
  bool operator==(const GraphDefinition&) const = default;
};

// Reads a definition from JSON text; errors carry the reader's message and position.
std::expected<GraphDefinition, json::Error> parse_graph_definition(std::string_view text);
// Reads a definition from an already parsed value (no positions in errors).
std::expected<GraphDefinition, json::Error> graph_definition_from_value(const json::Value& value);
std::expected<GraphDefinition, json::Error> read_graph_definition(const json::Node& node);

// Compact JSON with keys in field order and absent optional fields left out.
std::string to_json(const GraphDefinition& def);
// Writes into a caller's json::Writer, so a definition can be placed inside a larger document
// being written.
void write(json::Writer& w, const GraphDefinition& def);

}  // namespace keldrun::graph
