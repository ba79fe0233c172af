// Agent nodes built from node metadata: {"agent": {...}} (a reason-act agent configured in the
// graph) and {"prebuilt": NAME} (a catalogue agent, with the tools, model choice and scripted
// stand-in model of a prebuilt run). Their model calls go to the provider the model policy picks
// from the environment, read when the graph is built.
#pragma once

#include <atomic>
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

// What the caller of a run wants from the agents and handlers running in it. A run and its
// agents run on the thread that drives it, so the run's control is found per thread.
struct RunControl {
  // Where the pieces of streaming agents go (none: nowhere).
  const DeltaListener* deltas = nullptr;
  // Set when the caller gave up on the run (Ctrl-C, a stream dropped): agent nodes and
  // handlers that see it end the run by throwing RunStopped.
  std::atomic<bool> stop{false};
  // Set from elsewhere (a stream's consumer) when it gives up; counts as `stop`.
  const std::atomic<bool>* cancel = nullptr;

  bool stopped() const noexcept { return stop.load() || (cancel && cancel->load()); }
};

// Thrown through the run to end it at once; on purpose not a std::exception, so that nothing on
// the way takes it for a node's failure.
struct RunStopped {};

// Makes `control` the control of the runs this thread drives while it lives.
class RunScope {
 public:
  explicit RunScope(RunControl* control);
  ~RunScope();
  RunScope(const RunScope&) = delete;
  RunScope& operator=(const RunScope&) = delete;

 private:
  RunControl* previous_;
};

// The control of the run this thread drives, or nullptr.
RunControl* current_run() noexcept;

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
