// Graph definitions as the engine takes them: the definition records plus what the records do
// not keep (node metadata naming a handler source, edge metadata holding a declarative
// condition), from definition JSON or from the YAML graph language.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "graph/definition.h"
#include "json/value.h"

namespace keldrun::engine {

struct GraphSource {
  graph::GraphDefinition definition;
  // The definition as given, edges' "metadata" included: stored with a run's checkpoints so the
  // run can be resumed from the file alone.
  json::Value raw;
};

// A definition from its JSON value, structurally validated. Errors: "invalid graph JSON: {}",
// "graph structural validation failed: {}".
std::expected<GraphSource, std::string> graph_from_value(const json::Value& value);

// The graph language compiled as the module's compiler does, keeping besides what it keeps: the
// nodes' "component", "prebuilt" and "agent" keys (directly or under "metadata"), their
// "metadata", "retryPolicy", "fanOut", "mapSubgraph", "inputMapping" and "outputMapping"; the
// channels' "noLog"; the edges' "metadata" and a "when" predicate (kept as {"when": ...} in the
// edge's metadata). Errors are the compiler's texts.
std::expected<json::Value, std::string> compile_graph_yaml_keeping_metadata(std::string_view yaml);

// An edge's metadata in a definition value, or null.
const json::Value& edge_metadata(const json::Value& raw, size_t edge_index);

}  // namespace keldrun::engine
