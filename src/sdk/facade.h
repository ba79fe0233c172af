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

}  // namespace keldrun::sdk
