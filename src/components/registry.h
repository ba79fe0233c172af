// The component catalogue: its fixed kind list and the dispatch from a kind name to its builder.
#pragma once

#include <span>
#include <string_view>
#include <vector>

#include "components/component.h"
#include "json/value.h"
#include "runtime/handler.h"

namespace keldrun::components {

// The 31 kinds of the catalogue, in their published order.
std::span<const std::string_view> component_kinds();

// The kinds of component_kinds() that have a builder, in the same order.
std::vector<std::string_view> buildable_kinds();

// Builds a configured component; an unknown kind (matched exactly) gives UnknownKind.
Result<ComponentFn> build_component(std::string_view kind, const json::Value& params);

// Turns kinds and parameters into node handlers. Stateless: the catalogue is fixed.
struct ComponentRegistry {
  // The component as a node handler: each call reads the run's channels and completes at once
  // with the component's update. Fails exactly as build_component does.
  static Result<runtime::SharedNodeHandler> build_handler(std::string_view kind,
                                                          const json::Value& params);
};

}  // namespace keldrun::components
