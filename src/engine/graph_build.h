// Putting a graph together for the runtime: every node gets its handler (given by the caller,
// or built from the node's metadata), every conditional edge its condition (given by the
// caller, or a declarative predicate), before any run starts.
#pragma once

#include <expected>
#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "engine/agent_source.h"
#include "engine/graph_source.h"
#include "json/value.h"
#include "runtime/graph_runtime.h"
#include "runtime/handler.h"

namespace keldrun::engine {

using Handlers = std::map<std::string, runtime::SharedNodeHandler, std::less<>>;

// One kind of handler a node's metadata can name: {"component": ...}, {"prebuilt": ...},
// {"agent": ...}. `build` gets the node, the value under `key` and what agents are built with.
struct HandlerSource {
  std::string_view key;
  std::function<std::expected<runtime::SharedNodeHandler, std::string>(
      const graph::NodeDefinition& node, const json::Value& spec, const AgentEnvironment& env)>
      build;
};

// The sources this build of the engine offers, in the order they are tried.
const std::vector<HandlerSource>& handler_sources();

// The handler the node's metadata names; nullopt when it names none.
std::expected<std::optional<runtime::SharedNodeHandler>, std::string> metadata_handler(
    const graph::NodeDefinition& node, const AgentEnvironment& env);

// A condition holding when `when` ({"field", "op", "value"}, the conditionalRouter's predicate
// form) matches the run's channels.
std::expected<runtime::EdgeCondition, std::string> declarative_condition(const json::Value& when);

// The graph's context with its own handler registry and conditions. `handlers` and
// `conditions` come first; `predicates` (condition name to `when` predicate) and the edges'
// metadata {"when": ...} give declarative conditions.
std::expected<runtime::GraphContext, std::string> build_context(const GraphSource& source,
                                                                Handlers handlers,
                                                                runtime::Conditions conditions,
                                                                const json::Object& predicates,
                                                                const AgentEnvironment& env);

}  // namespace keldrun::engine
