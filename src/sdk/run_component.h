// Running one component once, outside any graph.
#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace keldrun::sdk {

// Builds the component `kind` from `params_json` (any JSON value), calls it once on a run state
// whose channels are `channels_json` (a JSON object) and returns the compact JSON object of the
// update it produced. Errors, checked in this order: "invalid params JSON: {}", "invalid
// channels JSON: {}", "channels must be a JSON object", "component '{kind}': {build error}",
// "component '{kind}' failed: {handler error}".
std::expected<std::string, std::string> run_component(std::string_view kind,
                                                      std::string_view params_json,
                                                      std::string_view channels_json);

}  // namespace keldrun::sdk
