// Running one component once, outside any graph.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "json/value.h"
#include "runtime/handler.h"

namespace keldrun::sdk {

// Builds the component `kind` from `params_json` (any JSON value), calls it once on a run state
// whose channels are `channels_json` (a JSON object) and returns the compact JSON object of the
// update it produced. Errors, checked in this order: "invalid params JSON: {}", "invalid
// channels JSON: {}", "channels must be a JSON object", "component '{kind}': {build error}",
// "component '{kind}' failed: {handler error}".
std::expected<std::string, std::string> run_component(std::string_view kind,
                                                      std::string_view params_json,
                                                      std::string_view channels_json);

// The second half of run_component, for a handler already built: calls it once on the synthetic
// state {runId "run-component", graphId and currentNodeId "component", running, version 0,
// createdAt and updatedAt "0"} over `channels`, waits for it and writes its update.
std::expected<std::string, std::string> run_built_component(std::string_view kind,
                                                            const runtime::NodeHandler& handler,
                                                            json::Object channels);

}  // namespace keldrun::sdk
