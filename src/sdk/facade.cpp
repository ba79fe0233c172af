#include "sdk/facade.h"

#include "graph/definition.h"
#include "graph/validate.h"

namespace keldrun::sdk {

std::string engine_version() { return "1.4.0"; }

FacadeResult validate_graph_json(std::string_view definition_json) {
  auto def = graph::parse_graph_definition(definition_json);
  if (!def) return std::unexpected("invalid graph JSON: " + def.error().message);
  return graph::to_json(graph::validate_graph(*def));
}

}  // namespace keldrun::sdk
