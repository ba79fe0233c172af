// The reason-act agent: shows a model the run's channels, lets it answer, runs the tools it
// asks for and loops, until it answers without asking for a tool or runs out of turns.
//
// The model may call tools natively (the provider's tool calls) or through a text protocol: a
// reply starting "ACTION: name {json}". Any other reply is the answer: the text after the
// first "FINAL:" when the reply has one, the whole reply otherwise.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "agents/middleware.h"
#include "agents/records.h"
#include "agents/tools.h"
#include "async/task.h"
#include "json/value.h"
#include "llm/gateway.h"
#include "llm/types.h"

namespace keldrun::agents {

// Receives each piece of a streamed answer with the label of its turn ("turn-0", "turn-1", ...)
// and the turn index.
using StreamSink = std::function<void(std::string_view label, uint32_t turn, std::string_view delta)>;

// Approval keys granted so far (see approval_key).
using ApprovedSet = std::set<std::string, std::less<>>;

using AgentRunResult = std::expected<AgentResult, llm::LlmError>;

class ReActAgent;

// The state of one run: owned by the run, dropped when it yields.
struct AgentRun {
  const ReActAgent& agent;
  const ApprovedSet& approved;
  std::vector<std::string> trace;
  std::vector<llm::LlmMessage> messages;
  std::vector<ApprovalRequestItem> approval_requests;
  std::optional<std::vector<TodoItem>> todos;
  std::vector<MemoryWrite> memory_writes;
  llm::LlmUsage usage;
  std::optional<std::vector<llm::LlmToolDef>> tool_defs;
  // The middleware sequence, forwards.
  std::vector<const AgentMiddleware*> hooks;
};

// Settings are fixed once the agent is built and shared; a run never changes them.
class ReActAgent {
 public:
  ReActAgent(std::string name, std::string description,
             std::shared_ptr<const llm::LlmGateway> gateway);

  std::string name;
  std::string description;
  std::string model = "claude-opus-4-8";
  llm::LlmProvider provider = llm::LlmProvider::Anthropic;
  std::optional<std::string> system_prompt;
  // A channel whose value, a JSON array of content blocks, goes with the first message.
  std::optional<std::string> media_channel;
  MiddlewareStack middleware;
  std::shared_ptr<const llm::LlmGateway> gateway;
  std::shared_ptr<const InMemoryToolRegistry> tool_registry;
  // At most this many model calls per run.
  uint32_t max_turns = 6;
  // When set, the model is called in streaming mode and its pieces go here.
  std::shared_ptr<const StreamSink> stream_sink;

  // The agent with `registry` as its tools, replacing any earlier registry.
  ReActAgent with_tools(std::shared_ptr<const InMemoryToolRegistry> registry) &&;
  ReActAgent with_tools(std::shared_ptr<const InMemoryToolRegistry> registry) const&;

  // One definition per registered tool with a parameter schema, in registry order; nothing
  // without a registry or when no tool has a schema.
  std::optional<std::vector<llm::LlmToolDef>> build_tool_defs() const;

  // One run over `channels`. `input` is shown to the model beside the channels; `approved`
  // holds the approval keys already granted; `scope` names the logical run and goes on every
  // request. Yields the result, or the error of the gateway or of a middleware hook. The agent
  // must outlive the task.
  async::Task<AgentRunResult> run_scoped(json::Value input, json::Object channels,
                                         ApprovedSet approved, std::string scope) const;
};

// The tool name and arguments of a text action (the reply after "ACTION: "). Never fails:
// arguments that are missing or do not read as JSON give an empty object.
std::pair<std::string, json::Value> parse_action(std::string_view text);

// Runs one tool call of `run`: resolution, the approval gate, the review hooks, the handler,
// the plan and memory records, the after-tool hooks and the observation. Yields true when the
// run must stop (the call awaits approval); the error comes from a middleware hook.
async::Task<std::expected<bool, llm::LlmError>> execute_tool_call(
    AgentRun& run, std::optional<std::string> call_id, std::string tool_name,
    json::Value arguments);

// Appends the observation of a tool call to the conversation: a tool message answering
// `call_id` for a native call, a user message "observation:{text}" for a text action.
void push_observation(std::vector<llm::LlmMessage>& messages, std::optional<std::string> call_id,
                      std::string_view tool_name, std::string observation);

}  // namespace keldrun::agents
