#include "agents/records.h"

#include <array>

#include "json/record.h"

namespace keldrun::agents {

namespace {
constexpr std::array<std::string_view, 3> kTodoStatusNames = {"pending", "in_progress",
                                                              "completed"};
}  // namespace

ApprovalRequestItem ApprovalRequestItem::for_tool(std::string_view tool,
                                                  std::optional<std::string> key,
                                                  std::optional<json::Value> input) {
  ApprovalRequestItem item;
  // For tool "search" the subject is "tool:search". Key and input are stored as passed;
  // execute_tool_call passes them only for tools whose approval covers the input.
  item.subject = "tool:" + std::string(tool);
  item.reason = "Tool '" + std::string(tool) + "' requires human approval before execution.";
  item.approval_key = std::move(key);
  item.input = std::move(input);
  return item;
}

std::string_view to_string(TodoStatus status) noexcept {
  // Indexing relies on status being one of the three enumerators: values 0 to 2 map to "pending",
  // "in_progress" and "completed".
  return kTodoStatusNames[static_cast<size_t>(status)];
}

json::Value to_value(const ApprovalRequestItem& item) {
  json::Object o;
  o.insert_or_assign("subject", json::Value(item.subject));
  o.insert_or_assign("reason", json::Value(item.reason));
  // An absent key or input is omitted from the object, not written as null.
  if (item.approval_key) o.insert_or_assign("approvalKey", json::Value(*item.approval_key));
  if (item.input) o.insert_or_assign("input", *item.input);
  return json::Value(std::move(o));
}

json::Value to_value(const TodoItem& item) {
  return json::Value(json::Object{{"id", json::Value(item.id)},
                                  {"text", json::Value(item.text)},
                                  {"status", json::Value(to_string(item.status))}});
}

json::Value to_value(const MemoryWrite& write) {
  return json::Value(json::Object{{"op", json::Value(write.op)},
                                  {"key", json::Value(write.key)},
                                  {"text", json::Value(write.text)}});
}

json::Value todos_to_value(const std::vector<TodoItem>& todos) {
  json::Array items;
  items.reserve(todos.size());
  for (const TodoItem& t : todos) items.push_back(to_value(t));
  return json::Value(std::move(items));
}

json::Value memory_writes_to_value(const std::vector<MemoryWrite>& writes) {
  json::Array items;
  items.reserve(writes.size());
  for (const MemoryWrite& w : writes) items.push_back(to_value(w));
  return json::Value(std::move(items));
}

json::Value to_value(const AgentResult& result) {
  json::Array requests;
  requests.reserve(result.approval_requests.size());
  for (const ApprovalRequestItem& r : result.approval_requests) requests.push_back(to_value(r));

  json::Object o;
  // reasoning, approvalRequests and requiresHumanReview are always present; the other keys appear
  // only when set.
  o.insert_or_assign("reasoning", json::Value(result.reasoning));
  o.insert_or_assign("approvalRequests", json::Value(std::move(requests)));
  o.insert_or_assign("requiresHumanReview", json::Value(result.requires_human_review));
  if (result.todos) o.insert_or_assign("todos", todos_to_value(*result.todos));
  if (result.usage) o.insert_or_assign("usage", llm::usage_to_json(*result.usage));
  if (result.structured_output) o.insert_or_assign("structuredOutput", *result.structured_output);
  if (result.memory_writes) {
    o.insert_or_assign("memoryWrites", memory_writes_to_value(*result.memory_writes));
  }
  return json::Value(std::move(o));
}

namespace {

std::expected<TodoItem, json::Error> read_todo(const json::Node& node) {
  TodoItem item;
  // Builds a field reader that stores the string in `out`. The reference stays valid because
  // read_record runs the readers while item is still in scope.
  auto text_into = [](std::string& out) {
    return [&out](const json::Node& n) -> json::Status {
      auto s = json::read_string(n);
      if (!s) return std::move(s.error());
      out = std::move(*s);
      return std::nullopt;
    };
  };
  // Every field is marked required, and the type name is passed to read_record for its error
  // messages.
  json::Status status = json::read_record(
      node, "struct TodoItem",
      {{"id", true, text_into(item.id)},
       {"text", true, text_into(item.text)},
       {"status", true, [&item](const json::Node& n) -> json::Status {
          // The index comes from matching the string against kTodoStatusNames, so an unknown
          // status is an error here rather than a default.
          auto index = json::read_enum(n, kTodoStatusNames);
          if (!index) return std::move(index.error());
          item.status = static_cast<TodoStatus>(*index);
          return std::nullopt;
        }}});
  // An engaged status means an error; an empty one means success.
  if (status) return std::unexpected(std::move(*status));
  return item;
}

}  // namespace

std::expected<std::vector<TodoItem>, json::Error> read_todos(const json::Value& value) {
  std::vector<TodoItem> todos;
  // The first item that fails stops the read and its error is returned. No partial list is kept,
  // so record_special leaves the earlier plan in place.
  json::Status status = json::read_array(json::Node(value), [&todos](const json::Node& n) {
    auto item = read_todo(n);
    if (!item) return json::Status(std::move(item.error()));
    todos.push_back(std::move(*item));
    return json::Status();
  });
  if (status) return std::unexpected(std::move(*status));
  return todos;
}

}  // namespace keldrun::agents
