// Hooks around an agent run: before and after the run, around every model call, around every
// tool call, and a stop check after each thought. The default stack is empty.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agents/records.h"
#include "agents/tools.h"
#include "async/task.h"
#include "json/value.h"
#include "llm/types.h"

namespace keldrun::agents {

using HookResult = std::expected<void, llm::LlmError>;
// Nothing, or the reason to stop the run.
using StopResult = std::expected<std::optional<std::string>, llm::LlmError>;

// Every hook has a default that does nothing, so a middleware overrides only what it needs.
// The arguments a hook receives by reference live until its task has finished. An error from
// any hook ends the agent run with that error.
class AgentMiddleware {
 public:
  virtual ~AgentMiddleware() = default;

  // Once, after the first message is built and before the first model call. A stop reason
  // ends the run without calling the model.
  virtual async::Task<StopResult> before_run(const std::vector<llm::LlmMessage>& messages) const;
  // Before every model call, with the request about to be sent.
  virtual async::Task<HookResult> before_model(const llm::LlmRequest& request) const;
  // After every model response.
  virtual async::Task<HookResult> after_model(const llm::LlmResponse& response) const;
  // Before a tool runs that passed the approval gate. An allow without replacement arguments
  // leaves the decision to the next middleware.
  virtual async::Task<std::expected<ToolDecision, llm::LlmError>> review_tool_call(
      std::string_view tool, const json::Value& arguments) const;
  // After a tool produced its result, before the observation is recorded.
  virtual async::Task<HookResult> after_tool(std::string_view tool, const json::Value& arguments,
                                             const json::Value& result) const;
  // After each thought line, with the turn index; a stop reason ends the run.
  virtual std::optional<std::string> check_stop(uint32_t turn, std::string_view thought) const;
  // Once, with the finished result.
  virtual async::Task<HookResult> after_run(const AgentResult& result) const;
};

using SharedMiddleware = std::shared_ptr<const AgentMiddleware>;

// Two lists that every hook walks as one sequence, `first` before `second`. Hooks that run
// "in order" walk that sequence forwards; after_model, after_tool and after_run walk it
// backwards, so the middleware that saw a call first sees its outcome last.
struct MiddlewareStack {
  std::vector<SharedMiddleware> first;
  std::vector<SharedMiddleware> second;

  bool empty() const noexcept { return first.empty() && second.empty(); }
  // The sequence, forwards.
  std::vector<const AgentMiddleware*> in_order() const;
};

}  // namespace keldrun::agents
