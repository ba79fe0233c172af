#include "agents/todos.h"

#include <string>

#include "text/whitespace.h"

namespace keldrun::agents {

std::vector<TodoItem> normalize_todos(const json::Value& arguments) {
  std::vector<TodoItem> todos;
  const json::Value* list = arguments.find("todos");
  if (list == nullptr || !list->is_array()) return todos;
  size_t position = 0;
  for (const json::Value& item : list->as_array()) {
    ++position;  // counts dropped items too, so a made-up id names the item's place
    // The kept text is trimmed, and an item whose trimmed text is empty is skipped.
    std::string_view text = text::trim(item["text"].as_string());
    if (text.empty()) continue;
    TodoItem todo;
    std::string_view id = item["id"].as_string();
    todo.id = text::trim(id).empty() ? "todo-" + std::to_string(position) : std::string(id);
    todo.text = std::string(text);
    std::string_view status = item["status"].as_string();
    // Only the exact strings "completed" and "in_progress" change the status. "pending", any other
    // string and non-string values keep the default, Pending.
    if (item["status"].is_string() && status == "completed") {
      todo.status = TodoStatus::Completed;
    } else if (item["status"].is_string() && status == "in_progress") {
      todo.status = TodoStatus::InProgress;
    }
    todos.push_back(std::move(todo));
  }
  return todos;
}

namespace {

json::Value string_schema() { return json::Value(json::Object{{"type", json::Value("string")}}); }

json::Value todos_schema() {
  json::Object status{
      {"type", json::Value("string")},
      {"enum", json::Value(json::Array{json::Value("pending"), json::Value("in_progress"),
                                       json::Value("completed")})}};
  // Each item requires text and status but not id, and unlike the top level it does not forbid
  // extra properties. normalize_todos accepts input outside this schema too.
  json::Object item{
      {"type", json::Value("object")},
      {"properties", json::Value(json::Object{{"id", string_schema()},
                                              {"text", string_schema()},
                                              {"status", json::Value(std::move(status))}})},
      {"required", json::Value(json::Array{json::Value("text"), json::Value("status")})}};
  json::Object todos{{"type", json::Value("array")}, {"items", json::Value(std::move(item))}};
  return json::Value(json::Object{
      {"type", json::Value("object")},
      {"properties", json::Value(json::Object{{"todos", json::Value(std::move(todos))}})},
      {"required", json::Value(json::Array{json::Value("todos")})},
      {"additionalProperties", json::Value(false)}});
}

}  // namespace

RegisteredTool write_todos_tool() {
  ToolDefinition def;
  def.name = "writeTodos";
  def.description =
      "Record or update your plan as a todo list. Always re-emit the COMPLETE authoritative "
      "list (every call replaces the previous one). Each item: a short `text` and a `status` "
      "of pending, in_progress, or completed.";
  def.parameters = todos_schema();
  // The handler cannot fail, since normalize_todos accepts any arguments.
  ToolHandler handler = sync_tool([](json::Value arguments) -> ToolResult {
    return todos_to_value(normalize_todos(arguments));
  });
  return RegisteredTool{std::move(def), std::move(handler)};
}

}  // namespace keldrun::agents
