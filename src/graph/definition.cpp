/*
 * Reads graph definitions from JSON and writes them back. Each record reader builds a table of
 * Field entries, each pairing a JSON key and whether it is required with a closure that reads the
 * node into a member of a local record. json::read_record drives the table, and the reader turns
 * its Status into an unexpected error. Enum names sit in arrays whose index is the enum value, and
 * parsing, name lookup and to_string all share them. write emits the same keys the readers accept,
 * in a fixed order, leaving out absent optionals.
 */
#include "graph/definition.h"

#include <array>

#include "json/writer.h"

namespace keldrun::graph {

namespace {

// Array position is the enum's numeric value: index i casts to enum value i. Reordering an array
// therefore changes both which enum a name parses to and what to_string prints.
constexpr std::array<std::string_view, 3> kReducers = {"replace", "append", "merge"};
constexpr std::array<std::string_view, 5> kNodeTypes = {"action", "agent", "tool", "human-gate",
                                                        "subgraph"};
constexpr std::array<std::string_view, 3> kEdgeTypes = {"default", "conditional", "error"};
constexpr std::array<std::string_view, 5> kStatuses = {"idle", "running", "suspended", "completed",
                                                       "failed"};
constexpr std::array<std::string_view, 3> kCategories = {"transient", "permanent", "unknown"};

// A linear, case-sensitive exact match. For example, "merge" in kReducers gives index 2, which
// becomes ChannelReducer value 2, while "Merge" gives nullopt.
template <class E, size_t N>
std::optional<E> lookup(const std::array<std::string_view, N>& names, std::string_view s) {
  for (size_t i = 0; i < N; ++i) {
    if (names[i] == s) return static_cast<E>(i);
  }
  return std::nullopt;
}

using json::Field;
using json::Node;
using json::Status;

// Field readers: each stores into its target and returns the error, if any.
template <class T, class F>
auto into(T& target, F read) {
  // The closure holds target by reference, so it must run while the record it fills is alive;
  // every reader here uses its closures before returning. read is captured by value.
  return [&target, read](const Node& n) -> Status {
    auto r = read(n);
    // On a read error, target keeps its previous value.
    if (!r) return std::move(r.error());
    target = std::move(*r);
    return std::nullopt;
  };
}

// An optional field: JSON null reads as absent.
template <class T, class F>
auto into_optional(std::optional<T>& target, F read) {
  // A null value resets the optional without calling read, so readers that reject null, such as
  // read_string, never see it.
  return [&target, read](const Node& n) -> Status {
    if (n.value().is_null()) {
      target.reset();
      return std::nullopt;
    }
    auto r = read(n);
    if (!r) return std::move(r.error());
    target = std::move(*r);
    return std::nullopt;
  };
}

template <class E, size_t N>
auto enum_reader(const std::array<std::string_view, N>& names) {
  // The closure captures names by reference; the arrays passed here are namespace-scope constants
  // that live for the whole program.
  return [&names](const Node& n) -> std::expected<E, json::Error> {
    auto i = json::read_enum(n, names);
    if (!i) return std::unexpected(std::move(i.error()));
    return static_cast<E>(*i);
  };
}

// Accepts any JSON value unchanged, which lets channel defaults and metadata hold objects, arrays
// or scalars.
std::expected<json::Value, json::Error> read_any(const Node& n) { return n.value(); }

// Stops at the first item that is not a string and returns its error, discarding the partial list.
std::expected<std::vector<std::string>, json::Error> read_string_list(const Node& n) {
  std::vector<std::string> out;
  Status s = json::read_array(n, [&](const Node& item) -> Status {
    auto str = json::read_string(item);
    if (!str) return std::move(str.error());
    out.push_back(std::move(*str));
    return std::nullopt;
  });
  if (s) return std::unexpected(std::move(*s));
  return out;
}

// type and reducer are required. A null "default" means no default value, not a default of null.
std::expected<ChannelDefinition, json::Error> read_channel(const Node& n) {
  ChannelDefinition c;
  Status s = json::read_record(
      n, "struct ChannelDefinition",
      {
          Field{"type", true, into(c.type, json::read_string)},
          Field{"reducer", true, into(c.reducer, enum_reader<ChannelReducer>(kReducers))},
          Field{"default", false, into_optional(c.default_value, read_any)},
          Field{"noLog", false, into(c.no_log, json::read_bool)},
      });
  if (s) return std::unexpected(std::move(*s));
  return c;
}

// parallelTo must be an array of strings, and both keys are required.
std::expected<FanOut, json::Error> read_fan_out(const Node& n) {
  FanOut f;
  Status s = json::read_record(n, "struct FanOut",
                               {
                                   Field{"parallelTo", true, into(f.parallel_to, read_string_list)},
                                   Field{"joinAt", true, into(f.join_at, json::read_string)},
                               });
  if (s) return std::unexpected(std::move(*s));
  return f;
}

std::expected<MapSubgraph, json::Error> read_map_subgraph(const Node& n) {
  MapSubgraph m;
  Status s = json::read_record(n, "struct MapSubgraph",
                               {
                                   Field{"overChannel", true, into(m.over_channel, json::read_string)},
                                   Field{"joinAt", true, into(m.join_at, json::read_string)},
                               });
  if (s) return std::unexpected(std::move(*s));
  return m;
}

// Both counts are read with read_u32, so negative or fractional values are rejected by that
// reader.
std::expected<RetryPolicy, json::Error> read_retry_policy(const Node& n) {
  RetryPolicy r;
  Status s = json::read_record(n, "struct RetryPolicy",
                               {
                                   Field{"maxAttempts", true, into(r.max_attempts, json::read_u32)},
                                   Field{"backoffMs", true, into(r.backoff_ms, json::read_u32)},
                               });
  if (s) return std::unexpected(std::move(*s));
  return r;
}

std::expected<NodeDefinition, json::Error> read_node(const Node& n) {
  NodeDefinition d;
  Status s = json::read_record(
      n, "struct NodeDefinition",
      {
          Field{"id", true, into(d.id, json::read_string)},
          Field{"type", true, into(d.type, enum_reader<NodeType>(kNodeTypes))},
          Field{"label", true, into(d.label, json::read_string)},
          Field{"subgraphId", false, into_optional(d.subgraph_id, json::read_string)},
          Field{"inputMapping", false, into_optional(d.input_mapping, json::read_string_map)},
          Field{"outputMapping", false, into_optional(d.output_mapping, json::read_string_map)},
          Field{"fanOut", false, into_optional(d.fan_out, read_fan_out)},
          Field{"mapSubgraph", false, into_optional(d.map_subgraph, read_map_subgraph)},
          Field{"retryPolicy", false, into_optional(d.retry_policy, read_retry_policy)},
          Field{"metadata", false, into_optional(d.metadata, read_any)},
      });
  if (s) return std::unexpected(std::move(*s));
  return d;
}

std::expected<EdgeDefinition, json::Error> read_edge(const Node& n) {
  EdgeDefinition e;
  Status s = json::read_record(
      n, "struct EdgeDefinition",
      {
          Field{"id", true, into(e.id, json::read_string)},
          Field{"from", true, into(e.from, json::read_string)},
          Field{"to", true, into(e.to, json::read_string)},
          Field{"type", true, into(e.type, enum_reader<EdgeType>(kEdgeTypes))},
          Field{"condition", false, into_optional(e.condition, json::read_string)},
      });
  if (s) return std::unexpected(std::move(*s));
  return e;
}

// Clears the target first so the items come out in JSON order without earlier contents. On error,
// the items read so far stay in target, but the enclosing reader returns the error and discards
// the record.
template <class T, class F>
auto list_into(std::vector<T>& target, F read_item) {
  return [&target, read_item](const Node& n) -> Status {
    target.clear();
    return json::read_array(n, [&](const Node& item) -> Status {
      auto r = read_item(item);
      if (!r) return std::move(r.error());
      target.push_back(std::move(*r));
      return std::nullopt;
    });
  };
}

// insert_or_assign means that, if read_map yields a name twice, the last definition wins. Because
// target is a std::map, write later emits channels sorted by name rather than in input order.
Status read_channels(std::map<std::string, ChannelDefinition>& target, const Node& n) {
  target.clear();
  return json::read_map(n, [&](std::string_view name, const Node& item) -> Status {
    auto c = read_channel(item);
    if (!c) return std::move(c.error());
    target.insert_or_assign(std::string(name), std::move(*c));
    return std::nullopt;
  });
}

// Keys come out in std::map order, sorted, whatever order they were read in.
void write_string_map(json::Writer& w, const std::map<std::string, std::string>& m) {
  w.begin_object();
  for (const auto& [k, v] : m) w.field(k, v);
  w.end_object();
}

}  // namespace

// The enum value indexes the same array that lookup searches. For example,
// to_string(*channel_reducer_from("append")) gives back "append".
std::string_view to_string(ChannelReducer r) noexcept { return kReducers[static_cast<size_t>(r)]; }
std::string_view to_string(NodeType t) noexcept { return kNodeTypes[static_cast<size_t>(t)]; }
std::string_view to_string(EdgeType t) noexcept { return kEdgeTypes[static_cast<size_t>(t)]; }
std::string_view to_string(GraphStatus s) noexcept { return kStatuses[static_cast<size_t>(s)]; }
std::string_view to_string(FailureCategory c) noexcept { return kCategories[static_cast<size_t>(c)]; }

std::optional<ChannelReducer> channel_reducer_from(std::string_view s) noexcept {
  return lookup<ChannelReducer>(kReducers, s);
}
std::optional<NodeType> node_type_from(std::string_view s) noexcept {
  return lookup<NodeType>(kNodeTypes, s);
}
std::optional<EdgeType> edge_type_from(std::string_view s) noexcept {
  return lookup<EdgeType>(kEdgeTypes, s);
}
std::optional<GraphStatus> graph_status_from(std::string_view s) noexcept {
  return lookup<GraphStatus>(kStatuses, s);
}
std::optional<FailureCategory> failure_category_from(std::string_view s) noexcept {
  return lookup<FailureCategory>(kCategories, s);
}

// A linear scan that returns the first node with a matching id, or nullptr if none matches. The
// pointer stays valid only while nodes is unchanged.
const NodeDefinition* GraphDefinition::find_node(std::string_view node_id) const noexcept {
  for (const NodeDefinition& n : nodes) {
    if (n.id == node_id) return &n;
  }
  return nullptr;
}

// The channels field goes through a lambda over g because read_channels fills a map rather than
// reading one value.
std::expected<GraphDefinition, json::Error> read_graph_definition(const Node& n) {
  GraphDefinition g;
  Status s = json::read_record(
      n, "struct GraphDefinition",
      {
          Field{"id", true, into(g.id, json::read_string)},
          Field{"version", true, into(g.version, json::read_string)},
          Field{"name", true, into(g.name, json::read_string)},
          Field{"recursionLimit", false, into_optional(g.recursion_limit, json::read_u32)},
          Field{"channels", true, [&g](const Node& c) { return read_channels(g.channels, c); }},
          Field{"nodes", true, list_into(g.nodes, read_node)},
          Field{"edges", true, list_into(g.edges, read_edge)},
          Field{"entryNodeId", true, into(g.entry_node_id, json::read_string)},
          Field{"metadata", false, into_optional(g.metadata, read_any)},
      });
  if (s) return std::unexpected(std::move(*s));
  return g;
}

// A syntax error from parsing comes back as the same json::Error type as a structural error from
// reading the record.
std::expected<GraphDefinition, json::Error> parse_graph_definition(std::string_view text) {
  auto doc = json::parse_document(text);
  if (!doc) return std::unexpected(std::move(doc.error()));
  return read_graph_definition(Node(**doc));
}

std::expected<GraphDefinition, json::Error> graph_definition_from_value(const json::Value& value) {
  return read_graph_definition(Node(value));
}

// noLog is written only when true, so false and absent produce the same output. Each optional node
// and edge field is written only when present.
void write(json::Writer& w, const GraphDefinition& g) {
  w.begin_object();
  w.field("id", g.id).field("version", g.version).field("name", g.name);
  if (g.recursion_limit) w.field("recursionLimit", *g.recursion_limit);
  w.key("channels").begin_object();
  for (const auto& [name, c] : g.channels) {
    w.key(name).begin_object();
    w.field("type", c.type).field("reducer", to_string(c.reducer));
    if (c.default_value) w.field("default", *c.default_value);
    if (c.no_log) w.field("noLog", true);
    w.end_object();
  }
  w.end_object();
  w.key("nodes").begin_array();
  for (const NodeDefinition& n : g.nodes) {
    w.begin_object();
    w.field("id", n.id).field("type", to_string(n.type)).field("label", n.label);
    if (n.subgraph_id) w.field("subgraphId", *n.subgraph_id);
    if (n.input_mapping) write_string_map(w.key("inputMapping"), *n.input_mapping);
    if (n.output_mapping) write_string_map(w.key("outputMapping"), *n.output_mapping);
    if (n.fan_out) {
      // Targets are written in their stored order, which list_into kept from the input.
      w.key("fanOut").begin_object().key("parallelTo").begin_array();
      for (const NodeId& t : n.fan_out->parallel_to) w.string(t);
      w.end_array().field("joinAt", n.fan_out->join_at).end_object();
    }
    if (n.map_subgraph) {
      w.key("mapSubgraph").begin_object();
      w.field("overChannel", n.map_subgraph->over_channel).field("joinAt", n.map_subgraph->join_at);
      w.end_object();
    }
    if (n.retry_policy) {
      w.key("retryPolicy").begin_object();
      w.field("maxAttempts", n.retry_policy->max_attempts)
          .field("backoffMs", n.retry_policy->backoff_ms);
      w.end_object();
    }
    if (n.metadata) w.field("metadata", *n.metadata);
    w.end_object();
  }
  w.end_array();
  w.key("edges").begin_array();
  for (const EdgeDefinition& e : g.edges) {
    w.begin_object();
    w.field("id", e.id).field("from", e.from).field("to", e.to).field("type", to_string(e.type));
    if (e.condition) w.field("condition", *e.condition);
    w.end_object();
  }
  w.end_array();
  w.field("entryNodeId", g.entry_node_id);
  if (g.metadata) w.field("metadata", *g.metadata);
  w.end_object();
}

// The Writer appends to out, which starts empty, so the result is just this one definition.
std::string to_json(const GraphDefinition& def) {
  std::string out;
  json::Writer w(out);
  write(w, def);
  return out;
}

}  // namespace keldrun::graph
