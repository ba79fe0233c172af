/*
 * Turns a parsed document into the syntax tree by reading fixed keys through small getters that
 * yield nothing for a missing or mistyped member, so build_graph_ast has no failure path.
 * Channels, nodes and edges are walked in document order, and every element gets the one location
 * of the whole source. A node's graph reference goes through parse_versioned_ref, which relies on
 * is_valid_semver, so a malformed reference leaves the node without one and the validator reports
 * it.
 */
#include "dsl/ast.h"

#include <algorithm>
#include <limits>

#include "text/whitespace.h"

namespace keldrun::dsl {

namespace {

using graph::ChannelReducer;
using graph::NodeType;

// A text member, or nothing when it is missing or of another type.
std::optional<std::string> text_member(const json::Value& obj, std::string_view key) {
  // Present but mistyped is treated the same as missing, so a number under "id" reads as an empty
  // id.
  const json::Value* v = obj.find(key);
  if (!v || !v->is_string()) return std::nullopt;
  return std::string(v->as_string());
}

// Used for fields that are plain strings in the tree, where no value means an empty string.
std::string text_or_empty(const json::Value& obj, std::string_view key) {
  return text_member(obj, key).value_or(std::string());
}

// Accepts an integer stored either as unsigned or as non-negative signed. For example -1 and
// 4294967296 both give nothing, and 4294967295 is kept.
std::optional<uint32_t> u32_member(const json::Value& obj, std::string_view key) {
  const json::Value* v = obj.find(key);
  if (!v || !v->is_integer()) return std::nullopt;
  uint64_t n = 0;
  if (auto u = v->get_u64()) {
    n = *u;
  } else if (auto i = v->get_i64(); i && *i >= 0) {
    n = static_cast<uint64_t>(*i);
  } else {
    return std::nullopt;
  }
  if (n > std::numeric_limits<uint32_t>::max()) return std::nullopt;
  return static_cast<uint32_t>(n);
}

// A missing or unrecognised reducer name falls back to Replace, matching the field's default in
// ChannelAst.
ChannelReducer reducer_of(const std::optional<std::string>& text) {
  if (text == "append") return ChannelReducer::Append;
  if (text == "merge") return ChannelReducer::Merge;
  return ChannelReducer::Replace;
}

// Any other or missing type, including a misspelt one, becomes Action.
NodeType node_type_of(const std::optional<std::string>& text) {
  if (text == "agent") return NodeType::Agent;
  if (text == "tool") return NodeType::Tool;
  if (text == "human-gate") return NodeType::HumanGate;
  if (text == "subgraph") return NodeType::Subgraph;
  return NodeType::Action;
}

// The channel's name comes from its member key. A value that is not a mapping still yields a
// channel, of type "unknown" with the Replace reducer.
ChannelAst channel_of(std::string_view name, const json::Value& v, const Loc& loc) {
  ChannelAst c;
  c.name = std::string(name);
  c.channel_type = "unknown";
  c.loc = loc;
  if (!v.is_object()) return c;
  if (auto type = text_member(v, "type")) c.channel_type = std::move(*type);
  c.reducer = reducer_of(text_member(v, "reducer"));
  // find, not text_member: any value is kept as the default, an explicit null included.
  if (const json::Value* d = v.find("default")) c.default_value = *d;
  return c;
}

NodeAst node_of(const json::Value& v, const Loc& loc) {
  NodeAst n;
  n.loc = loc;
  if (!v.is_object()) return n;
  n.id = text_or_empty(v, "id");
  n.label = text_or_empty(v, "label");
  n.kind = node_type_of(text_member(v, "type"));
  if (auto ref = text_member(v, "graph")) n.graph = parse_versioned_ref(*ref);
  return n;
}

EdgeAst edge_of(const json::Value& v, const Loc& loc) {
  EdgeAst e;
  e.loc = loc;
  if (!v.is_object()) return e;
  e.id = text_or_empty(v, "id");
  e.from = text_or_empty(v, "from");
  e.to = text_or_empty(v, "to");
  // Only the exact text "conditional" marks an edge conditional; absence or any other type gives a
  // default edge.
  e.conditional = text_member(v, "type") == "conditional";
  // The condition is kept as written, even when blank; the validator reports blank conditions.
  if (auto cond = text_member(v, "condition")) e.condition = ConditionAst{std::move(*cond), loc};
  return e;
}

}  // namespace

std::string to_string(const Loc& loc) {
  return loc.file + ":" + std::to_string(loc.line) + ":" + std::to_string(loc.column);
}

GraphAst build_graph_ast(const json::Value& document, std::string_view source) {
  const Loc loc{std::string(source), 1, 1};
  GraphAst ast;
  ast.loc = loc;
  if (!document.is_object()) return ast;
  ast.id = text_or_empty(document, "id");
  ast.name = text_or_empty(document, "name");
  ast.version = text_or_empty(document, "version");
  ast.entry_node_id = text_or_empty(document, "entryNodeId");
  ast.recursion_limit = u32_member(document, "recursionLimit");
  if (const json::Value* channels = document.find("channels"); channels && channels->is_object()) {
    for (const json::Member& m : channels->as_object()) {
      ast.channels.push_back(channel_of(m.name(), m.value, loc));
    }
  }
  if (const json::Value* nodes = document.find("nodes"); nodes && nodes->is_array()) {
    for (const json::Value& n : nodes->as_array()) ast.nodes.push_back(node_of(n, loc));
  }
  if (const json::Value* edges = document.find("edges"); edges && edges->is_array()) {
    for (const json::Value& e : edges->as_array()) ast.edges.push_back(edge_of(e, loc));
  }
  return ast;
}

std::optional<VersionedRef> parse_versioned_ref(std::string_view text) {
  std::string_view t = text::trim(text);
  size_t at = t.find('@');
  if (at == std::string_view::npos || at == 0) return std::nullopt;
  std::string_view version = t.substr(at + 1);
  if (!is_valid_semver(version)) return std::nullopt;
  return VersionedRef{std::string(t.substr(0, at)), std::string(version)};
}

// Walks dot-separated parts, failing on the first empty or non-digit part. "1.2.3" counts three
// parts; "1..2" and "1.2.3." fail on an empty part; "" fails at once; "1.2" ends with two parts.
bool is_valid_semver(std::string_view text) {
  int parts = 0;
  size_t start = 0;
  for (;;) {
    size_t dot = text.find('.', start);
    std::string_view part = text.substr(start, dot == std::string_view::npos ? text.npos : dot - start);
    if (part.empty() || !std::all_of(part.begin(), part.end(), [](char c) { return c >= '0' && c <= '9'; })) {
      return false;
    }
    ++parts;
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return parts == 3;
}

}  // namespace keldrun::dsl
