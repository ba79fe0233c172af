// What an agent run leaves behind: its result, the approval requests it raised, the plan it
// wrote and the memory writes it collected, with their JSON forms.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/error.h"
#include "json/value.h"
#include "llm/types.h"

namespace keldrun::agents {

// A gated tool call that was stopped until someone approves it.
struct ApprovalRequestItem {
  std::string subject;  // "tool:{name}"
  std::string reason;
  // Both set exactly when the tool's approval covers its arguments.
  std::optional<std::string> approval_key;
  std::optional<json::Value> input;

  // The request for a call of `tool`; key and input only when the approval covers the input.
  static ApprovalRequestItem for_tool(std::string_view tool, std::optional<std::string> key,
                                      std::optional<json::Value> input);
  bool operator==(const ApprovalRequestItem&) const = default;
};

enum class TodoStatus : uint8_t { Pending, InProgress, Completed };

struct TodoItem {
  std::string id;
  std::string text;
  TodoStatus status = TodoStatus::Pending;
  bool operator==(const TodoItem&) const = default;
};

struct MemoryWrite {
  std::string op = "remember";
  std::string key;
  std::string text;
  bool operator==(const MemoryWrite&) const = default;
};

struct AgentResult {
  // The trace lines joined with "\n".
  std::string reasoning;
  std::vector<ApprovalRequestItem> approval_requests;
  bool requires_human_review = false;
  std::optional<std::vector<TodoItem>> todos;
  std::optional<llm::LlmUsage> usage;
  std::optional<json::Value> structured_output;
  std::optional<std::vector<MemoryWrite>> memory_writes;
  bool operator==(const AgentResult&) const = default;
};

std::string_view to_string(TodoStatus status) noexcept;

json::Value to_value(const ApprovalRequestItem& item);
json::Value to_value(const TodoItem& item);
json::Value to_value(const MemoryWrite& write);
json::Value to_value(const AgentResult& result);
json::Value todos_to_value(const std::vector<TodoItem>& todos);
json::Value memory_writes_to_value(const std::vector<MemoryWrite>& writes);

// A JSON array of {"id","text","status"} objects, every member required, with the record
// reader's messages otherwise.
std::expected<std::vector<TodoItem>, json::Error> read_todos(const json::Value& value);

}  // namespace keldrun::agents
