/*
 * Module-level operations that each parse or gather what they need, delegate to the graph, DSL,
 * model and component layers, and hand back JSON text or an error message.
 */
#include "sdk/facade.h"

#include "components/prebuilt.h"
#include "components/registry.h"
#include "dsl/compile.h"
#include "graph/definition.h"
#include "graph/validate.h"
#include "json/writer.h"
#include "llm/llm_facade.h"

namespace keldrun::sdk {

std::string engine_version() { return "1.4.0"; }

FacadeResult validate_graph_json(std::string_view definition_json) {
  auto def = graph::parse_graph_definition(definition_json);
  if (!def) return std::unexpected("invalid graph JSON: " + def.error().message);
  // Only unparseable JSON is an error; validation's result, whatever it finds, is serialized as
  // the success value.
  return graph::to_json(graph::validate_graph(*def));
}

FacadeResult compile_graph_yaml(std::string_view yaml) { return dsl::compile_graph_yaml_json(yaml); }

FacadeResult resolve_model(std::string_view tier, std::optional<std::string_view> available_json,
                           std::optional<std::string_view> override_json) {
  return llm::resolve_model_json(tier, available_json, override_json);
}

std::string available_providers() { return llm::available_providers_json(); }

std::string list_components() {
  // Only kinds that actually build are listed; with every kind built this is the full table.
  std::string out;
  json::Writer w(out);
  w.begin_array();
  // Each buildable kind is written as one JSON string, giving a flat array of names.
  for (std::string_view kind : components::buildable_kinds()) w.string(kind);
  w.end_array();
  return out;
}

std::string list_prebuilt() { return components::list_prebuilt_json(); }

}  // namespace keldrun::sdk
