/*
 * Assembles a runtime GraphContext from a validated graph before any run starts. Every node the
 * runtime calls gets a handler: the caller's, or one built from the first handler key found in its
 * metadata, each wrapped so a stopped run ends at its next node. Conditions come from the caller
 * first, then from named predicates, then from `when` predicates in conditional edges' metadata;
 * each predicate becomes a one-branch conditionalRouter that is run synchronously whenever the
 * condition is asked. Every error comes back as text naming the node, edge or condition at fault.
 */
#include "engine/graph_build.h"

#include <memory>
#include <set>
#include <utility>

#include "components/registry.h"
#include "runtime/node_registry.h"

namespace keldrun::engine {

namespace {

std::string quoted(std::string_view s) { return "'" + std::string(s) + "'"; }

std::expected<runtime::SharedNodeHandler, std::string> component_handler(
    const graph::NodeDefinition& node, const json::Value& spec, const AgentEnvironment&) {
  // The spec must look like {"kind": "<name>", "params": ...}; `params` goes to the registry as it
  // stands.
  auto kind = spec["kind"].get_string();
  if (!kind) {
    return std::unexpected("node " + quoted(node.id) +
                           ": `component` needs a string `kind` (and optional `params`)");
  }
  auto handler = components::ComponentRegistry::build_handler(*kind, spec["params"]);
  if (!handler) {
    return std::unexpected("node " + quoted(node.id) + ": component " + quoted(*kind) + ": " +
                           handler.error().message());
  }
  return std::move(*handler);
}

// Every node starts by looking whether the run's caller gave up, so that a run stops at its
// next node however long it still had to go.
runtime::SharedNodeHandler stoppable(runtime::SharedNodeHandler inner) {
  // Wraps caller-given and metadata-built handlers alike, so both stop the same way.
  return runtime::make_handler([inner = std::move(inner)](graph::GraphState state) {
    if (RunControl* control = current_run(); control && control->stopped()) throw RunStopped{};
    return (*inner)(std::move(state));
  });
}

// Nodes whose handler the runtime calls: handler-type nodes and fan-out targets.
std::set<std::string, std::less<>> nodes_needing_handlers(const graph::GraphDefinition& def) {
  // Fan-out targets count whatever their own type is; the set keeps a node that is both a
  // handler-type node and a target only once.
  std::set<std::string, std::less<>> out;
  for (const graph::NodeDefinition& node : def.nodes) {
    if (node.type == graph::NodeType::Action || node.type == graph::NodeType::Agent ||
        node.type == graph::NodeType::Tool) {
      out.insert(node.id);
    }
    if (node.fan_out)
      out.insert(node.fan_out->parallel_to.begin(), node.fan_out->parallel_to.end());
  }
  return out;
}

}  // namespace

const std::vector<HandlerSource>& handler_sources() {
  // Tried in this order: a node whose metadata names both a component and an agent gets the
  // component.
  static const std::vector<HandlerSource> sources = {
      {"component", component_handler},
      {"agent", agent_handler},
      {"prebuilt", prebuilt_handler},
  };
  return sources;
}

std::expected<std::optional<runtime::SharedNodeHandler>, std::string> metadata_handler(
    const graph::NodeDefinition& node, const AgentEnvironment& env) {
  // No metadata, or metadata that is not an object, counts as naming no handler; a build failure
  // is passed on as an error, not as nullopt.
  if (!node.metadata || !node.metadata->is_object()) return std::nullopt;
  for (const HandlerSource& source : handler_sources()) {
    if (const json::Value* spec = node.metadata->find(source.key)) {
      auto handler = source.build(node, *spec, env);
      if (!handler) return std::unexpected(handler.error());
      return std::optional<runtime::SharedNodeHandler>(std::move(*handler));
    }
  }
  return std::nullopt;
}

std::expected<runtime::EdgeCondition, std::string> declarative_condition(const json::Value& when) {
  // The router component decides; the condition holds when it picks the one branch.
  json::Object branch{{"route", json::Value("match")}, {"when", when}};
  // One branch named "match" with the predicate, an empty default route, and the choice written to
  // the "route" key; a state the predicate does not match gets the default "" and so reads as
  // false.
  json::Value params(json::Object{{"into", json::Value("route")},
                                  {"defaultRoute", json::Value("")},
                                  {"branches", json::Value(json::Array{json::Value(branch)})}});
  auto handler = components::ComponentRegistry::build_handler("conditionalRouter", params);
  if (!handler) return std::unexpected(handler.error().message());
  runtime::SharedNodeHandler router = std::move(*handler);
  return runtime::EdgeCondition([router](const graph::GraphState& state) {
    // The router runs to completion on each evaluation, blocking the thread asking the condition.
    async::Task<runtime::NodeOutput> task = (*router)(state);
    runtime::NodeOutput out = async::sync_wait(std::move(task));
    const json::Value* route = out.update_.find("route");
    return route && route->as_string() == "match";
  });
}

std::expected<runtime::GraphContext, std::string> build_context(const GraphSource& source,
                                                                Handlers handlers,
                                                                runtime::Conditions conditions,
                                                                const json::Object& predicates,
                                                                const AgentEnvironment& env) {
  const graph::GraphDefinition& def = source.definition;
  // Checked first, so a handler for an unknown node fails the build even when nothing else is
  // wrong.
  for (const auto& [id, handler] : handlers) {
    if (!def.find_node(id)) {
      return std::unexpected("nodes: " + quoted(id) + " is not a node of graph " + quoted(def.id));
    }
  }
  auto registry = std::make_shared<runtime::InMemoryNodeRegistry>();
  for (const std::string& id : nodes_needing_handlers(def)) {
    // A caller-given handler wins; the node's metadata is then not read, and errors in it go
    // unnoticed.
    if (auto given = handlers.find(id); given != handlers.end()) {
      registry->register_handler(id, stoppable(given->second));
      continue;
    }
    const graph::NodeDefinition* node = def.find_node(id);
    // An id with no node definition gets an expected holding an empty optional, and is reported
    // below as having no handler.
    auto built = node ? metadata_handler(*node, env)
                      : std::expected<std::optional<runtime::SharedNodeHandler>, std::string>();
    if (!built) return std::unexpected(built.error());
    if (!*built) {
      return std::unexpected("node " + quoted(id) +
                             " has no handler: pass one in nodes= or name a component, prebuilt "
                             "or agent in its metadata");
    }
    registry->register_handler(id, stoppable(std::move(**built)));
  }

  for (const json::Member& m : predicates) {
    // Named predicates only fill names the caller did not give.
    if (conditions.contains(m.name())) continue;
    auto condition = declarative_condition(m.value);
    if (!condition)
      return std::unexpected("condition " + quoted(m.name()) + ": " + condition.error());
    conditions.emplace(std::string(m.name()), std::move(*condition));
  }
  std::map<std::string, json::Value, std::less<>> from_edges;
  for (size_t i = 0; i < def.edges.size(); ++i) {
    const graph::EdgeDefinition& edge = def.edges[i];
    if (edge.type != graph::EdgeType::Conditional || !edge.condition) continue;
    // Edge metadata is read from the raw source by the edge's index, so the raw edges must line up
    // with the definition's.
    const json::Value& when = edge_metadata(source.raw, i)["when"];
    // A condition given by the caller or a named predicate wins over any edge `when`; a condition
    // built from an edge is not skipped, so the next edge naming it is checked against it.
    if (conditions.contains(*edge.condition) && !from_edges.contains(*edge.condition)) continue;
    if (when.is_null()) {
      // An edge without `when` may reuse a condition given elsewhere, including one built from
      // another edge's `when`.
      if (conditions.contains(*edge.condition)) continue;
      return std::unexpected("condition " + quoted(*edge.condition) + " of edge " +
                             quoted(edge.id) +
                             " is not given: pass it in conditions= or write a `when` predicate "
                             "in the edge's metadata");
    }
    // Edges sharing a condition name must carry equal predicates: e1 and e2 both naming "ok" with
    // the same `when` build one condition, while different predicates fail the build.
    if (auto seen = from_edges.find(*edge.condition); seen != from_edges.end()) {
      if (!(seen->second == when)) {
        return std::unexpected("condition " + quoted(*edge.condition) +
                               " has different `when` predicates on different edges");
      }
      continue;
    }
    auto condition = declarative_condition(when);
    if (!condition) {
      return std::unexpected("edge " + quoted(edge.id) + ": condition " + quoted(*edge.condition) +
                             ": " + condition.error());
    }
    conditions.emplace(*edge.condition, std::move(*condition));
    from_edges.emplace(*edge.condition, when);
  }
  return runtime::GraphContext(def, std::move(registry),
                               std::make_shared<const runtime::Conditions>(std::move(conditions)));
}

}  // namespace keldrun::engine
