/*
 * Collects every structural problem of a graph definition into a list instead of stopping at the
 * first. Node ids are gathered first, so one pass over the edges can check their endpoints against
 * them, find duplicate edge ids and find conditional edges with no condition. Error edges are then
 * counted per source, and the entry node is checked last. Messages quote ids in single quotes, and
 * each error's path holds the one id it concerns.
 */
#include "graph/validate.h"

#include <unordered_map>
#include <unordered_set>

#include "json/writer.h"
#include "text/whitespace.h"

namespace keldrun::graph {

std::string_view to_string(ValidationErrorCode code) noexcept {
  switch (code) {
    case ValidationErrorCode::DuplicateNodeId:
      return "DUPLICATE_NODE_ID";
    case ValidationErrorCode::DuplicateEdgeId:
      return "DUPLICATE_EDGE_ID";
    case ValidationErrorCode::MissingEntryNode:
      return "MISSING_ENTRY_NODE";
    case ValidationErrorCode::InvalidEdgeReference:
      return "INVALID_EDGE_REFERENCE";
    case ValidationErrorCode::CycleDetected:
      return "CYCLE_DETECTED";
    case ValidationErrorCode::InvalidConditionFormat:
      return "INVALID_CONDITION_FORMAT";
    case ValidationErrorCode::MultipleErrorEdges:
      return "MULTIPLE_ERROR_EDGES";
  }
  // Reached only for a value outside the listed enumerators, which gets an empty code text.
  return "";
}

namespace {

ValidationError make(ValidationErrorCode code, std::string message, std::string_view path) {
  return ValidationError{code, std::move(message), {std::string(path)}};
}

std::string quoted(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 2);
  out += '\'';
  out += s;
  out += '\'';
  return out;
}

}  // namespace

std::vector<ValidationError> validate_graph(const GraphDefinition& def) {
  std::vector<ValidationError> errors;
  // Holds views into def's strings, so def must outlive the sets. Each extra occurrence of an id
  // is reported: three nodes with id 'a' give two errors.
  std::unordered_set<std::string_view> nodes;
  for (const NodeDefinition& n : def.nodes) {
    if (!nodes.insert(n.id).second) {
      errors.push_back(make(ValidationErrorCode::DuplicateNodeId,
                            "Duplicate node id " + quoted(n.id) + ".", n.id));
    }
  }
  std::unordered_set<std::string_view> edges;
  for (const EdgeDefinition& e : def.edges) {
    if (!edges.insert(e.id).second) {
      errors.push_back(make(ValidationErrorCode::DuplicateEdgeId,
                            "Duplicate edge id " + quoted(e.id) + ".", e.id));
    }
    // Checks both ends, so an edge whose from and to are both unknown produces two errors.
    for (const NodeId* end : {&e.from, &e.to}) {
      if (!nodes.contains(*end)) {
        errors.push_back(make(ValidationErrorCode::InvalidEdgeReference,
                              "Edge " + quoted(e.id) + " references unknown node " + quoted(*end) + ".",
                              e.id));
      }
    }
    // A condition made only of whitespace counts as missing, so "  " fails like an absent one; the
    // condition's content is not checked further.
    if (e.type == EdgeType::Conditional && (!e.condition || text::trim(*e.condition).empty())) {
      errors.push_back(make(ValidationErrorCode::InvalidConditionFormat,
                            "Conditional edge " + quoted(e.id) +
                                " requires a non-empty named condition.",
                            e.id));
    }
  }
  // Sources with several error edges, reported in order of their first error edge.
  // The index of each source in the list keeps a graph with many error edges linear.
  std::vector<std::pair<std::string_view, size_t>> error_edges;
  std::unordered_map<std::string_view, size_t> error_edge_index;
  for (const EdgeDefinition& e : def.edges) {
    if (e.type != EdgeType::Error) continue;
    // try_emplace records a source's position in the list only the first time it is seen; later
    // error edges from that source bump the count there. Error edges from a, b, a give
    // [(a,2),(b,1)] and one error, for a.
    auto [it, inserted] = error_edge_index.try_emplace(e.from, error_edges.size());
    if (inserted) {
      error_edges.emplace_back(e.from, 1);
    } else {
      ++error_edges[it->second].second;
    }
  }
  for (const auto& [from, count] : error_edges) {
    if (count > 1) {
      errors.push_back(make(ValidationErrorCode::MultipleErrorEdges,
                            "Node " + quoted(from) + " has " + std::to_string(count) +
                                " outgoing error edges; at most one is allowed.",
                            from));
    }
  }
  // Comes after all edge checks, so when present this error is always last in the list.
  if (!nodes.contains(def.entry_node_id)) {
    errors.push_back(make(ValidationErrorCode::MissingEntryNode,
                          "Entry node " + quoted(def.entry_node_id) + " is not declared in the graph.",
                          def.entry_node_id));
  }
  return errors;
}

// Keeps the list's order; each path is written as an array, even though validate_graph puts a
// single id in it.
std::string to_json(const std::vector<ValidationError>& errors) {
  std::string out;
  json::Writer w(out);
  w.begin_array();
  for (const ValidationError& e : errors) {
    w.begin_object().field("code", to_string(e.code)).field("message", e.message);
    w.key("path").begin_array();
    for (const std::string& p : e.path) w.string(p);
    w.end_array().end_object();
  }
  w.end_array();
  return out;
}

}  // namespace keldrun::graph
