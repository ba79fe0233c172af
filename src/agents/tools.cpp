/*
 * Wraps plain functions as tool handlers, keeps registered tools in a vector with a
 * name-to-position index, builds approval keys and constructs the three kinds of ToolDecision.
 */
#include "agents/tools.h"

#include "json/writer.h"
#include "text/sha256.h"

namespace keldrun::agents {

ToolHandler sync_tool(std::function<ToolResult(json::Value arguments)> fn) {
  return std::make_shared<const ToolFunction>(
      [fn = std::move(fn)](json::Value arguments) -> async::Task<ToolResult> {
        return async::ready_task(fn(std::move(arguments)));
      });
}

void InMemoryToolRegistry::register_tool(ToolDefinition definition, ToolHandler handler) {
  auto it = index_.find(definition.name);
  if (it != index_.end()) {
    // A repeated name overwrites the slot in place, so its position in the iteration order and its
    // index entry stay unchanged.
    tools_[it->second] = RegisteredTool{std::move(definition), std::move(handler)};
    return;
  }
  // The current size is the position that the entry pushed on the next line will take.
  index_.emplace(definition.name, tools_.size());
  tools_.push_back(RegisteredTool{std::move(definition), std::move(handler)});
}

const RegisteredTool* InMemoryToolRegistry::resolve(std::string_view name) const {
  auto it = index_.find(name);
  // The pointer points into the vector, so a later registration that grows it can move the entry
  // it names.
  return it == index_.end() ? nullptr : &tools_[it->second];
}

json::Value canonical_json(const json::Value& value) { return value; }

std::string approval_key(std::string_view tool_name, bool includes_input,
                         const json::Value& arguments) {
  if (!includes_input) return std::string(tool_name);
  // For example "search" with arguments {"q":"x"} gives "search#" followed by the 64 hex digits of
  // the digest of that JSON text.
  return std::string(tool_name) + "#" + text::sha256_hex(json::to_string(canonical_json(arguments)));
}

ToolDecision ToolDecision::allow(std::optional<json::Value> replacement) {
  ToolDecision d;
  d.arguments = std::move(replacement);
  return d;
}

ToolDecision ToolDecision::deny(std::string reason) {
  ToolDecision d;
  d.kind = Kind::Deny;
  d.reason = std::move(reason);
  return d;
}

ToolDecision ToolDecision::require_approval(ApprovalRequestItem request) {
  ToolDecision d;
  d.kind = Kind::RequireApproval;
  d.request = std::move(request);
  return d;
}

}  // namespace keldrun::agents
