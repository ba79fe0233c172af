// The planning tool "writeTodos": the model records its plan as a todo list, which the run
// keeps (the last list wins) and returns beside its answer.
#pragma once

#include <vector>

#include "agents/records.h"
#include "agents/tools.h"
#include "json/value.h"

namespace keldrun::agents {

// The list in the "todos" argument, cleaned: items without text dropped, texts trimmed, ids
// made up from the item's position where missing, unknown statuses read as pending. Never
// fails; arguments without a "todos" array give an empty list.
std::vector<TodoItem> normalize_todos(const json::Value& arguments);

// The tool's definition and its handler, which answers with the cleaned list as JSON.
RegisteredTool write_todos_tool();

}  // namespace keldrun::agents
