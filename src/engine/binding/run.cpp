/*
 * Wraps Python callables as node handlers, edge conditions and agent tools, and drives one run of
 * a graph. Each wrapper first checks whether the run was stopped, then takes the interpreter lock,
 * calls Python with a read-only state view or the tool's JSON arguments, and converts the answer
 * back. Exceptions that must end the run are thrown as PythonAbort; others become node errors,
 * condition failures or tool errors. execute runs with the lock released, installs the RunControl
 * those checks read and maps every way a run ends onto a RunOutcome, which outcome_to_python turns
 * into a result dict or a raised exception.
 */
#include "engine/binding/run.h"

#include <new>
#include <stdexcept>

#include "async/internal_failure.h"
#include "async/task.h"
#include "engine/agent_source.h"
#include "http/client.h"
#include "runtime/channels.h"

namespace keldrun::engine::py {

namespace {

// The channel holding tool names already granted; approval_update reads it from the latest
// checkpoint and writes the grant back under the same name.
constexpr std::string_view kApprovedTools = "__approvedTools";

// Python code is not started for a run whose caller gave up.
void stop_if_asked() {
  // current_run() is null outside a run, so nothing is thrown there; RunStopped is the type
  // execute catches and reports as an Abort.
  if (RunControl* control = current_run(); control && control->stopped()) throw RunStopped{};
}

// A missing attribute (its AttributeError cleared) and None both give nullopt with no error; a
// non-str or undecodable value gives nullopt and assigns `error`, so when several fields are bad
// the last one read is the one reported.
std::optional<std::string> optional_text(PyObject* object, const char* attr, std::string& error) {
  Ref value(PyObject_GetAttrString(object, attr));
  if (!value) {
    PyErr_Clear();
    return std::nullopt;
  }
  if (value.get() == Py_None) return std::nullopt;
  if (!PyUnicode_Check(value.get())) {
    error = std::string("`") + attr + "` must be a str";
    return std::nullopt;
  }
  Py_ssize_t size = 0;
  const char* text = PyUnicode_AsUTF8AndSize(value.get(), &size);
  if (!text) {
    error = take_error_text();
    return std::nullopt;
  }
  return std::string(text, static_cast<size_t>(size));
}

// None means no updates; anything else must convert to a JSON object, so a list such as [1]
// converts but is rejected as not a dict.
std::expected<json::Object, std::string> update_of(PyObject* value) {
  if (value == Py_None) return json::Object{};
  auto converted = from_python(value);
  if (!converted) return std::unexpected("its update is not JSON: " + converted.error());
  if (!converted->is_object()) return std::unexpected(std::string("its update must be a dict"));
  return converted->as_object();
}

// A handler's return value: a dict of channel updates, None, or a NodeOutput-like object.
runtime::NodeOutput output_of(PyObject* result, const std::string& node_id) {
  // `fail` builds a fresh output carrying only the error, so nothing partly read leaks out; a
  // handler of node 'a' returning 5 has no `update` attribute and gives "node 'a' returned
  // something that is neither a dict of channel updates nor a NodeOutput".
  runtime::NodeOutput out;
  auto fail = [&](const std::string& why) {
    runtime::NodeOutput failed;
    failed.error = "node '" + node_id + "' returned " + why;
    return failed;
  };
  // A dict or None is the whole update; no NodeOutput attribute is looked at.
  if (result == Py_None || PyDict_Check(result)) {
    auto update = update_of(result);
    if (!update) return fail("a dict whose values are not JSON: " + update.error());
    out.update_ = std::move(*update);
    return out;
  }
  // Any other object is accepted by its attributes alone: `update` is required, every other field
  // is read only when present.
  Ref update(PyObject_GetAttrString(result, "update"));
  if (!update) {
    PyErr_Clear();
    return fail("something that is neither a dict of channel updates nor a NodeOutput");
  }
  auto channels = update_of(update.get());
  if (!channels) return fail("a NodeOutput whose " + channels.error());
  std::string error;
  // Every field is read before `error` is checked, so one bad field still lets the others be read,
  // and the result fails as a whole below.
  std::optional<std::string> interrupt = optional_text(result, "interrupt", error);
  out.error = optional_text(result, "error", error);
  out.wake_at = optional_text(result, "wake_at", error);
  out.awaiting_signal = optional_text(result, "awaiting_signal", error);
  if (auto category = optional_text(result, "category", error)) {
    // Text that names no category leaves out.category empty and records the error, which fails the
    // whole output.
    out.category = graph::failure_category_from(*category);
    if (!out.category) error = "`category` must be \"transient\", \"permanent\" or \"unknown\"";
  }
  // A missing `goto` attribute or None leaves goto_ unset; a string becomes one target, a list
  // several.
  Ref go(PyObject_GetAttrString(result, "goto"));
  if (!go) PyErr_Clear();
  if (go && go.get() != Py_None) {
    auto targets = from_python(go.get());
    std::vector<graph::NodeId> ids;
    // A value that does not convert to JSON falls to the same message as a wrong shape.
    if (targets && targets->is_string()) {
      ids.emplace_back(targets->as_string());
    } else if (targets && targets->is_array()) {
      for (const json::Value& t : targets->as_array()) {
        // The loop keeps going after a non-string item, but the recorded error turns the whole
        // output into a failure below.
        if (!t.is_string()) error = "`goto` must be a node id or a list of node ids";
        ids.emplace_back(t.as_string());
      }
    } else {
      error = "`goto` must be a node id or a list of node ids";
    }
    out.goto_ = std::move(ids);
  }
  if (!error.empty()) return fail("a NodeOutput whose " + error);
  if (interrupt) {
    // The update travels with the interrupt: applied, then the run suspends.
    out.interrupt = runtime::Interrupt{std::move(*interrupt), std::move(*channels)};
  } else {
    out.update_ = std::move(*channels);
  }
  return out;
}

// The update granting `names` on top of what the run already approved.
json::Object approval_update(const runtime::Checkpointer& store, const GraphCore& core,
                             const std::string& run_id, const std::vector<std::string>& names) {
  // Starts from the granted list in the run's latest checkpoint; with no checkpoint, or a channel
  // value that is not an array, it starts empty.
  json::Array granted;
  if (auto latest = store.load(run_id)) {
    if (const json::Value* have = latest->state.channels.find(kApprovedTools);
        have && have->is_array()) {
      granted = have->as_array();
    }
  }
  json::Array added;
  // Names already granted, or already added by this call, are skipped: granted ["a"] with names
  // ["a", "b", "b"] adds only ["b"].
  for (const std::string& name : names) {
    bool known = false;
    for (const json::Value& g : granted) known = known || g.as_string() == name;
    for (const json::Value& g : added) known = known || g.as_string() == name;
    if (!known) added.push_back(json::Value(name));
  }
  // With an Append reducer only the new names are sent, since the reducer adds them to the stored
  // list; otherwise the full list replaces the channel. Granted ["a"], added ["b"]: Append sends
  // ["b"], any other reducer ["a", "b"].
  auto declared = core.source.definition.channels.find(std::string(kApprovedTools));
  bool appends = declared != core.source.definition.channels.end() &&
                 declared->second.reducer == graph::ChannelReducer::Append;
  if (!appends) granted.insert(granted.end(), added.begin(), added.end());
  return json::Object{{kApprovedTools, json::Value(appends ? added : granted)}};
}

}  // namespace

// The callable is held through Shared so the closure may be copied and dropped on any engine
// thread; dropping takes the lock itself. The stop check runs before the lock is taken, so a
// stopped run does not wait for it.
runtime::SharedNodeHandler python_handler(PyObject* callable, std::string node_id) {
  auto fn = std::make_shared<Shared>(callable);
  return runtime::sync_handler([fn, node_id](graph::GraphState state) {
    stop_if_asked();
    Gil gil;
    Ref view(make_state(std::move(state)));
    // A null view (make_state failed) skips the call and takes the same path as a call that
    // raised.
    Ref result(view ? PyObject_CallFunctionObjArgs(fn->get(), view.get(), nullptr) : nullptr);
    if (!result) {
      // Aborting exceptions leave the run as PythonAbort; any other exception becomes this node's
      // error text, a node failure rather than a run failure.
      if (pending_error_aborts()) throw PythonAbort::fetch();
      runtime::NodeOutput failed;
      failed.error = take_error_text();
      return failed;
    }
    return output_of(result.get(), node_id);
  });
}

// Unlike a handler, a condition that raises throws, so the run fails instead of taking a branch as
// if the condition were false.
runtime::EdgeCondition python_condition(PyObject* callable, std::string name) {
  auto fn = std::make_shared<Shared>(callable);
  return [fn, name](const graph::GraphState& state) -> bool {
    stop_if_asked();
    Gil gil;
    Ref view(make_state(state));
    Ref result(view ? PyObject_CallFunctionObjArgs(fn->get(), view.get(), nullptr) : nullptr);
    // PyObject_IsTrue gives -1 when it raises; a failed call or state view is given -1 too, so
    // every failure meets one check.
    int truth = result ? PyObject_IsTrue(result.get()) : -1;
    if (truth < 0) {
      if (pending_error_aborts()) throw PythonAbort::fetch();
      throw std::runtime_error("condition '" + name + "' raised " + take_error_text());
    }
    return truth == 1;
  };
}

// The description defaults to "Tool 'name'." and is replaced only by a non-empty str __doc__; a
// __doc__ that cannot be read or decoded keeps the default. The parameter schema is a bare object
// with no declared properties.
std::optional<agents::RegisteredTool> python_tool(PyObject* callable, const std::string& name) {
  // The TypeError is left pending with nullopt, so the caller can return NULL to Python.
  if (!PyCallable_Check(callable)) {
    PyErr_Format(PyExc_TypeError, "tool '%s' is not callable", name.c_str());
    return std::nullopt;
  }
  agents::ToolDefinition def;
  def.name = name;
  def.description = "Tool '" + name + "'.";
  Ref doc(PyObject_GetAttrString(callable, "__doc__"));
  if (!doc) PyErr_Clear();
  if (doc && PyUnicode_Check(doc.get())) {
    Py_ssize_t size = 0;
    const char* text = PyUnicode_AsUTF8AndSize(doc.get(), &size);
    if (text && size > 0) def.description.assign(text, static_cast<size_t>(size));
    if (!text) PyErr_Clear();
  }
  def.parameters = json::Value(json::Object{{"type", json::Value("object")}});
  auto fn = std::make_shared<Shared>(callable);
  agents::ToolHandler handler =
      agents::sync_tool([fn](json::Value arguments) -> agents::ToolResult {
        stop_if_asked();
        Gil gil;
        Ref args(to_python(arguments));
        // The tool receives all its arguments as one Python object converted from the JSON value,
        // and must return something from_python can convert.
        Ref result(args ? PyObject_CallFunctionObjArgs(fn->get(), args.get(), nullptr) : nullptr);
        if (!result) {
          if (pending_error_aborts()) throw PythonAbort::fetch();
          return std::unexpected(take_error_text());
        }
        auto value = from_python(result.get());
        if (!value)
          return std::unexpected("the tool returned what JSON cannot hold: " + value.error());
        return std::move(*value);
      });
  return agents::RegisteredTool{std::move(def), std::move(handler)};
}

RunOutcome execute(const GraphCore& core, RunRequest request, EventSink sink,
                   const std::atomic<bool>* cancel) {
  RunOutcome outcome;
  try {
    // Each run gets its own runtime over the graph's shared context, subgraph contexts and
    // checkpointer.
    runtime::GraphRuntime rt(core.context);
    for (const auto& [id, ctx] : core.subgraphs) rt.register_subgraph(id, ctx);
    rt.set_checkpointer(core.store);
    DeltaListener deltas;
    if (sink) {
      // The listeners capture `sink` and `rt` by reference; both outlive the run, which ends
      // within this try block. Text pieces become "textDelta" events stamped with the run id and
      // the runtime's clock.
      rt.event_bus().add_listener(
          [&sink](const runtime::RunEvent& e) { sink(runtime::to_value(e)); });
      deltas = [&sink, &rt, run_id = request.run_id](std::string_view node_id, uint32_t turn,
                                                     std::string_view label,
                                                     std::string_view delta) {
        sink(json::Value(json::Object{{"type", json::Value("textDelta")},
                                      {"runId", json::Value(run_id)},
                                      {"timestamp", json::Value(rt.now_string())},
                                      {"nodeId", json::Value(node_id)},
                                      {"turn", json::Value(turn)},
                                      {"label", json::Value(label)},
                                      {"delta", json::Value(delta)}}));
      };
    }
    RunControl control;
    // Without a sink no delta callback is installed; RunScope makes `control` what current_run()
    // returns while the scope lasts.
    control.deltas = sink ? &deltas : nullptr;
    control.cancel = cancel;
    RunScope run_scope(&control);
    // Network waits look every tenth of a second whether the caller gave up: a stream's
    // consumer by its flag, a caller on this thread by a pending signal (Ctrl-C).
    http::InterruptGuard interrupt_guard([&]() {
      // With a cancel flag only the flag is read, without the lock. Without one the lock is taken
      // briefly to run Python's signal handlers; an exception they raise is kept in outcome.abort.
      // Once stop is set the check is not repeated, so a later fetch cannot replace the kept
      // exception.
      if (cancel) {
        if (cancel->load()) control.stop = true;
      } else if (!control.stop.load()) {
        Gil gil;
        if (PyErr_CheckSignals() < 0) {
          outcome.abort = PythonAbort::fetch();
          control.stop = true;
        }
      }
      return control.stop.load();
    });
    runtime::RunResult result;
    if (request.resume) {
      // The grant is merged into the caller's resume update, overriding any value the caller gave
      // for the same channel.
      if (!request.approve.empty()) {
        json::Object grant = approval_update(*core.store, core, request.run_id, request.approve);
        if (!request.options.update) request.options.update = json::Object{};
        for (const json::Member& m : grant)
          request.options.update->insert_or_assign(m.name(), m.value);
      }
      result = async::sync_wait(rt.resume(request.run_id, std::move(request.options)));
    } else {
      // Only a fresh start records the graph bundle in a file store, keyed by run id.
      if (core.sqlite) core.sqlite->remember_graph(request.run_id, core.bundle);
      result = async::sync_wait(rt.start(request.run_id, std::move(request.input)));
    }
    // A stop overrides the result: even a finished or failed run is reported as an Abort.
    if (control.stopped()) throw RunStopped{};
    if (!result) {
      outcome.kind = RunOutcome::Kind::Error;
      outcome.message = "runtime error: " + result.error().message();
    } else {
      outcome.state = std::move(*result);
    }
  } catch (const RunStopped&) {
    outcome.kind = RunOutcome::Kind::Abort;
    // A stop from the cancel flag or a node check carries no exception, so a KeyboardInterrupt is
    // made for the caller to raise; the lock is taken because this catch runs with it released.
    if (!outcome.abort.type) {
      Gil gil;
      PyErr_SetNone(PyExc_KeyboardInterrupt);
      outcome.abort = PythonAbort::fetch();
    }
  } catch (const PythonAbort& abort) {
    outcome.kind = RunOutcome::Kind::Abort;
    outcome.abort = abort;
  } catch (const StoreError& e) {
    outcome.kind = RunOutcome::Kind::Error;
    outcome.message = e.what();
  } catch (const std::bad_alloc&) {
    outcome.kind = RunOutcome::Kind::Internal;
    outcome.message = "out of memory";
  } catch (const std::exception& e) {
    outcome.kind = RunOutcome::Kind::Internal;
    outcome.message = e.what();
  }
  return outcome;
}

// Creates Python objects without taking the lock, so the caller must hold it. Error raises
// ValueError through raise_value_error, Internal raises InternalFailure and Abort hands the kept
// exception back; each returns nullptr.
PyObject* outcome_to_python(RunOutcome& outcome) {
  switch (outcome.kind) {
    case RunOutcome::Kind::Error:
      raise_value_error(outcome.message);
      return nullptr;
    case RunOutcome::Kind::Internal:
      raise_internal_failure(outcome.message.c_str());
      return nullptr;
    case RunOutcome::Kind::Abort:
      outcome.abort.restore();
      // Reset so the references handed to the interpreter are not used again by this outcome.
      outcome.abort = PythonAbort{};  // the interpreter owns it now
      return nullptr;
    case RunOutcome::Kind::Done:
      break;
  }
  const graph::GraphState& s = outcome.state;
  Ref result(PyDict_New());
  if (!result) return nullptr;
  // `put` wraps each value in a Ref, so it is released whether or not insertion works; a null
  // value (failed conversion, exception pending) makes it false.
  auto put = [&](const char* key, PyObject* value) {
    Ref v(value);
    return v && PyDict_SetItemString(result.get(), key, v.get()) == 0;
  };
  auto text = [](std::string_view t) {
    // Invalid UTF-8 becomes replacement characters instead of failing the whole result.
    return PyUnicode_DecodeUTF8(t.data(), static_cast<Py_ssize_t>(t.size()), "replace");
  };
  // The && chain stops at the first failure, so later values are never created, and the partly
  // filled dict is dropped with its Ref.
  bool ok = put("runId", text(s.run_id)) && put("status", text(graph::to_string(s.status))) &&
            put("channels", to_python(s.channels)) &&
            put("currentNodeId", text(s.current_node_id)) &&
            put("version", PyLong_FromUnsignedLongLong(s.version)) &&
            put("checkpointId", s.checkpoint_id ? text(*s.checkpoint_id) : Py_NewRef(Py_None));
  return ok ? result.release() : nullptr;
}

}  // namespace keldrun::engine::py
