// Turning a syntax tree into a graph definition.
#pragma once

#include "dsl/ast.h"
#include "graph/definition.h"

namespace keldrun::dsl {

// Never fails. Nodes carry a subgraph id (the reference's name; its version is not kept) and
// nothing else optional; channels are never marked no-log; the definition has no metadata.
graph::GraphDefinition transform_graph(const GraphAst& ast);

}  // namespace keldrun::dsl
