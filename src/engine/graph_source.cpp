/*
 * Turns graph JSON or YAML into a validated GraphSource that keeps the raw value next to the
 * parsed definition, so fields the definition does not hold, such as an edge's `when`, can still
 * be read later by position. YAML goes through the DSL compiler, and its JSON output is then
 * extended with fields read from the raw YAML document: channel noLog flags, node extras, handler
 * keys folded into node metadata, and edge `when` into edge metadata. The extended value is read
 * and validated once more before being returned.
 */
#include "engine/graph_source.h"

#include <utility>

#include "dsl/compile.h"
#include "dsl/yaml_reader.h"
#include "graph/validate.h"
#include "json/reader.h"

namespace keldrun::engine {

namespace {

// Joins every message with "; ": errors "x" and "y" give "graph structural validation failed: x;
// y".
std::string structural_message(const std::vector<graph::ValidationError>& errors) {
  std::string out = "graph structural validation failed: ";
  for (size_t i = 0; i < errors.size(); ++i) {
    if (i > 0) out += "; ";
    out += errors[i].message;
  }
  return out;
}

// Copied onto each compiled node exactly as written in the YAML.
constexpr std::string_view kNodeExtras[] = {"retryPolicy", "fanOut", "mapSubgraph", "inputMapping",
                                            "outputMapping"};
// Moved into the node's metadata, where metadata_handler looks for them.
constexpr std::string_view kHandlerKeys[] = {"component", "prebuilt", "agent"};

}  // namespace

std::expected<GraphSource, std::string> graph_from_value(const json::Value& value) {
  auto def = graph::graph_definition_from_value(value);
  if (!def) return std::unexpected("invalid graph JSON: " + def.error().message);
  if (auto errors = graph::validate_graph(*def); !errors.empty()) {
    return std::unexpected(structural_message(errors));
  }
  // The raw value is kept next to the definition for edge_metadata.
  return GraphSource{std::move(*def), value};
}

std::expected<json::Value, std::string> compile_graph_yaml_keeping_metadata(std::string_view yaml) {
  // The compiler proper decides whether the text is a graph at all, with its own messages.
  auto compiled = dsl::compile_graph_yaml(yaml);
  if (!compiled) return std::unexpected(compiled.error().to_string());
  // Read a second time as a plain document so fields can be copied from it onto the compiler's
  // output.
  auto document = dsl::read_yaml(yaml);
  if (!document) return std::unexpected("failed to parse graph YAML: " + document.error().message);
  auto parsed = json::parse(graph::to_json(*compiled));
  if (!parsed) return std::unexpected("invalid graph JSON: " + parsed.error().message);
  json::Value out = std::move(*parsed);
  json::Object& root = out.object_mut();

  if (const json::Value* channels = document->find("channels"); channels && channels->is_object()) {
    json::Value* declared = root.find_mut("channels");
    for (const json::Member& m : channels->as_object()) {
      const json::Value* no_log = m.value.find("noLog");
      json::Value* channel = declared ? declared->object_mut().find_mut(m.name()) : nullptr;
      // Only channels present both in the YAML and in the compiled output get the flag.
      if (no_log && channel) channel->object_mut().insert_or_assign("noLog", *no_log);
    }
  }
  if (const json::Value* nodes = document->find("nodes"); nodes && nodes->is_array()) {
    json::Array& out_nodes = root.find_mut("nodes")->array_mut();
    // YAML nodes and compiled nodes are paired by position, stopping at the shorter list.
    for (size_t i = 0; i < nodes->size() && i < out_nodes.size(); ++i) {
      const json::Value& node = nodes->at_index(i);
      if (!node.is_object()) continue;
      json::Object& target = out_nodes[i].object_mut();
      for (std::string_view key : kNodeExtras) {
        if (const json::Value* v = node.find(key)) target.insert_or_assign(key, *v);
      }
      json::Object metadata;
      if (const json::Value* m = node.find("metadata"); m && m->is_object())
        metadata = m->as_object();
      for (std::string_view key : kHandlerKeys) {
        // A handler key written on the node replaces the same key inside its own metadata;
        // metadata stays unwritten when it ends up empty.
        if (const json::Value* v = node.find(key)) metadata.insert_or_assign(key, *v);
      }
      if (!metadata.empty()) target.insert_or_assign("metadata", json::Value(std::move(metadata)));
    }
  }
  if (const json::Value* edges = document->find("edges"); edges && edges->is_array()) {
    json::Array& out_edges = root.find_mut("edges")->array_mut();
    for (size_t i = 0; i < edges->size() && i < out_edges.size(); ++i) {
      const json::Value& edge = edges->at_index(i);
      if (!edge.is_object()) continue;
      json::Object metadata;
      if (const json::Value* m = edge.find("metadata"); m && m->is_object())
        metadata = m->as_object();
      // An edge's own `when` replaces any `when` inside its metadata.
      if (const json::Value* when = edge.find("when")) metadata.insert_or_assign("when", *when);
      if (!metadata.empty()) {
        out_edges[i].object_mut().insert_or_assign("metadata", json::Value(std::move(metadata)));
      }
    }
  }
  // What was carried over must still read and validate as a definition.
  auto checked = graph_from_value(out);
  if (!checked) return std::unexpected(checked.error());
  return out;
}

const json::Value& edge_metadata(const json::Value& raw, size_t edge_index) {
  const json::Value& edges = raw["edges"];
  // A missing edge list or an index past its end gives the shared null value, so the caller's
  // ["when"] lookup can still be made.
  if (!edges.is_array() || edge_index >= edges.size()) return json::Value::null_ref();
  return edges.at_index(edge_index)["metadata"];
}

}  // namespace keldrun::engine
