// The operations behind the module functions: plain texts in, a JSON text (or a version) or an
// error message out. Each call builds what it needs and drops it before returning.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace keldrun::sdk {

using FacadeResult = std::expected<std::string, std::string>;

std::string engine_version();
FacadeResult validate_graph_json(std::string_view definition_json);
FacadeResult compile_graph_yaml(std::string_view yaml);
FacadeResult resolve_model(std::string_view tier, std::optional<std::string_view> available_json,
                           std::optional<std::string_view> override_json);
std::string available_providers();
std::string list_components();
std::string list_prebuilt();

}  // namespace keldrun::sdk
