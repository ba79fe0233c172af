// One run of a graph, driven with the interpreter lock released: what goes in, what comes out.
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "agents/tools.h"
#include "engine/binding/py.h"
#include "engine/graph_source.h"
#include "engine/sqlite_checkpointer.h"
#include "runtime/graph_runtime.h"

namespace keldrun::engine::py {

// A graph ready to run: its context (handlers and conditions included), the subgraphs its
// subgraph nodes may name, and where its checkpoints go.
struct GraphCore {
  GraphSource source;
  runtime::GraphContext context;
  std::vector<std::pair<std::string, runtime::GraphContext>> subgraphs;
  // {"graph": definition, "subgraphs": {id: definition}}: stored with a run in a checkpoint file.
  json::Value bundle;
  std::shared_ptr<runtime::Checkpointer> store;
  std::shared_ptr<SqliteCheckpointer> sqlite;  // the same store when it is a file
};

struct RunRequest {
  bool resume = false;
  std::string run_id;
  json::Object input;                // start
  runtime::ResumeOptions options;    // resume
  std::vector<std::string> approve;  // resume: tool approvals to grant
};

struct RunOutcome {
  enum class Kind { Done, Error, Internal, Abort };
  Kind kind = Kind::Done;
  graph::GraphState state;
  std::string message;
  PythonAbort abort;
};

// Receives each event of a run (run events and the text pieces of streaming agents) as JSON.
using EventSink = std::function<void(json::Value)>;

// Runs without touching Python objects except through handlers and conditions (which take the
// lock themselves). Call it with the lock released. A run on a worker thread gives up when
// `cancel` is set; a run on the caller's thread (`cancel` null) when a signal handler raises
// (Ctrl-C), which then ends the call with that exception.
RunOutcome execute(const GraphCore& core, RunRequest request, EventSink sink,
                   const std::atomic<bool>* cancel = nullptr);

// The outcome for Python: the result dict, or the raised exception (nullptr).
PyObject* outcome_to_python(RunOutcome& outcome);

// Node handlers, conditions and agent tools that call Python.
runtime::SharedNodeHandler python_handler(PyObject* callable, std::string node_id);
runtime::EdgeCondition python_condition(PyObject* callable, std::string name);
// Raises TypeError (and gives nullopt) when `callable` is not callable.
std::optional<agents::RegisteredTool> python_tool(PyObject* callable, const std::string& name);

}  // namespace keldrun::engine::py
