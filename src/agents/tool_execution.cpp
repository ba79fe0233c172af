// One tool call of an agent run, from name resolution to the recorded observation.
#include <utility>

#include "agents/react_agent.h"
#include "json/writer.h"

namespace keldrun::agents {

namespace {

constexpr std::string_view kWriteTodos = "writeTodos";
constexpr std::string_view kRememberMemory = "rememberMemory";

std::string observation_line(std::string_view text) {
  std::string out = "observation:";
  out += text;
  return out;
}

// The plan and memory records a successful call of the two special tools leaves in the run.
void record_special(AgentRun& run, std::string_view tool, const json::Value& arguments,
                    const json::Value& result) {
  if (tool == kWriteTodos) {
    // A result that is not a plan leaves the earlier plan in place.
    if (auto todos = read_todos(result)) run.todos = std::move(*todos);
  } else if (tool == kRememberMemory) {
    const json::Value* key = result.find("key");
    const json::Value* text = arguments.find("text");
    if (key != nullptr && key->is_string() && text != nullptr && text->is_string()) {
      run.memory_writes.push_back(
          MemoryWrite{"remember", std::string(key->as_string()), std::string(text->as_string())});
    }
  }
}

}  // namespace

async::Task<std::expected<bool, llm::LlmError>> execute_tool_call(
    AgentRun& run, std::optional<std::string> call_id, std::string tool_name,
    json::Value arguments) {
  const InMemoryToolRegistry* registry = run.agent.tool_registry.get();
  const RegisteredTool* tool = registry ? registry->resolve(tool_name) : nullptr;
  if (tool == nullptr) {
    std::string not_found = "tool_not_found:" + tool_name;
    run.trace.push_back(observation_line(not_found));
    // The call is answered like any other. Providers refuse a conversation that leaves a
    // native call without its tool message, and a conversation that ends on the model's own
    // text action asks it to continue that text rather than to try again.
    push_observation(run.messages, std::move(call_id), tool_name, std::move(not_found));
    co_return false;
  }
  const ToolDefinition& def = tool->definition;

  std::optional<ToolDecision> decision;
  if (def.requires_approval) {
    std::string key = approval_key(def.name, def.approval_includes_input, arguments);
    if (!run.approved.contains(key)) {
      std::optional<std::string> shown_key;
      std::optional<json::Value> shown_input;
      if (def.approval_includes_input) {
        shown_key = std::move(key);
        shown_input = arguments;
      }
      decision = ToolDecision::require_approval(
          ApprovalRequestItem::for_tool(def.name, std::move(shown_key), std::move(shown_input)));
    }
  }
  if (!decision) {
    for (const AgentMiddleware* m : run.hooks) {
      auto reviewed = co_await m->review_tool_call(tool_name, arguments);
      if (!reviewed) co_return std::unexpected(std::move(reviewed.error()));
      if (reviewed->kind == ToolDecision::Kind::Allow && !reviewed->arguments) continue;
      decision = std::move(*reviewed);
      break;
    }
  }

  if (decision && decision->kind == ToolDecision::Kind::RequireApproval) {
    // A review that asked for approval without saying what to show gets the plain request.
    run.approval_requests.push_back(decision->request
                                        ? std::move(*decision->request)
                                        : ApprovalRequestItem::for_tool(def.name, {}, {}));
    run.trace.push_back("observation:approval_required:" + tool_name);
    co_return true;
  }
  if (decision && decision->kind == ToolDecision::Kind::Deny) {
    std::string denied = "tool_error:denied:" + decision->reason;
    run.trace.push_back(observation_line(denied));
    push_observation(run.messages, std::move(call_id), tool_name, std::move(denied));
    co_return false;
  }
  if (decision && decision->arguments) arguments = std::move(*decision->arguments);

  // Hold the handler: the registry entry could only go away with the agent, but the call's
  // task must not depend on that.
  ToolHandler handler = tool->handler;
  ToolResult outcome = co_await (*handler)(arguments);
  json::Value result = outcome ? std::move(*outcome) : json::Value("tool_error:" + outcome.error());
  if (outcome) record_special(run, tool_name, arguments, result);

  for (auto it = run.hooks.rbegin(); it != run.hooks.rend(); ++it) {
    HookResult hook = co_await (*it)->after_tool(tool_name, arguments, result);
    if (!hook) co_return std::unexpected(std::move(hook.error()));
  }

  std::string observation = json::to_string(result);
  run.trace.push_back(observation_line(observation));
  push_observation(run.messages, std::move(call_id), tool_name, std::move(observation));
  co_return false;
}

}  // namespace keldrun::agents
