// The graph-file compiler: YAML text to a validated graph definition, or the first stage that
// failed and why.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "dsl/validate.h"
#include "graph/definition.h"
#include "graph/validate.h"

namespace keldrun::dsl {

// The source name every compiled location carries.
inline constexpr std::string_view kSourceName = "graph.yaml";

struct DslError {
  enum class Kind { Parse, Validation, Structural };
  Kind kind = Kind::Parse;
  std::string parse_message;                      // Parse: the YAML reader's message
  std::vector<Diagnostic> diagnostics;            // Validation: the error diagnostics, in order
  std::vector<graph::ValidationError> structural;  // Structural: the definition's errors, in order

  // "failed to parse graph YAML: {}", "graph DSL validation failed: {}" (diagnostics joined by
  // "; ") or "graph structural validation failed: {}" (error messages joined by "; ").
  std::string to_string() const;
};

// Read, walk, validate the tree (warnings are dropped), transform, validate the definition.
std::expected<graph::GraphDefinition, DslError> compile_graph_yaml(std::string_view yaml);

// The compiled definition as compact JSON, or the error's display text.
std::expected<std::string, std::string> compile_graph_yaml_json(std::string_view yaml);

}  // namespace keldrun::dsl
