// The CPython binding: argument conversion, error mapping and module initialisation.
//
// Built against the stable ABI (3.10), so one module serves every interpreter from 3.10 on.
// Every function takes str arguments, calls one facade operation on the calling thread with the
// interpreter lock held, and returns a str or raises ValueError with the facade's message.
#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <array>
#include <exception>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "sdk/facade.h"
#include "sdk/run_component.h"
#include "sdk/run_prebuilt.h"

namespace {

using keldrun::sdk::FacadeResult;
using Args = std::span<const std::optional<std::string_view>>;

constexpr const char* kInternalFailure = "InternalFailure";

// Runs the interpreter's signal handlers while the engine waits on the network, so that Ctrl-C
// reaches a call that waits for minutes. A handler that raises (KeyboardInterrupt) interrupts the
// call; its exception is kept and raised in place of the call's result. The lock is held for the
// whole call, so the handlers may run from the engine's waits.
class SignalWatch {
 public:
  SignalWatch() = default;
  SignalWatch(const SignalWatch&) = delete;
  SignalWatch& operator=(const SignalWatch&) = delete;
  ~SignalWatch() {
    Py_XDECREF(type_);
    Py_XDECREF(value_);
    Py_XDECREF(traceback_);
  }

  // True once a handler has raised; asked again, it stays true.
  bool interrupted() {
    if (caught_) return true;
    if (PyErr_CheckSignals() == 0) return false;
    PyErr_Fetch(&type_, &value_, &traceback_);
    caught_ = true;
    return true;
  }

  // Sets the kept exception as the current one; false when no handler raised.
  bool raise() {
    if (!caught_) return false;
    PyErr_Restore(type_, value_, traceback_);
    type_ = value_ = traceback_ = nullptr;
    caught_ = false;
    return true;
  }

 private:
  bool caught_ = false;
  PyObject* type_ = nullptr;
  PyObject* value_ = nullptr;
  PyObject* traceback_ = nullptr;
};

struct Function {
  const char* name;
  const char* doc;
  std::array<const char*, 4> params;  // null-terminated keyword list
  int required;
  FacadeResult (*invoke)(Args args, SignalWatch& signals);
};

// ---- the facade calls, one per module function ----

FacadeResult call_engine_version(Args, SignalWatch&) { return keldrun::sdk::engine_version(); }

FacadeResult call_validate_graph_json(Args a, SignalWatch&) { return keldrun::sdk::validate_graph_json(*a[0]); }

FacadeResult call_compile_graph_yaml(Args a, SignalWatch&) { return keldrun::sdk::compile_graph_yaml(*a[0]); }

FacadeResult call_resolve_model(Args a, SignalWatch&) { return keldrun::sdk::resolve_model(*a[0], a[1], a[2]); }

FacadeResult call_available_providers(Args, SignalWatch&) { return keldrun::sdk::available_providers(); }

FacadeResult call_list_components(Args, SignalWatch&) { return keldrun::sdk::list_components(); }

FacadeResult call_list_prebuilt(Args, SignalWatch&) { return keldrun::sdk::list_prebuilt(); }

FacadeResult call_run_component(Args a, SignalWatch&) { return keldrun::sdk::run_component(*a[0], *a[1], *a[2]); }

FacadeResult call_run_prebuilt(Args a, SignalWatch& signals) {
  return keldrun::sdk::run_prebuilt(*a[0], *a[1], a[2], [&signals] { return signals.interrupted(); });
}

// The module functions, in the order they are added to the module.
constexpr Function kFunctions[] = {
    {"engine_version",
     "engine_version()\n--\n\nReturns the version of the bound native engine.",
     {nullptr},
     0,
     call_engine_version},
    {"validate_graph_json",
     "validate_graph_json(definition_json)\n--\n\n"
     "Validate a graph definition (JSON string). Returns a JSON array of validation\n"
     "errors \xe2\x80\x94 empty (`[]`) when the graph is structurally sound. Raises `ValueError`\n"
     "on malformed JSON.",
     {"definition_json", nullptr},
     1,
     call_validate_graph_json},
    {"compile_graph_yaml",
     "compile_graph_yaml(yaml)\n--\n\n"
     "Compile graph DSL YAML into a validated `GraphDefinition` (JSON string).\n"
     "Raises `ValueError` on parse, DSL, or structural validation failure.",
     {"yaml", nullptr},
     1,
     call_compile_graph_yaml},
    {"resolve_model",
     "resolve_model(tier, available_json=None, override_json=None)\n--\n\n"
     "Resolve a capability tier to a concrete `{ provider, model, recommended }`\n"
     "(the `ModelChoice` JSON). See the facade operation `resolve_model`.",
     {"tier", "available_json", "override_json", nullptr},
     1,
     call_resolve_model},
    {"available_providers",
     "available_providers()\n--\n\n"
     "The providers usable in the current process env (a JSON array of provider\n"
     "strings).",
     {nullptr},
     0,
     call_available_providers},
    {"list_components",
     "list_components()\n--\n\n"
     "The component kinds the registry knows how to build (JSON array of strings).",
     {nullptr},
     0,
     call_list_components},
    {"list_prebuilt",
     "list_prebuilt()\n--\n\nEvery prebuilt micro-agent definition (JSON array, camelCase).",
     {nullptr},
     0,
     call_list_prebuilt},
    {"run_component",
     "run_component(kind, params_json, channels_json)\n--\n\n"
     "Run a single component handler entirely inside the native engine.\n"
     "See the facade operation `run_component`.",
     {"kind", "params_json", "channels_json", nullptr},
     3,
     call_run_component},
    {"run_prebuilt",
     "run_prebuilt(name, input_json, options_json=None)\n--\n\n"
     "Run a prebuilt micro-agent entirely inside the native engine.\n"
     "See the facade operation `run_prebuilt`.",
     {"name", "input_json", "options_json", nullptr},
     2,
     call_run_prebuilt},
};

constexpr size_t kFunctionCount = sizeof(kFunctions) / sizeof(kFunctions[0]);

void raise_internal_failure(PyObject* module, const char* message) {
  PyObject* type = module ? PyObject_GetAttrString(module, kInternalFailure) : nullptr;
  if (type == nullptr) {
    // Without its exception type the failure cannot be reported as one.
    Py_FatalError("uncaught panic at ffi boundary");
  }
  PyErr_SetString(type, message);
  Py_DECREF(type);
}

// TypeError naming the parameter and the type that was given instead of str.
void raise_not_str(const Function& f, int index, PyObject* given) {
  PyObject* type_name = PyObject_GetAttrString(reinterpret_cast<PyObject*>(Py_TYPE(given)), "__name__");
  if (type_name == nullptr) {
    PyErr_Clear();
    PyErr_Format(PyExc_TypeError, "%s() argument '%s' must be str", f.name, f.params[index]);
    return;
  }
  PyErr_Format(PyExc_TypeError, "%s() argument '%s' must be str, not %U", f.name, f.params[index],
               type_name);
  Py_DECREF(type_name);
}

PyObject* dispatch(const Function& f, PyObject* module, PyObject* args, PyObject* kwargs) {
  // Argument matching in the interpreter's own wording: "O" for each parameter, the optional
  // ones after "|".
  char format[16];
  size_t n = 0;
  int count = 0;
  for (const char* p : f.params) {
    if (p == nullptr) break;
    if (count == f.required) format[n++] = '|';
    format[n++] = 'O';
    ++count;
  }
  format[n++] = ':';
  format[n] = '\0';
  std::string fmt = std::string(format) + f.name;

  PyObject* objs[3] = {nullptr, nullptr, nullptr};
  char* kwlist[4];
  for (int i = 0; i < 4; ++i) kwlist[i] = const_cast<char*>(f.params[static_cast<size_t>(i)]);
  if (!PyArg_ParseTupleAndKeywords(args, kwargs, fmt.c_str(), kwlist, &objs[0], &objs[1],
                                   &objs[2])) {
    return nullptr;
  }

  std::array<std::optional<std::string_view>, 3> values;
  for (int i = 0; i < count; ++i) {
    PyObject* o = objs[i];
    bool optional = i >= f.required;
    if (o == nullptr || (optional && o == Py_None)) continue;
    if (!PyUnicode_Check(o)) {
      raise_not_str(f, i, o);
      return nullptr;
    }
    Py_ssize_t size = 0;
    const char* utf8 = PyUnicode_AsUTF8AndSize(o, &size);
    if (utf8 == nullptr) return nullptr;  // e.g. a lone surrogate: UnicodeEncodeError
    values[static_cast<size_t>(i)] = std::string_view(utf8, static_cast<size_t>(size));
  }

  SignalWatch signals;
  FacadeResult result;
  try {
    result = f.invoke(Args(values.data(), static_cast<size_t>(count)), signals);
  } catch (const std::bad_alloc&) {
    return PyErr_NoMemory();
  } catch (const std::exception& e) {
    raise_internal_failure(module, e.what());
    return nullptr;
  } catch (...) {
    raise_internal_failure(module, "internal failure");
    return nullptr;
  }
  // An interrupted call raises the signal's exception, never a partial result.
  if (signals.raise()) return nullptr;
  if (!result) {
    PyObject* msg = PyUnicode_FromStringAndSize(result.error().data(),
                                                static_cast<Py_ssize_t>(result.error().size()));
    if (msg == nullptr) return nullptr;
    PyErr_SetObject(PyExc_ValueError, msg);
    Py_DECREF(msg);
    return nullptr;
  }
  return PyUnicode_FromStringAndSize(result->data(), static_cast<Py_ssize_t>(result->size()));
}

template <size_t I>
PyObject* trampoline(PyObject* module, PyObject* args, PyObject* kwargs) {
  return dispatch(kFunctions[I], module, args, kwargs);
}

template <size_t... I>
constexpr std::array<PyMethodDef, kFunctionCount> make_methods(std::index_sequence<I...>) {
  // The interpreter calls METH_KEYWORDS functions with three arguments, through PyCFunction.
  return {PyMethodDef{kFunctions[I].name,
                      reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(trampoline<I>)),
                      METH_VARARGS | METH_KEYWORDS, kFunctions[I].doc}...};
}

std::array<PyMethodDef, kFunctionCount> methods = make_methods(std::make_index_sequence<kFunctionCount>());

int exec_module(PyObject* module) {
  if (!PyModule_Check(module)) {
    PyErr_SetString(PyExc_TypeError, "keldrun: initialisation was handed an object that is not a module");
    return -1;
  }
  PyObject* failure = PyErr_NewExceptionWithDoc(
      "keldrun.InternalFailure",
      "A broken internal invariant inside the engine (not an ordinary error). Derived from\n"
      "BaseException so that handlers catching Exception do not swallow it.",
      PyExc_BaseException, nullptr);
  if (failure == nullptr) return -1;
  if (PyModule_AddObject(module, kInternalFailure, failure) < 0) {
    Py_DECREF(failure);
    return -1;
  }
  PyObject* name = PyModule_GetNameObject(module);
  if (name == nullptr) return -1;
  for (PyMethodDef& def : methods) {
    PyObject* fn = PyCFunction_NewEx(&def, module, name);
    if (fn == nullptr) {
      Py_DECREF(name);
      return -1;
    }
    if (PyModule_AddObject(module, def.ml_name, fn) < 0) {
      Py_DECREF(fn);
      Py_DECREF(name);
      return -1;
    }
  }
  Py_DECREF(name);
  return 0;
}

PyModuleDef_Slot slots[] = {
    {Py_mod_exec, reinterpret_cast<void*>(exec_module)},
    {0, nullptr},
};

PyModuleDef module_def = {
    PyModuleDef_HEAD_INIT,
    "keldrun",
    "The native `keldrun` extension module.\n\n"
    "The name of the initialisation entry point, `PyInit_keldrun`, must match the name of the\n"
    "built library, so that the built artifact imports as `keldrun`.",
    0,
    nullptr,
    slots,
    nullptr,
    nullptr,
    nullptr,
};

}  // namespace

extern "C" __attribute__((visibility("default"))) PyObject* PyInit_keldrun() {
  return PyModuleDef_Init(&module_def);
}
