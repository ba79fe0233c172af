/*
 * Default hooks that let every call pass: each returns an already finished task holding success,
 * no stop reason or an allow decision. A middleware that overrides nothing therefore never stops
 * or fails a run. in_order flattens the stack's two lists into one pointer sequence for the hooks
 * to walk.
 */
#include "agents/middleware.h"

namespace keldrun::agents {

async::Task<StopResult> AgentMiddleware::before_run(const std::vector<llm::LlmMessage>&) const {
  return async::ready_task(StopResult());
}

async::Task<HookResult> AgentMiddleware::before_model(const llm::LlmRequest&) const {
  return async::ready_task(HookResult());
}

async::Task<HookResult> AgentMiddleware::after_model(const llm::LlmResponse&) const {
  return async::ready_task(HookResult());
}

async::Task<std::expected<ToolDecision, llm::LlmError>> AgentMiddleware::review_tool_call(
    std::string_view, const json::Value&) const {
  return async::ready_task(std::expected<ToolDecision, llm::LlmError>(ToolDecision::allow()));
}

async::Task<HookResult> AgentMiddleware::after_tool(std::string_view, const json::Value&,
                                                    const json::Value&) const {
  return async::ready_task(HookResult());
}

std::optional<std::string> AgentMiddleware::check_stop(uint32_t, std::string_view) const {
  return std::nullopt;
}

async::Task<HookResult> AgentMiddleware::after_run(const AgentResult&) const {
  return async::ready_task(HookResult());
}

// The pointers are borrowed from the shared_ptrs in `first` and `second`, so they stay valid only
// while the stack keeps those entries. Hooks that run in reverse walk this same vector from its
// end.
std::vector<const AgentMiddleware*> MiddlewareStack::in_order() const {
  std::vector<const AgentMiddleware*> out;
  out.reserve(first.size() + second.size());
  for (const SharedMiddleware& m : first) out.push_back(m.get());
  for (const SharedMiddleware& m : second) out.push_back(m.get());
  return out;
}

}  // namespace keldrun::agents
