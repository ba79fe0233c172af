// Agent nodes built from node metadata: {"agent": {...}} (a reason-act agent configured in the
// graph) and {"prebuilt": NAME} (a catalogue agent, with the tools, model choice and scripted
// stand-in model of a prebuilt run). Their model calls go to the provider the model policy picks
// from the environment, read when the graph is built.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "agents/tools.h"
#include "graph/definition.h"
#include "json/value.h"
#include "runtime/handler.h"
#include "sdk/run_prebuilt.h"

namespace keldrun::engine {

// A piece of a streaming agent's answer: its node, turn, turn label and text.
using DeltaListener = std::function<void(std::string_view node_id, uint32_t turn,
                                         std::string_view label, std::string_view delta)>;

// While it lives, the pieces of streaming agents running on this thread go to `listener` (a run
// and its agents run on the thread that drives it).
class DeltaScope {
 public:
  explicit DeltaScope(const DeltaListener* listener);
  ~DeltaScope();
  DeltaScope(const DeltaScope&) = delete;
  DeltaScope& operator=(const DeltaScope&) = delete;

 private:
  const DeltaListener* previous_;
};

struct AgentEnvironment {
  // The adapter for a provider and model (nullptr: a scripted model stands in).
  sdk::AdapterSource adapters;
  // Tools an agent may name besides the planning tool "writeTodos".
  std::map<std::string, agents::RegisteredTool, std::less<>> tools;
};

// {"agent": {"systemPrompt"?, "tier"? ("balanced"), "provider"?, "model"?, "tools"? [names],
//  "requireApproval"? [names], "suspendForApproval"? (true when some tool needs approval),
//  "outputChannel"? (the node id), "todosChannel"?, "maxTurns"?, "stream"? (false)}}.
std::expected<runtime::SharedNodeHandler, std::string> agent_handler(
    const graph::NodeDefinition& node, const json::Value& spec, const AgentEnvironment& env);

// {"prebuilt": NAME} or {"prebuilt": {"name", "provider"?, "model"?, "stream"?}}.
std::expected<runtime::SharedNodeHandler, std::string> prebuilt_handler(
    const graph::NodeDefinition& node, const json::Value& spec, const AgentEnvironment& env);

}  // namespace keldrun::engine
