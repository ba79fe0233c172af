/*
 * Builds a runnable agent from a prebuilt entry and runs it through the ordinary graph runtime.
 * run_prebuilt_with looks up the entry, parses input and options, lets the model policy pick a
 * provider and model, registers the chosen adapter or the scripted one on a fresh gateway, gives
 * the agent its tools, makes it the only node of a two-channel graph and waits for the run.
 * run_prebuilt supplies the environment's adapters and wraps that call in an interrupt guard.
 */
#include "sdk/run_prebuilt.h"

#include <utility>
#include <vector>

#include "agents/agent_node.h"
#include "agents/react_agent.h"
#include "agents/todos.h"
#include "agents/tools.h"
#include "async/task.h"
#include "components/prebuilt.h"
#include "graph/definition.h"
#include "http/client.h"
#include "json/reader.h"
#include "json/writer.h"
#include "llm/adapter_table.h"
#include "llm/mock_adapter.h"
#include "llm/model_policy.h"
#include "llm/override.h"
#include "runtime/graph_runtime.h"

namespace keldrun::sdk {

namespace {

constexpr std::string_view kNodeId = "agent";
constexpr std::string_view kRunId = "run-prebuilt";

// Both channels hold JSON and replace on each write, and the lone agent node is also the entry.
graph::GraphDefinition one_node_graph(std::string_view name, const std::string& output_channel) {
  graph::GraphDefinition def;
  def.id = "prebuilt";
  def.version = "0.0.0";
  def.name = std::string(name);
  graph::ChannelDefinition channel;
  channel.type = "json";
  channel.reducer = graph::ChannelReducer::Replace;
  def.channels.emplace("input", channel);
  def.channels.emplace(output_channel, channel);
  graph::NodeDefinition node;
  node.id = std::string(kNodeId);
  node.type = graph::NodeType::Agent;
  node.label = std::string(kNodeId);
  def.nodes.push_back(std::move(node));
  def.entry_node_id = std::string(kNodeId);
  return def;
}

}  // namespace

std::unique_ptr<llm::LlmProviderAdapter> scripted_model(llm::LlmProvider provider) {
  llm::LlmResponse done;
  done.text = "FINAL: done";
  done.model = "mock";
  done.finish_reason = "end_turn";
  // The single scripted response carries the provider it answers for.
  done.provider = provider;
  return std::make_unique<llm::MockAdapter>(provider, std::vector<llm::LlmResponse>{done});
}

std::shared_ptr<const agents::InMemoryToolRegistry> prebuilt_tools(
    const components::PrebuiltAgent& agent) {
  auto registry = std::make_shared<agents::InMemoryToolRegistry>();
  for (const std::string& name : agent.tool_names) {
    // "writeTodos" gets the real planning tool; every other name gets a tool that only
    // acknowledges the call.
    if (name == "writeTodos") {
      agents::RegisteredTool plan = agents::write_todos_tool();
      registry->register_tool(std::move(plan.definition), std::move(plan.handler));
      continue;
    }
    agents::ToolDefinition def;
    def.name = name;
    def.description = "Tool '" + name + "'.";
    def.parameters = json::Value(json::Object{{"type", json::Value("object")}});
    // These tools need approval exactly when the agent suspends for approval, and the approval
    // request leaves out the tool's input.
    def.requires_approval = agent.suspend_for_approval;
    def.approval_includes_input = false;
    json::Value ack(json::Object{{"ok", json::Value(true)}, {"tool", json::Value(name)}});
    // The ack is captured by value and returned for every call, whatever the arguments, e.g.
    // {"ok":true,"tool":"search"} for a tool named search.
    registry->register_tool(std::move(def),
                            agents::sync_tool([ack](json::Value) -> agents::ToolResult { return ack; }));
  }
  return registry;
}

std::expected<std::string, std::string> run_prebuilt_with(
    std::string_view name, std::string_view input_json,
    std::optional<std::string_view> options_json, const AdapterSource& adapters) {
  std::optional<components::PrebuiltAgent> prebuilt = components::prebuilt(name);
  // Checks run in order: name, input JSON, then options, each returning its own message before
  // anything is built.
  if (!prebuilt) return std::unexpected("unknown prebuilt agent '" + std::string(name) + "'");
  auto input = json::parse(input_json);
  if (!input) return std::unexpected("invalid input JSON: " + input.error().message);
  llm::ModelOverride options;
  if (options_json) {
    auto parsed = llm::parse_override(*options_json);
    if (!parsed) return std::unexpected(std::move(parsed.error()));
    options = std::move(*parsed);
  }

  const llm::ModelPolicy policy;
  const std::vector<llm::LlmProvider> available = policy.available_from_env();
  // Resolution uses the prebuilt's tier, the providers the environment makes available, and any
  // provider or model from the options.
  const llm::ModelChoice choice =
      policy.resolve(prebuilt->tier, available, options.provider, options.model);

  auto gateway = std::make_shared<llm::DefaultLlmGateway>();
  std::unique_ptr<llm::LlmProviderAdapter> adapter = adapters(choice.provider, choice.model);
  // A null adapter from the source means the provider is not configured, so the scripted model
  // answers for the chosen provider instead.
  gateway->register_adapter(adapter ? std::move(adapter) : scripted_model(choice.provider));

  agents::ReActAgent agent(prebuilt->name, prebuilt->description, std::move(gateway));
  agent.model = choice.model;
  agent.provider = choice.provider;
  agent.system_prompt = prebuilt->system_prompt;
  auto shared_agent =
      std::make_shared<const agents::ReActAgent>(std::move(agent).with_tools(prebuilt_tools(*prebuilt)));

  runtime::InMemoryNodeRegistry nodes;
  // The handler is bound to the shared agent, the prebuilt's output channel and its approval flag.
  nodes.register_handler(std::string(kNodeId),
                         agents::agent_node_handler(shared_agent, prebuilt->output_channel,
                                                    prebuilt->suspend_for_approval, std::nullopt));
  runtime::GraphRuntime runtime(one_node_graph(name, prebuilt->output_channel), std::move(nodes),
                                {});

  // The parsed input, whatever its JSON type, becomes the "input" channel; the fixed run id suits
  // a runtime that lives for this call only.
  json::Object initial{{"input", std::move(*input)}};
  runtime::RunResult run =
      async::sync_wait(runtime.start(std::string(kRunId), std::move(initial)));
  // Only runtime errors fail here; a run that ends suspended, or with a model error in its output
  // channel, still returns its channels and status.
  if (!run) return std::unexpected("runtime error: " + run.error().message());

  json::Object resolved{{"model", json::Value(choice.model)},
                        {"provider", json::Value(llm::to_string(choice.provider))}};
  json::Object result{{"channels", json::Value(std::move(run->channels))},
                      {"resolvedModel", json::Value(std::move(resolved))},
                      {"status", json::Value(graph::to_string(run->status))}};
  return json::to_string(json::Value(std::move(result)));
}

std::expected<std::string, std::string> run_prebuilt(std::string_view name,
                                                     std::string_view input_json,
                                                     std::optional<std::string_view> options_json,
                                                     InterruptCheck interrupted) {
  std::optional<http::InterruptGuard> guard;
  // The guard lives until this function returns, covering the whole synchronous run.
  if (interrupted) guard.emplace(std::move(interrupted));
  auto result = run_prebuilt_with(name, input_json, options_json, llm::adapter_from_env);
  // The transfers were cut short: what the run wrote is not an answer.
  if (guard && guard->fired()) return std::unexpected(std::string("interrupted"));
  return result;
}

}  // namespace keldrun::sdk
