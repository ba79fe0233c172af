/*
 * Turns a node's "agent" or "prebuilt" metadata into a runtime node handler. Both entry points
 * check the spec into an AgentSettings, then pass it to build, which picks the provider and model
 * through the model policy, wires a gateway and a reason-act agent, and wraps the agent node
 * handler so that a stopped run throws RunStopped. The current run's control sits in a
 * thread-local pointer set by RunScope. Stream callbacks and the stop check read it each time they
 * run, not when the graph is built, so one handler serves whichever run the calling thread drives.
 */
#include "engine/agent_source.h"

#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "agents/agent_node.h"
#include "agents/react_agent.h"
#include "agents/todos.h"
#include "components/prebuilt.h"
#include "json/writer.h"
#include "llm/model_policy.h"

namespace keldrun::engine {

namespace {

// Null outside any RunScope; each scope saves the old value and puts it back, so scopes nest.
thread_local RunControl* current_control = nullptr;

constexpr std::string_view kPlanningTool = "writeTodos";

// For node id "plan" and source "agent" this gives "node 'plan': agent: `model` must be a string".
std::string node_error(const graph::NodeDefinition& node, std::string_view source,
                       std::string_view what) {
  return "node '" + node.id + "': " + std::string(source) + ": " + std::string(what);
}

// Filled from the spec and then consumed by build, which moves the strings and the registry out of
// it, so each object is used once.
struct AgentSettings {
  std::string name;
  std::string description;
  std::optional<std::string> system_prompt;
  llm::ModelTier tier = llm::ModelTier::Balanced;
  std::optional<llm::LlmProvider> provider;
  std::optional<std::string> model;
  std::shared_ptr<const agents::InMemoryToolRegistry> tools;
  std::string output_channel;
  bool suspend_for_approval = false;
  std::optional<std::string> todos_channel;
  std::optional<uint32_t> max_turns;
  bool stream = false;
};

// The provider and model are fixed here, once per graph build, from the providers the environment
// offers and the spec's tier, provider and model. When env.adapters is empty or returns nullptr,
// the scripted model for the chosen provider is registered instead, so the gateway always has an
// adapter for choice.provider.
runtime::SharedNodeHandler build(const graph::NodeDefinition& node, AgentSettings settings,
                                 const AgentEnvironment& env) {
  const llm::ModelPolicy policy;
  const std::vector<llm::LlmProvider> available = policy.available_from_env();
  const llm::ModelChoice choice =
      policy.resolve(settings.tier, available, settings.provider, settings.model);
  auto gateway = std::make_shared<llm::DefaultLlmGateway>();
  std::unique_ptr<llm::LlmProviderAdapter> adapter =
      env.adapters ? env.adapters(choice.provider, choice.model) : nullptr;
  gateway->register_adapter(adapter ? std::move(adapter) : sdk::scripted_model(choice.provider));

  agents::ReActAgent agent(std::move(settings.name), std::move(settings.description),
                           std::move(gateway));
  agent.model = choice.model;
  agent.provider = choice.provider;
  agent.system_prompt = std::move(settings.system_prompt);
  if (settings.max_turns) agent.max_turns = *settings.max_turns;
  // The sink captures only the node id. current_control is read for each delta, so text goes to
  // the listener of whatever run the calling thread drives, and is dropped when there is no run or
  // no listener.
  if (settings.stream) {
    agent.stream_sink = std::make_shared<const agents::StreamSink>(
        [node_id = node.id](std::string_view label, uint32_t turn, std::string_view delta) {
          if (current_control && current_control->deltas) {
            (*current_control->deltas)(node_id, turn, label, delta);
          }
        });
  }
  // The finished agent is shared as const, so one instance backs every invocation of the returned
  // handler.
  auto shared =
      std::make_shared<const agents::ReActAgent>(std::move(agent).with_tools(settings.tools));
  runtime::SharedNodeHandler inner =
      agents::agent_node_handler(shared, std::move(settings.output_channel),
                                 settings.suspend_for_approval, std::move(settings.todos_channel));
  // An agent whose model call was cut short because the caller gave up has no answer to
  // record: the run ends there instead of storing the interruption as the agent's error.
  return runtime::make_handler(
      [inner](graph::GraphState state) -> async::Task<runtime::NodeOutput> {
        runtime::NodeOutput out = co_await (*inner)(std::move(state));
        // The check runs only after the inner handler returns, so the output of an agent whose run
        // was stopped meanwhile is thrown away.
        if (RunControl* control = current_run(); control && control->stopped()) throw RunStopped{};
        co_return out;
      });
}

// A missing or null key gives an empty list, so "tools: null" means no tools. A single non-string
// element fails the whole list. Duplicates are kept.
std::expected<std::vector<std::string>, std::string> names_of(const json::Value& spec,
                                                              std::string_view key) {
  const json::Value* list = spec.find(key);
  std::vector<std::string> out;
  if (!list || list->is_null()) return out;
  if (!list->is_array())
    return std::unexpected("`" + std::string(key) + "` must be a list of names");
  for (const json::Value& v : list->as_array()) {
    if (!v.is_string())
      return std::unexpected("`" + std::string(key) + "` must be a list of names");
    out.emplace_back(v.as_string());
  }
  return out;
}

// Reads the model choice keys shared by both sources: "tier", "provider", "model".
std::optional<std::string> read_model(const json::Value& spec, AgentSettings& settings) {
  // Unlike the other keys, a null tier is not skipped: "tier: null" fails the string check. Keys
  // that are absent leave the settings as they were, which is how prebuilt_handler keeps its
  // catalogue tier.
  if (const json::Value* tier = spec.find("tier")) {
    auto parsed = tier->is_string() ? llm::model_tier_from(tier->as_string()) : std::nullopt;
    if (!parsed) return "`tier` must be \"frontier\", \"balanced\", \"fast\" or \"creative\"";
    settings.tier = *parsed;
  }
  if (const json::Value* provider = spec.find("provider"); provider && !provider->is_null()) {
    auto parsed = provider->is_string() ? llm::provider_from(provider->as_string()) : std::nullopt;
    if (!parsed) return "unknown provider " + json::to_string(*provider);
    settings.provider = *parsed;
  }
  if (const json::Value* model = spec.find("model"); model && !model->is_null()) {
    if (!model->is_string()) return std::string("`model` must be a string");
    settings.model = std::string(model->as_string());
  }
  // "stream" is also read here, so an object spec for a prebuilt agent can turn on streaming.
  if (const json::Value* stream = spec.find("stream"); stream && !stream->is_null()) {
    if (!stream->is_bool()) return std::string("`stream` must be true or false");
    settings.stream = stream->as_bool();
  }
  return std::nullopt;
}

// Returns error text only for a non-string value; when the key is missing or null, `out` is left
// untouched.
std::optional<std::string> optional_text(const json::Value& spec, std::string_view key,
                                         std::optional<std::string>& out) {
  const json::Value* v = spec.find(key);
  if (!v || v->is_null()) return std::nullopt;
  if (!v->is_string()) return "`" + std::string(key) + "` must be a string";
  out = std::string(v->as_string());
  return std::nullopt;
}

}  // namespace

// Scopes on one thread must end in reverse order, or the destructor puts back a pointer that is
// out of date.
RunScope::RunScope(RunControl* control) : previous_(current_control) { current_control = control; }

RunScope::~RunScope() { current_control = previous_; }

RunControl* current_run() noexcept { return current_control; }

std::expected<runtime::SharedNodeHandler, std::string> agent_handler(
    const graph::NodeDefinition& node, const json::Value& spec, const AgentEnvironment& env) {
  auto fail = [&](std::string_view what) {
    return std::unexpected(node_error(node, "agent", what));
  };
  if (!spec.is_object()) return fail("expected an object of agent settings");
  AgentSettings settings;
  // These defaults are set before the spec is read, so "outputChannel" can replace the node id.
  settings.name = node.id;
  settings.description = node.label;
  settings.output_channel = node.id;
  if (auto error = read_model(spec, settings)) return fail(*error);
  if (auto error = optional_text(spec, "systemPrompt", settings.system_prompt)) return fail(*error);
  std::optional<std::string> output;
  if (auto error = optional_text(spec, "outputChannel", output)) return fail(*error);
  if (output) settings.output_channel = *output;
  if (auto error = optional_text(spec, "todosChannel", settings.todos_channel)) return fail(*error);
  // 0, 4294967296 (UINT32_MAX + 1) and anything get_u64 yields nothing for are refused; 10 is
  // kept.
  if (const json::Value* turns = spec.find("maxTurns"); turns && !turns->is_null()) {
    auto n = turns->get_u64();
    if (!n || *n == 0 || *n > UINT32_MAX) return fail("`maxTurns` must be a positive integer");
    settings.max_turns = static_cast<uint32_t>(*n);
  }
  auto tools = names_of(spec, "tools");
  if (!tools) return fail(tools.error());
  auto gated = names_of(spec, "requireApproval");
  if (!gated) return fail(gated.error());

  // Tools are registered in the order of the "tools" list, and the first unknown name fails the
  // whole node.
  auto registry = std::make_shared<agents::InMemoryToolRegistry>();
  for (const std::string& name : *tools) {
    agents::RegisteredTool tool;
    if (name == kPlanningTool) {
      tool = agents::write_todos_tool();
    } else if (auto given = env.tools.find(name); given != env.tools.end()) {
      tool = given->second;
    } else {
      return fail("tool '" + name +
                  "' is not known: give it in tools= (or use the planning tool \"" +
                  std::string(kPlanningTool) + "\")");
    }
    // With tools [search, writeTodos] and requireApproval [search], only search gets
    // requires_approval set.
    for (const std::string& g : *gated) tool.definition.requires_approval |= g == name;
    registry->register_tool(std::move(tool.definition), std::move(tool.handler));
  }
  // This runs after every tool is registered, so a gated name that is missing from "tools" is
  // caught here.
  for (const std::string& g : *gated) {
    if (!registry->resolve(g))
      return fail("`requireApproval` names '" + g + "', which is not in `tools`");
  }
  // Defaults to true when any tool is gated; an explicit "suspendForApproval" then overrides it
  // either way.
  settings.suspend_for_approval = !gated->empty();
  if (const json::Value* suspend = spec.find("suspendForApproval");
      suspend && !suspend->is_null()) {
    if (!suspend->is_bool()) return fail("`suspendForApproval` must be true or false");
    settings.suspend_for_approval = suspend->as_bool();
  }
  settings.tools = std::move(registry);
  return build(node, std::move(settings), env);
}

std::expected<runtime::SharedNodeHandler, std::string> prebuilt_handler(
    const graph::NodeDefinition& node, const json::Value& spec, const AgentEnvironment& env) {
  auto fail = [&](std::string_view what) {
    return std::unexpected(node_error(node, "prebuilt", what));
  };
  // The spec is either the name itself or an object holding "name"; anything other than a string
  // name is refused.
  const json::Value& name = spec.is_object() ? spec["name"] : spec;
  if (!name.is_string()) return fail("expected an agent name, or an object with a `name`");
  std::optional<components::PrebuiltAgent> agent = components::prebuilt(name.as_string());
  if (!agent) return fail("unknown prebuilt agent '" + std::string(name.as_string()) + "'");
  AgentSettings settings;
  // The catalogue tier is set before read_model, so the spec's tier, provider, model and stream
  // can override it. Name, prompt, tools, output channel and approval are set afterwards and
  // always come from the catalogue.
  settings.tier = agent->tier;
  if (spec.is_object()) {
    if (auto error = read_model(spec, settings)) return fail(*error);
  }
  settings.name = agent->name;
  settings.description = agent->description;
  settings.system_prompt = agent->system_prompt;
  settings.tools = sdk::prebuilt_tools(*agent);
  settings.output_channel = agent->output_channel;
  settings.suspend_for_approval = agent->suspend_for_approval;
  return build(node, std::move(settings), env);
}

}  // namespace keldrun::engine
