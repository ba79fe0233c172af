// The syntax tree of a graph file, walked leniently out of its parsed value: missing keys and
// values of the wrong type fall back to defaults, and the validator reports what is wrong.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "graph/definition.h"
#include "json/value.h"

namespace keldrun::dsl {

// Where an element came from. Positions are not kept through the parsed value, so every
// location the walk builds is line 1, column 1 of its source.
struct Loc {
  std::string file;
  uint32_t line = 1;
  uint32_t column = 1;
  bool operator==(const Loc&) const = default;
};

// "{file}:{line}:{column}".
std::string to_string(const Loc& loc);

// `name@1.2.3`: a reference to a graph and one of its versions.
struct VersionedRef {
  std::string name;
  std::string version;
  bool operator==(const VersionedRef&) const = default;
};

struct ConditionAst {
  std::string expr;  // the condition name exactly as written
  Loc loc;
  bool operator==(const ConditionAst&) const = default;
};

struct ChannelAst {
  std::string name;
  std::string channel_type;
  ::keldrun::graph::ChannelReducer reducer = ::keldrun::graph::ChannelReducer::Replace;
  std::optional<json::Value> default_value;  // an explicit null is a present null
  Loc loc;
  bool operator==(const ChannelAst&) const = default;
};

struct NodeAst {
  std::string id;
  std::string label;
  ::keldrun::graph::NodeType kind = ::keldrun::graph::NodeType::Action;
  std::optional<VersionedRef> graph;
  Loc loc;
  bool operator==(const NodeAst&) const = default;
};

struct EdgeAst {
  std::string id;
  std::string from;
  std::string to;
  bool conditional = false;
  std::optional<ConditionAst> condition;
  Loc loc;
  bool operator==(const EdgeAst&) const = default;
};

struct GraphAst {
  std::string id;
  std::string version;
  std::string name;
  std::string entry_node_id;
  std::optional<uint32_t> recursion_limit;
  std::vector<ChannelAst> channels;  // ordered by name
  std::vector<NodeAst> nodes;
  std::vector<EdgeAst> edges;
  Loc loc;
  bool operator==(const GraphAst&) const = default;
};

// Never fails: a document that is not a mapping gives a tree of defaults.
GraphAst build_graph_ast(const json::Value& document, std::string_view source);

// `name@version` with surrounding white space ignored; absent without a name before the first
// "@" or when the rest is not a valid version.
std::optional<VersionedRef> parse_versioned_ref(std::string_view text);

// Exactly three non-empty dot-separated runs of ASCII digits (leading zeros allowed).
bool is_valid_semver(std::string_view text);

}  // namespace keldrun::dsl
