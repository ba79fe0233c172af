// Tools an agent may call: their definitions, their handlers, the registry that holds them, and
// the approval keys that gate the tools marked as needing a person's approval.
#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "agents/records.h"
#include "async/task.h"
#include "json/value.h"
#include "runtime/string_hash.h"

namespace keldrun::agents {

struct ToolDefinition {
  std::string name;
  std::string description;
  // JSON schema of the arguments. A tool without one is not offered to the model as a native
  // tool, but it can still be called through the text protocol.
  std::optional<json::Value> parameters;
  bool requires_approval = false;
  // The approval is for these exact arguments: the key carries their digest.
  bool approval_includes_input = false;
};

// A tool's outcome: its result, or an error text that the agent sees as an observation.
using ToolResult = std::expected<json::Value, std::string>;
using ToolFunction = std::function<async::Task<ToolResult>(json::Value arguments)>;
// Shared and immutable; may be called while an earlier call is still pending.
using ToolHandler = std::shared_ptr<const ToolFunction>;

// A handler whose calls run `fn` at once and complete with its result.
ToolHandler sync_tool(std::function<ToolResult(json::Value arguments)> fn);

struct RegisteredTool {
  ToolDefinition definition;
  ToolHandler handler;
};

// Tools by name. Built once by its owner, then shared read-only. Iterates in the order names
// were first registered, so the tool list sent to a model is the same on every run.
class InMemoryToolRegistry {
 public:
  InMemoryToolRegistry() = default;

  // Stores the pair under the definition's name, replacing (and dropping) an earlier entry of
  // that name in its place.
  void register_tool(ToolDefinition definition, ToolHandler handler);
  // Exact, case-sensitive match; nullptr when the name is not registered.
  const RegisteredTool* resolve(std::string_view name) const;

  const std::vector<RegisteredTool>& tools() const noexcept { return tools_; }
  size_t size() const noexcept { return tools_.size(); }

 private:
  std::vector<RegisteredTool> tools_;
  std::unordered_map<std::string, size_t, runtime::StringHash, std::equal_to<>> index_;
};

// The value with every object's keys in ascending byte order at every depth. Objects already
// keep their keys sorted, so this is a copy; it exists so that the key's digest is visibly
// taken over one canonical form.
json::Value canonical_json(const json::Value& value);

// The name itself, or with `includes_input` "{name}#{sha-256 hex of the canonical compact JSON
// of the arguments}": a key that approves only these arguments.
std::string approval_key(std::string_view tool_name, bool includes_input,
                         const json::Value& arguments);

// What a review of a tool call decided.
struct ToolDecision {
  enum class Kind : uint8_t { Allow, Deny, RequireApproval };

  Kind kind = Kind::Allow;
  std::optional<json::Value> arguments;  // Allow: replacement arguments
  std::string reason;                    // Deny
  std::optional<ApprovalRequestItem> request;  // RequireApproval

  static ToolDecision allow(std::optional<json::Value> replacement = std::nullopt);
  static ToolDecision deny(std::string reason);
  static ToolDecision require_approval(ApprovalRequestItem request);
};

}  // namespace keldrun::agents
