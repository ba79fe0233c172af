// Shared pieces of the `_engine` binding: owned references, the interpreter lock, conversions
// between JSON values and Python objects, and Python errors as text.
//
// Built against the stable ABI (3.10), like the `keldrun` module.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <expected>
#include <string>
#include <string_view>
#include <utility>

#include "graph/state.h"
#include "json/value.h"

namespace keldrun::engine::py {

// An owned reference.
class Ref {
 public:
  Ref() = default;
  explicit Ref(PyObject* p) noexcept : p_(p) {}  // steals
  static Ref borrow(PyObject* p) noexcept {
    Py_XINCREF(p);
    return Ref(p);
  }
  Ref(Ref&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
  Ref& operator=(Ref&& o) noexcept {
    if (this != &o) {
      Py_XDECREF(p_);
      p_ = std::exchange(o.p_, nullptr);
    }
    return *this;
  }
  Ref(const Ref&) = delete;
  Ref& operator=(const Ref&) = delete;
  ~Ref() { Py_XDECREF(p_); }
  PyObject* get() const noexcept { return p_; }
  PyObject* release() noexcept { return std::exchange(p_, nullptr); }
  explicit operator bool() const noexcept { return p_ != nullptr; }

 private:
  PyObject* p_ = nullptr;
};

// Holds the interpreter lock on any thread for its scope.
class Gil {
 public:
  Gil() noexcept : state_(PyGILState_Ensure()) {}
  ~Gil() { PyGILState_Release(state_); }
  Gil(const Gil&) = delete;
  Gil& operator=(const Gil&) = delete;

 private:
  PyGILState_STATE state_;
};

// Lets other Python threads run for its scope (the caller holds the lock before and after).
class Unlocked {
 public:
  Unlocked() noexcept : save_(PyEval_SaveThread()) {}
  ~Unlocked() { PyEval_RestoreThread(save_); }
  Unlocked(const Unlocked&) = delete;
  Unlocked& operator=(const Unlocked&) = delete;

 private:
  PyThreadState* save_;
};

// A Python object shared with native code that may drop it on any thread without the lock.
class Shared {
 public:
  explicit Shared(PyObject* p) noexcept : p_(p) { Py_XINCREF(p_); }
  ~Shared() {
    if (p_ && Py_IsInitialized()) {
      Gil gil;
      Py_DECREF(p_);
    }
  }
  Shared(const Shared&) = delete;
  Shared& operator=(const Shared&) = delete;
  PyObject* get() const noexcept { return p_; }

 private:
  PyObject* p_;
};

// JSON value to a new Python object (dicts, lists, str, int, float, bool, None).
PyObject* to_python(const json::Value& value);
PyObject* to_python(const json::Object& object);
// A Python object to a JSON value; the message says what could not be converted.
std::expected<json::Value, std::string> from_python(PyObject* object);

// The pending Python exception as "TypeName: message", cleared.
std::string take_error_text();
// True when the pending exception must stop the run rather than fail a node.
bool pending_error_aborts();

// Python exceptions that end a run as they are (KeyboardInterrupt, SystemExit): carried through
// the engine to the call that started the run, which raises them again.
struct PythonAbort {
  PyObject* type = nullptr;
  PyObject* value = nullptr;
  PyObject* traceback = nullptr;
  // Takes the pending exception.
  static PythonAbort fetch();
  // Raises it again (the lock held); the references pass to the interpreter.
  void restore() const;
};

// The read-only mapping of a run's channels handed to Python handlers and conditions.
PyObject* make_state(graph::GraphState state);
const graph::GraphState* state_of(PyObject* object);  // nullptr for anything else
int register_state_type(PyObject* module);

// Raises the engine's error (keldrun_ai's KeldrunError base: ValueError) with `message`.
void raise_value_error(std::string_view message);
// Raises keldrun.InternalFailure with `message`.
void raise_internal_failure(const char* message);

}  // namespace keldrun::engine::py
