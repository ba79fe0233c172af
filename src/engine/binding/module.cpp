// The module keldrun_ai._engine: graphs run from Python with their handlers, conditions,
// streamed events and checkpoint files, and single components run with the interpreter lock
// released. Its Python face is keldrun_ai (Graph, SqliteCheckpointer, run_component).
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "components/prebuilt.h"
#include "engine/binding/py.h"
#include "engine/binding/run.h"
#include "engine/graph_build.h"
#include "engine/graph_source.h"
#include "engine/sqlite_checkpointer.h"
#include "json/reader.h"
#include "json/writer.h"
#include "llm/adapter_table.h"
#include "llm/model_policy.h"
#include "llm/override.h"
#include "sdk/run_component.h"

namespace keldrun::engine::py {

namespace {

// Null until exec_module fills them through add_type; graph_new checks subgraph and store
// arguments against graph_type and store_type, and run_streamed allocates each Stream from
// stream_type.
PyTypeObject* graph_type = nullptr;
PyTypeObject* stream_type = nullptr;
PyTypeObject* store_type = nullptr;

template <class T>
void generic_dealloc(PyObject* self) {
  // The type is read before the object is freed because self is no longer valid after free_fn. The
  // final Py_DECREF balances the reference that each instance of a PyType_FromSpec type holds on
  // its type.
  PyTypeObject* type = Py_TYPE(self);
  // destroy releases the native members first, while the object's memory is still valid.
  reinterpret_cast<T*>(self)->destroy();
  auto free_fn = reinterpret_cast<freefunc>(PyType_GetSlot(type, Py_tp_free));
  free_fn(self);
  Py_DECREF(type);
}

// Returns a UTF-8 copy, with the length taken from Python so that embedded NUL characters are
// kept. Any object other than a str gives a TypeError naming `what`. If the conversion itself
// fails, Python's own error is left set; either way the result is nullopt.
std::optional<std::string> text_arg(PyObject* o, const char* what) {
  if (!PyUnicode_Check(o)) {
    PyErr_Format(PyExc_TypeError, "%s must be a str", what);
    return std::nullopt;
  }
  Py_ssize_t size = 0;
  const char* text = PyUnicode_AsUTF8AndSize(o, &size);
  if (!text) return std::nullopt;
  return std::string(text, static_cast<size_t>(size));
}

// A parse failure becomes a ValueError whose prefix names the input. For example, what = "graph"
// gives "invalid graph JSON: " followed by the parser's message. The caller only has to test the
// optional.
std::optional<json::Value> json_arg(std::string_view text, const char* what) {
  auto value = json::parse(text);
  if (!value) {
    raise_value_error(std::string("invalid ") + what + " JSON: " + value.error().message);
    return std::nullopt;
  }
  return std::move(*value);
}

// Two failures share one TypeError. If from_python fails, its message is appended after ": ". If
// the value converts but is not an object, nothing is appended. The object is returned by value.
std::optional<json::Object> object_arg(PyObject* o, const char* what) {
  auto value = from_python(o);
  if (!value || !value->is_object()) {
    PyErr_Format(PyExc_TypeError, "%s must be a dict of JSON values%s%s", what, value ? "" : ": ",
                 value ? "" : value.error().c_str());
    return std::nullopt;
  }
  return value->as_object();
}

// ---- SqliteStore ----

struct StoreObject {
  // A raw pointer to a heap shared_ptr, because PyType_GenericAlloc zero-fills the memory and runs
  // no C++ constructor. destroy deletes it, so the SqliteCheckpointer lives as long as this object
  // or any Graph that copied the shared_ptr.
  PyObject_HEAD std::shared_ptr<SqliteCheckpointer>* store;
  void destroy() { delete store; }
};

// The file is opened with the interpreter lock released. A StoreError is caught inside that block
// and only its message is copied out. The ValueError is raised after the lock is back, because
// Python calls need it.
PyObject* store_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  static const char* kwlist[] = {"path", nullptr};
  PyObject* path = nullptr;
  if (!PyArg_ParseTupleAndKeywords(args, kwargs, "O:SqliteStore", const_cast<char**>(kwlist),
                                   &path)) {
    return nullptr;
  }
  auto text = text_arg(path, "path");
  if (!text) return nullptr;
  std::shared_ptr<SqliteCheckpointer> opened;
  std::string error;
  {
    Unlocked unlocked;
    try {
      opened = std::make_shared<SqliteCheckpointer>(*text);
    } catch (const StoreError& e) {
      error = e.what();
    }
  }
  if (!opened) {
    raise_value_error(error);
    return nullptr;
  }
  // The Python object is allocated only after the file opened, so no instance ever exists without
  // a store.
  PyObject* self = PyType_GenericAlloc(type, 0);
  if (!self) return nullptr;
  reinterpret_cast<StoreObject*>(self)->store =
      new std::shared_ptr<SqliteCheckpointer>(std::move(opened));
  return self;
}

// Turns C++ exceptions thrown by f into Python exceptions: StoreError becomes ValueError,
// bad_alloc becomes MemoryError, and any other std::exception goes to raise_internal_failure.
// bad_alloc is caught before std::exception, which it derives from; otherwise it would be reported
// as an internal failure.
template <class F>
PyObject* guarded(F&& f) {
  try {
    return f();
  } catch (const StoreError& e) {
    raise_value_error(e.what());
  } catch (const std::bad_alloc&) {
    PyErr_NoMemory();
  } catch (const std::exception& e) {
    raise_internal_failure(e.what());
  }
  return nullptr;
}

// Reads the store under the interpreter lock. It returns None when graph_of finds nothing for the
// run, and otherwise the stored graph as JSON text.
PyObject* store_graph_of(PyObject* self, PyObject* arg) {
  auto run_id = text_arg(arg, "run_id");
  if (!run_id) return nullptr;
  return guarded([&]() -> PyObject* {
    auto graph = (*reinterpret_cast<StoreObject*>(self)->store)->graph_of(*run_id);
    if (!graph) Py_RETURN_NONE;
    std::string text = json::to_string(*graph);
    return PyUnicode_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size()));
  });
}

PyObject* store_bytes(PyObject* self, PyObject*) {
  return guarded([&]() -> PyObject* {
    return PyLong_FromUnsignedLongLong(
        (*reinterpret_cast<StoreObject*>(self)->store)->stored_value_bytes());
  });
}

// Each table of this kind ends with an all-null sentinel entry, which Python uses to find its end.
PyMethodDef store_methods[] = {
    {"graph_of", store_graph_of, METH_O,
     "graph_of(run_id): the graph bundle JSON stored with the run, or None."},
    {"stored_value_bytes", store_bytes, METH_NOARGS, "Bytes of channel data stored in the file."},
    {nullptr, nullptr, 0, nullptr},
};

PyType_Slot store_slots[] = {
    {Py_tp_new, reinterpret_cast<void*>(store_new)},
    {Py_tp_dealloc, reinterpret_cast<void*>(generic_dealloc<StoreObject>)},
    {Py_tp_methods, store_methods},
    {Py_tp_doc, const_cast<char*>("SqliteStore(path): checkpoints kept in a SQLite file.")},
    {0, nullptr},
};
// basicsize is sizeof(StoreObject), so PyType_GenericAlloc reserves room for the C++ pointer after
// the Python header.
PyType_Spec store_spec = {"keldrun_ai._engine.SqliteStore", sizeof(StoreObject), 0,
                          Py_TPFLAGS_DEFAULT, store_slots};

// ---- Stream: events of a run going on in a worker thread ----

struct StreamShared {
  // Atomic because the worker thread reads it through the pointer passed to execute, without
  // taking the mutex.
  std::atomic<bool> cancel{false};  // the consumer gave up: the run stops where it is
  // Guards events, done, outcome and outcome_taken. The worker thread writes them and the Python
  // thread that holds the Stream reads them.
  std::mutex mutex;
  std::condition_variable ready;
  // Filled by the run's EventSink in the worker thread and drained one event at a time by
  // stream_next.
  std::deque<json::Value> events;
  // Set together with outcome, under the mutex, only after execute has returned. Once done is
  // seen, outcome is final.
  bool done = false;
  RunOutcome outcome;
  // Set by the first result() call; for an aborted run it makes any later call raise.
  bool outcome_taken = false;
};

struct StreamObject {
  // Heap-held for the same zero-fill reason as StoreObject::store. The worker lambda and the sink
  // each hold their own copy of the shared_ptr.
  PyObject_HEAD std::shared_ptr<StreamShared>* shared;
  std::thread* worker;
  // The worker uses a raw pointer to this Graph's GraphCore, so this strong reference keeps the
  // core alive until the join in destroy.
  PyObject* graph;  // kept alive while its run goes on
  // The order matters: the thread is joined before shared is deleted and before graph is released.
  // The worker therefore never sees a freed core or freed state.
  void destroy() {
    if (worker) {
      if (worker->joinable()) {
        (*shared)->cancel = true;  // nobody reads its events any more
        Unlocked unlocked;         // the run may still need the lock for its handlers
        worker->join();
      }
      delete worker;
    }
    // Safe only after the join: the worker's own copies have ended, so this drops the last owner.
    delete shared;
    Py_XDECREF(graph);
  }
};

// Waits (the lock released) until `ready` holds; every tenth of a second it looks at the
// process's signals, so that Ctrl-C reaches a caller waiting for a long run. False when a
// signal handler raised.
template <class Ready>
bool wait_for(StreamShared& s, Ready ready) {
  for (;;) {
    {
      // Unlocked is limited to this block, so the interpreter lock is held again before
      // PyErr_CheckSignals, which needs it.
      Unlocked unlocked;
      std::unique_lock lock(s.mutex);
      // The predicate form rechecks `ready` under the mutex after each wakeup, so a spurious
      // wakeup or a notify sent before the wait began is not lost. A timeout falls through to the
      // signal check.
      if (s.ready.wait_for(lock, std::chrono::milliseconds(100), ready)) return true;
    }
    if (PyErr_CheckSignals() < 0) {
      // Setting cancel stops the run, so the worker does not carry on for a caller that has
      // already given up.
      s.cancel = true;
      return false;
    }
  }
}

// Queued events are checked before done, so every event pushed before the run ended is delivered
// before iteration stops. Returning nullptr with no error set is how tp_iternext signals
// StopIteration. A pending signal error, however, is propagated as that error.
PyObject* stream_next(PyObject* self) {
  StreamShared& s = **reinterpret_cast<StreamObject*>(self)->shared;
  json::Value event;
  for (;;) {
    if (!wait_for(s, [&] { return !s.events.empty() || s.done; })) return nullptr;
    // The lock_guard lives only in this loop body, so the mutex is released at the break, before
    // to_python builds the Python object.
    std::lock_guard lock(s.mutex);
    if (!s.events.empty()) {
      event = std::move(s.events.front());
      s.events.pop_front();
      break;
    }
    if (s.done) return nullptr;  // the run is over: StopIteration
  }
  return to_python(event);
}

// Waits only for done and does not consume events, so it can be called without iterating. The
// first call converts the outcome. For an aborted run any later call raises RuntimeError; for
// other outcomes later calls convert the same outcome again.
PyObject* stream_result(PyObject* self, PyObject*) {
  StreamShared& s = **reinterpret_cast<StreamObject*>(self)->shared;
  if (!wait_for(s, [&] { return s.done; })) return nullptr;
  if (s.outcome.kind == RunOutcome::Kind::Abort && s.outcome_taken) {
    PyErr_SetString(PyExc_RuntimeError, "the run was interrupted");
    return nullptr;
  }
  s.outcome_taken = true;
  return outcome_to_python(s.outcome);
}

// A Stream is its own iterator; iter() returns a new reference to self.
PyObject* stream_iter(PyObject* self) { return Py_NewRef(self); }

PyMethodDef stream_methods[] = {
    {"result", stream_result, METH_NOARGS,
     "result(): waits for the run to end and returns its result dict (or raises its error)."},
    {nullptr, nullptr, 0, nullptr},
};

PyType_Slot stream_slots[] = {
    {Py_tp_dealloc, reinterpret_cast<void*>(generic_dealloc<StreamObject>)},
    {Py_tp_iter, reinterpret_cast<void*>(stream_iter)},
    {Py_tp_iternext, reinterpret_cast<void*>(stream_next)},
    {Py_tp_methods, stream_methods},
    {Py_tp_doc, const_cast<char*>("The events of a run, as dicts, while it goes on.")},
    {0, nullptr},
};
PyType_Spec stream_spec = {"keldrun_ai._engine.Stream", sizeof(StreamObject), 0, Py_TPFLAGS_DEFAULT,
                           stream_slots};

// ---- Graph ----

struct GraphObject {
  // Owned by this object: graph_new releases it from a unique_ptr only once construction
  // succeeded.
  PyObject_HEAD GraphCore* core;
  void destroy() {
    Unlocked unlocked;  // dropping handlers takes the lock on its own
    delete core;
  }
};

// Assumes self is a GraphObject with a non-null core. Callers are Graph methods, or graph_new
// after PyObject_TypeCheck against graph_type.
GraphCore& core_of(PyObject* self) { return *reinterpret_cast<GraphObject*>(self)->core; }

// The format "OO!O!OO!|OO!" requires definition_json, handlers (dict), conditions (dict),
// predicates_json and subgraphs (dict). store (any object, default None) and tools (dict) are
// optional. The checks run in order: text, JSON, predicates shape, then graph_from_value.
PyObject* graph_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  static const char* kwlist[] = {"definition_json", "handlers", "conditions", "predicates_json",
                                 "subgraphs",       "store",    "tools",      nullptr};
  PyObject *definition = nullptr, *handlers = nullptr, *conditions = nullptr, *predicates = nullptr,
           *subgraphs = nullptr, *store = Py_None, *tools = nullptr;
  if (!PyArg_ParseTupleAndKeywords(args, kwargs, "OO!O!OO!|OO!:Graph", const_cast<char**>(kwlist),
                                   &definition, &PyDict_Type, &handlers, &PyDict_Type, &conditions,
                                   &predicates, &PyDict_Type, &subgraphs, &store, &PyDict_Type,
                                   &tools)) {
    return nullptr;
  }
  auto definition_text = text_arg(definition, "definition_json");
  // The predicates check is skipped when the definition failed. The definition's TypeError then
  // stays the one pending error, and the single test below covers both.
  auto predicates_text = definition_text ? text_arg(predicates, "predicates_json") : std::nullopt;
  if (!predicates_text) return nullptr;
  auto raw = json_arg(*definition_text, "graph");
  if (!raw) return nullptr;
  auto predicate_value = json_arg(*predicates_text, "predicates");
  if (!predicate_value) return nullptr;
  if (!predicate_value->is_object()) {
    raise_value_error("predicates must be a JSON object");
    return nullptr;
  }
  auto source = graph_from_value(*raw);
  if (!source) {
    raise_value_error(source.error());
    return nullptr;
  }

  // Each callable is wrapped by python_handler under its node id. A key that is not a str, or a
  // value that is not callable, stops construction with a TypeError.
  Handlers native_handlers;
  PyObject *key = nullptr, *value = nullptr;
  Py_ssize_t pos = 0;
  while (PyDict_Next(handlers, &pos, &key, &value)) {
    auto id = text_arg(key, "node ids in nodes");
    if (!id) return nullptr;
    if (!PyCallable_Check(value)) {
      PyErr_Format(PyExc_TypeError, "the handler of node '%s' is not callable", id->c_str());
      return nullptr;
    }
    native_handlers.emplace(*id, python_handler(value, *id));
  }
  runtime::Conditions native_conditions;
  pos = 0;
  while (PyDict_Next(conditions, &pos, &key, &value)) {
    auto name = text_arg(key, "condition names");
    if (!name) return nullptr;
    if (!PyCallable_Check(value)) {
      PyErr_Format(PyExc_TypeError, "condition '%s' is not callable", name->c_str());
      return nullptr;
    }
    native_conditions.emplace(*name, python_condition(value, *name));
  }
  // Agents talk to the providers the environment configures now.
  AgentEnvironment agents_env{llm::adapter_from_env, {}};
  // tools is optional and stays null when absent; the short-circuit keeps PyDict_Next from ever
  // seeing null.
  pos = 0;
  while (tools && PyDict_Next(tools, &pos, &key, &value)) {
    auto name = text_arg(key, "tool names");
    if (!name) return nullptr;
    auto tool = python_tool(value, *name);
    if (!tool) return nullptr;
    agents_env.tools.emplace(*name, std::move(*tool));
  }
  // build_context joins the parsed source with the handlers, conditions, predicate object and
  // agent environment. Any error string it returns becomes a ValueError.
  auto context = build_context(*source, std::move(native_handlers), std::move(native_conditions),
                               predicate_value->as_object(), agents_env);
  if (!context) {
    raise_value_error(context.error());
    return nullptr;
  }

  // The two empty fields are filled below: the subgraph list and the bundle. The store fields are
  // set once the store argument is checked. If an early return happens, the unique_ptr frees this
  // partly built core.
  auto core = std::make_unique<GraphCore>(GraphCore{*source, *context, {}, {}, nullptr, nullptr});
  json::Object bundled_subgraphs;
  pos = 0;
  // Flattens the subgraph tree. Each subgraph contributes its own context and also everything in
  // its list. For example, if A gets "b" whose Graph already holds "c", A's list becomes [b, c]
  // and its bundle holds both raw definitions. insert_or_assign lets a later definition replace an
  // earlier one with the same id.
  while (PyDict_Next(subgraphs, &pos, &key, &value)) {
    auto id = text_arg(key, "subgraph ids");
    if (!id) return nullptr;
    if (!PyObject_TypeCheck(value, graph_type)) {
      PyErr_Format(PyExc_TypeError, "subgraph '%s' must be a Graph", id->c_str());
      return nullptr;
    }
    const GraphCore& sub = core_of(value);
    core->subgraphs.emplace_back(*id, sub.context);
    bundled_subgraphs.insert_or_assign(*id, sub.source.raw);
    for (const auto& nested : sub.subgraphs) core->subgraphs.push_back(nested);
    if (const json::Value* more = sub.bundle.find("subgraphs"); more && more->is_object()) {
      for (const json::Member& m : more->as_object())
        bundled_subgraphs.insert_or_assign(m.name(), m.value);
    }
  }
  core->bundle = json::Value(json::Object{
      {"graph", source->raw}, {"subgraphs", json::Value(std::move(bundled_subgraphs))}});
  // None gives this Graph a fresh in-memory checkpointer. A SqliteStore is shared by copying its
  // shared_ptr, so graphs built on one store use the same file. sqlite keeps the typed pointer and
  // store keeps the generic one.
  if (store == Py_None) {
    core->store = std::make_shared<runtime::InMemoryCheckpointer>();
  } else if (PyObject_TypeCheck(store, store_type)) {
    core->sqlite = *reinterpret_cast<StoreObject*>(store)->store;
    core->store = core->sqlite;
  } else {
    PyErr_SetString(PyExc_TypeError, "store must be a SqliteStore or None");
    return nullptr;
  }

  // Allocation comes last, so a failure anywhere above leaves no Python object behind.
  PyObject* self = PyType_GenericAlloc(type, 0);
  if (!self) return nullptr;
  reinterpret_cast<GraphObject*>(self)->core = core.release();
  return self;
}

// (run_id, input) or (run_id, update, approve, checkpoint_id) into a request.
std::optional<RunRequest> start_request(PyObject* args) {
  PyObject *run_id = nullptr, *input = nullptr;
  if (!PyArg_ParseTuple(args, "OO", &run_id, &input)) return std::nullopt;
  auto id = text_arg(run_id, "run_id");
  if (!id) return std::nullopt;
  // input must convert to a JSON object; otherwise object_arg's TypeError is pending and nullopt
  // is returned.
  auto channels = object_arg(input, "input");
  if (!channels) return std::nullopt;
  RunRequest request;
  request.run_id = std::move(*id);
  request.input = std::move(*channels);
  return request;
}

// Only run_id is required. None in any other position means the argument was not given, so the
// matching request field keeps its default.
std::optional<RunRequest> resume_request(PyObject* args) {
  PyObject *run_id = nullptr, *update = Py_None, *approve = Py_None, *checkpoint = Py_None;
  if (!PyArg_ParseTuple(args, "O|OOO", &run_id, &update, &approve, &checkpoint))
    return std::nullopt;
  auto id = text_arg(run_id, "run_id");
  if (!id) return std::nullopt;
  RunRequest request;
  request.resume = true;
  request.run_id = std::move(*id);
  if (update != Py_None) {
    auto channels = object_arg(update, "inject");
    if (!channels) return std::nullopt;
    request.options.update = std::move(*channels);
  }
  // approve must convert to a JSON array whose elements are all strings. Any other shape raises a
  // TypeError.
  if (approve != Py_None) {
    auto names = from_python(approve);
    bool ok = names && names->is_array();
    if (ok) {
      for (const json::Value& n : names->as_array()) {
        ok = ok && n.is_string();
        request.approve.emplace_back(n.as_string());
      }
    }
    if (!ok) {
      PyErr_SetString(PyExc_TypeError, "approve must be a list of tool names");
      return std::nullopt;
    }
  }
  if (checkpoint != Py_None) {
    auto cid = text_arg(checkpoint, "checkpoint_id");
    if (!cid) return std::nullopt;
    request.options.checkpoint_id = std::move(*cid);
  }
  return request;
}

// A nullopt request means the parser already set a Python error. execute runs with the lock
// released, with no event sink and no cancel flag. The outcome is converted after the lock is
// retaken.
PyObject* run_now(PyObject* self, std::optional<RunRequest> request) {
  if (!request) return nullptr;
  RunOutcome outcome;
  {
    Unlocked unlocked;
    outcome = execute(core_of(self), std::move(*request), nullptr);
  }
  return outcome_to_python(outcome);
}

PyObject* run_streamed(PyObject* self, std::optional<RunRequest> request) {
  if (!request) return nullptr;
  // Every Stream field is set before the thread starts. If this allocation fails, no run is
  // started.
  PyObject* stream = PyType_GenericAlloc(stream_type, 0);
  if (!stream) return nullptr;
  auto* obj = reinterpret_cast<StreamObject*>(stream);
  auto shared = std::make_shared<StreamShared>();
  obj->shared = new std::shared_ptr<StreamShared>(shared);
  obj->graph = Py_NewRef(self);
  const GraphCore* core = &core_of(self);
  // Pushes under the mutex and notifies after releasing it, so a woken consumer can take the mutex
  // at once.
  EventSink sink = [shared](json::Value value) {
    {
      std::lock_guard lock(shared->mutex);
      shared->events.push_back(std::move(value));
    }
    shared->ready.notify_all();
  };
  // The request moves into the lambda. The caller gets the Stream back while the run proceeds.
  obj->worker = new std::thread([core, shared, sink, req = std::move(*request)]() mutable {
    // One thread state for the whole run, rather than one per handler call.
    PyGILState_STATE gil = PyGILState_Ensure();
    // Releasing the lock right after taking it keeps this thread's state, so the run's Python
    // handlers can reacquire the lock as this thread.
    PyThreadState* thread = PyEval_SaveThread();
    RunOutcome outcome = execute(*core, std::move(req), sink, &shared->cancel);
    PyEval_RestoreThread(thread);
    PyGILState_Release(gil);
    {
      // The outcome is published under the mutex and only after the interpreter lock is released,
      // so a waiter that sees done also sees the outcome.
      std::lock_guard lock(shared->mutex);
      shared->outcome = std::move(outcome);
      shared->done = true;
    }
    shared->ready.notify_all();
  });
  return stream;
}

// Each of the four methods pairs one argument parser (start or resume) with one way of running
// (now, or streamed in a thread).
PyObject* graph_run(PyObject* self, PyObject* args) { return run_now(self, start_request(args)); }
PyObject* graph_resume(PyObject* self, PyObject* args) {
  return run_now(self, resume_request(args));
}
PyObject* graph_stream(PyObject* self, PyObject* args) {
  return run_streamed(self, start_request(args));
}
PyObject* graph_stream_resume(PyObject* self, PyObject* args) {
  return run_streamed(self, resume_request(args));
}

// The store is read with the lock released. If it throws, Unlocked's destructor takes the lock
// back during unwinding, before guarded raises the Python error. PyList_SetItem steals item, so no
// extra decref is needed.
PyObject* graph_history(PyObject* self, PyObject* arg) {
  auto run_id = text_arg(arg, "run_id");
  if (!run_id) return nullptr;
  return guarded([&]() -> PyObject* {
    std::vector<runtime::Checkpoint> checkpoints;
    {
      Unlocked unlocked;
      checkpoints = core_of(self).store->history(*run_id);
    }
    Ref list(PyList_New(static_cast<Py_ssize_t>(checkpoints.size())));
    if (!list) return nullptr;
    for (size_t i = 0; i < checkpoints.size(); ++i) {
      PyObject* item = to_python(runtime::to_value(checkpoints[i]));
      if (!item) return nullptr;
      PyList_SetItem(list.get(), static_cast<Py_ssize_t>(i), item);
    }
    return list.release();
  });
}

// Converts the raw definition as it was given, building a new dict on each call.
PyObject* graph_definition(PyObject* self, PyObject*) {
  return to_python(core_of(self).source.raw);
}

PyMethodDef graph_methods[] = {
    {"run", graph_run, METH_VARARGS, "run(run_id, input): the result dict of a new run."},
    {"resume", graph_resume, METH_VARARGS,
     "resume(run_id, update=None, approve=None, checkpoint_id=None): the result dict."},
    {"stream", graph_stream, METH_VARARGS, "stream(run_id, input): a Stream of a new run."},
    {"stream_resume", graph_stream_resume, METH_VARARGS,
     "stream_resume(run_id, update=None, approve=None, checkpoint_id=None): a Stream."},
    {"history", graph_history, METH_O, "history(run_id): the run's checkpoints, oldest first."},
    {"definition", graph_definition, METH_NOARGS, "The definition as a dict."},
    {nullptr, nullptr, 0, nullptr},
};

PyType_Slot graph_slots[] = {
    {Py_tp_new, reinterpret_cast<void*>(graph_new)},
    {Py_tp_dealloc, reinterpret_cast<void*>(generic_dealloc<GraphObject>)},
    {Py_tp_methods, graph_methods},
    {Py_tp_doc, const_cast<char*>("A graph with its handlers and conditions, ready to run.")},
    {0, nullptr},
};
PyType_Spec graph_spec = {"keldrun_ai._engine.Graph", sizeof(GraphObject), 0, Py_TPFLAGS_DEFAULT,
                          graph_slots};

// ---- functions ----

PyObject* compile_yaml(PyObject*, PyObject* arg) {
  auto text = text_arg(arg, "yaml");
  if (!text) return nullptr;
  std::expected<json::Value, std::string> compiled;
  {
    Unlocked unlocked;
    compiled = compile_graph_yaml_keeping_metadata(*text);
  }
  if (!compiled) {
    raise_value_error(compiled.error());
    return nullptr;
  }
  std::string out = json::to_string(*compiled);
  return PyUnicode_FromStringAndSize(out.data(), static_cast<Py_ssize_t>(out.size()));
}

PyObject* run_component(PyObject*, PyObject* args) {
  // "s#" yields pointers into the arguments' UTF-8 data with their lengths. This works without
  // copying and keeps embedded NULs.
  const char *kind = nullptr, *params = nullptr, *channels = nullptr;
  Py_ssize_t kind_n = 0, params_n = 0, channels_n = 0;
  if (!PyArg_ParseTuple(args, "s#s#s#:run_component", &kind, &kind_n, &params, &params_n, &channels,
                        &channels_n)) {
    return nullptr;
  }
  std::expected<std::string, std::string> result;
  std::string internal;
  {
    // The strings stay alive: the tuple holding them outlives this call.
    Unlocked unlocked;
    try {
      result = sdk::run_component(std::string_view(kind, static_cast<size_t>(kind_n)),
                                  std::string_view(params, static_cast<size_t>(params_n)),
                                  std::string_view(channels, static_cast<size_t>(channels_n)));
    } catch (const std::exception& e) {
      // Only the message leaves the unlocked block; the Python exception is raised after the lock
      // is back.
      internal = e.what();
    }
  }
  // An internal failure is checked before the ValueError path, because in that case result was
  // never assigned.
  if (!internal.empty()) {
    raise_internal_failure(internal.c_str());
    return nullptr;
  }
  if (!result) {
    raise_value_error(result.error());
    return nullptr;
  }
  return PyUnicode_FromStringAndSize(result->data(), static_cast<Py_ssize_t>(result->size()));
}

// As keldrun.run_prebuilt, with the interpreter lock released while the agent runs. Everything
// that reads the environment (the providers it configures, the adapter) happens first, under
// the lock; the run is then a one-node graph of the catalogue agent.
PyObject* run_prebuilt(PyObject*, PyObject* args) {
  const char *name = nullptr, *input = nullptr, *options = nullptr;
  Py_ssize_t name_n = 0, input_n = 0, options_n = 0;
  // "z#" accepts None for options_json, which leaves options null and keeps the default override.
  if (!PyArg_ParseTuple(args, "s#s#z#:run_prebuilt", &name, &name_n, &input, &input_n, &options,
                        &options_n)) {
    return nullptr;
  }
  const std::string agent_name(name, static_cast<size_t>(name_n));
  std::optional<components::PrebuiltAgent> agent = components::prebuilt(agent_name);
  if (!agent) {
    raise_value_error("unknown prebuilt agent '" + agent_name + "'");
    return nullptr;
  }
  auto input_value = json::parse(std::string_view(input, static_cast<size_t>(input_n)));
  if (!input_value) {
    raise_value_error("invalid input JSON: " + input_value.error().message);
    return nullptr;
  }
  llm::ModelOverride chosen;
  if (options) {
    auto parsed = llm::parse_override(std::string_view(options, static_cast<size_t>(options_n)));
    if (!parsed) {
      raise_value_error(parsed.error());
      return nullptr;
    }
    chosen = std::move(*parsed);
  }
  // Providers are read from the environment here, under the lock, and resolved against the agent's
  // tier plus any provider or model named in the options.
  const llm::ModelPolicy policy;
  const std::vector<llm::LlmProvider> available = policy.available_from_env();
  const llm::ModelChoice choice =
      policy.resolve(agent->tier, available, chosen.provider, chosen.model);
  // The input channel and the agent's output channel share one description: a JSON value with the
  // replace reducer.
  const json::Value channel(
      json::Object{{"type", json::Value("json")}, {"reducer", json::Value("replace")}});
  json::Value spec(json::Object{{"name", json::Value(agent_name)},
                                {"provider", json::Value(llm::to_string(choice.provider))},
                                {"model", json::Value(choice.model)}});
  json::Value node(json::Object{{"id", json::Value("agent")},
                                {"type", json::Value("agent")},
                                {"label", json::Value("agent")},
                                {"metadata", json::Value(json::Object{{"prebuilt", spec}})}});
  json::Value definition(json::Object{
      {"id", json::Value("prebuilt")},
      {"version", json::Value("0.0.0")},
      {"name", json::Value(agent_name)},
      {"channels", json::Value(json::Object{{"input", channel}, {agent->output_channel, channel}})},
      {"nodes", json::Value(json::Array{node})},
      {"edges", json::Value(json::Array{})},
      {"entryNodeId", json::Value("agent")}});
  // A source failure is carried into context so that one test covers both. It is reported as an
  // internal failure, since this definition is built here rather than given by the caller.
  auto source = graph_from_value(definition);
  auto context =
      source ? build_context(*source, {}, {}, {}, AgentEnvironment{llm::adapter_from_env, {}})
             : std::unexpected(source.error());
  if (!context) {
    raise_internal_failure(context.error().c_str());
    return nullptr;
  }
  // Each call gets its own in-memory store, so the fixed run id "run-prebuilt" never meets an
  // earlier run.
  GraphCore core{*source, *context, {}, {}, std::make_shared<runtime::InMemoryCheckpointer>(),
                 nullptr};
  RunRequest request;
  request.run_id = "run-prebuilt";
  request.input = json::Object{{"input", std::move(*input_value)}};
  RunOutcome outcome;
  {
    Unlocked unlocked;
    outcome = execute(core, std::move(request), nullptr);
  }
  // Only a finished run is reshaped into JSON text with channels, resolvedModel and status. Any
  // other outcome goes through outcome_to_python, as Graph.run does.
  if (outcome.kind != RunOutcome::Kind::Done) return outcome_to_python(outcome);
  json::Object resolved{{"model", json::Value(choice.model)},
                        {"provider", json::Value(llm::to_string(choice.provider))}};
  json::Object result{{"channels", json::Value(std::move(outcome.state.channels))},
                      {"resolvedModel", json::Value(std::move(resolved))},
                      {"status", json::Value(graph::to_string(outcome.state.status))}};
  std::string text = json::to_string(json::Value(std::move(result)));
  return PyUnicode_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size()));
}

PyMethodDef module_functions[] = {
    {"compile_yaml", compile_yaml, METH_O,
     "compile_yaml(yaml): the graph definition JSON, node handler metadata and edge predicates "
     "kept."},
    {"run_prebuilt", run_prebuilt, METH_VARARGS,
     "run_prebuilt(name, input_json, options_json=None): as keldrun.run_prebuilt, with the\n"
     "interpreter lock released while the agent runs."},
    {"run_component", run_component, METH_VARARGS,
     "run_component(kind, params_json, channels_json): as keldrun.run_component, with the\n"
     "interpreter lock released while the component runs."},
    {nullptr, nullptr, 0, nullptr},
};

// PyType_FromSpec returns a new reference, which the global slot keeps. The extra Py_INCREF is the
// one PyModule_AddObject takes over on success; on failure it is dropped here.
int add_type(PyObject* module, PyType_Spec* spec, PyTypeObject** slot, const char* name) {
  PyObject* type = PyType_FromSpec(spec);
  if (!type) return -1;
  *slot = reinterpret_cast<PyTypeObject*>(type);
  Py_INCREF(type);
  if (PyModule_AddObject(module, name, type) < 0) {
    Py_DECREF(type);
    return -1;
  }
  return 0;
}

// graph_new depends on store_type and graph_type, and run_streamed on stream_type. Any failure
// returns -1, so the import fails.
int exec_module(PyObject* module) {
  if (register_state_type(module) < 0) return -1;
  if (add_type(module, &store_spec, &store_type, "SqliteStore") < 0) return -1;
  if (add_type(module, &stream_spec, &stream_type, "Stream") < 0) return -1;
  if (add_type(module, &graph_spec, &graph_type, "Graph") < 0) return -1;
  return 0;
}

// Multi-phase initialisation: Python creates the module from module_def and then calls exec_module
// on it.
PyModuleDef_Slot slots[] = {
    {Py_mod_exec, reinterpret_cast<void*>(exec_module)},
    {0, nullptr},
};

// m_size is 0, so there is no per-module state; the types live in the file-level pointers instead.
PyModuleDef module_def = {
    PyModuleDef_HEAD_INIT,
    "keldrun_ai._engine",
    "Graphs run from Python: node handlers and conditions in Python or built from metadata,\n"
    "events while a run goes on, checkpoints in memory or in a SQLite file, and the\n"
    "interpreter lock released while the engine works.",
    0,
    module_functions,
    slots,
    nullptr,
    nullptr,
    nullptr,
};

}  // namespace

}  // namespace keldrun::engine::py

// The name must be PyInit_ followed by the module's last component, _engine. Default visibility
// exports it even when the rest is built hidden, and PyModuleDef_Init hands the definition to
// multi-phase initialisation.
extern "C" __attribute__((visibility("default"))) PyObject* PyInit__engine() {
  return PyModuleDef_Init(&keldrun::engine::py::module_def);
}
