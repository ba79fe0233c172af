// Structural validation of graph definitions: problems that make a graph unrunnable or
// ambiguous. Never fails as an operation; a sound graph gives an empty list.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "graph/definition.h"

namespace keldrun::graph {

enum class ValidationErrorCode {
  DuplicateNodeId,
  DuplicateEdgeId,
  MissingEntryNode,
  InvalidEdgeReference,
  CycleDetected,
  InvalidConditionFormat,
  MultipleErrorEdges,
};

// "DUPLICATE_NODE_ID", ...
std::string_view to_string(ValidationErrorCode code) noexcept;

struct ValidationError {
  ValidationErrorCode code;
  std::string message;
  std::vector<std::string> path;
  bool operator==(const ValidationError&) const = default;
};

std::vector<ValidationError> validate_graph(const GraphDefinition& def);

// [{"code","message","path"}, ...] compact, in the order given.
std::string to_json(const std::vector<ValidationError>& errors);

}  // namespace keldrun::graph
