// Checks on the syntax tree that the structural validation of a definition cannot make: broken
// references with their source locations, empty conditions, subgraph nodes without a usable
// reference, and cycles in a graph without a recursion limit (a warning only).
#pragma once

#include <string>
#include <vector>

#include "dsl/ast.h"

namespace keldrun::dsl {

enum class Severity { Error, Warning };

struct Diagnostic {
  std::string message;
  Loc loc;
  Severity severity = Severity::Error;
  bool operator==(const Diagnostic&) const = default;
};

// "{message} ({loc})".
std::string to_string(const Diagnostic& d);

// Findings in this order: the entry node; per edge its references, then its condition;
// subgraph nodes in node order; the cycle warning last.
std::vector<Diagnostic> validate_graph_ast(const GraphAst& ast);

}  // namespace keldrun::dsl
