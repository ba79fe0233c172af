// JSON values and Python objects, Python errors as text, and the State mapping type.
#include <cmath>
#include <string>
#include <vector>

#include "engine/binding/py.h"

namespace keldrun::engine::py {

namespace {

// The check runs before any type test, so even a None at depth 129 fails, while 128 nested lists
// around a scalar pass.
constexpr int kMaxDepth = 128;  // as deep as the JSON reader goes

// The "replace" handler puts U+FFFD in place of invalid bytes, so decoding fails only on memory
// errors.
PyObject* string_to_python(std::string_view s) {
  // Strings from Python arrive as UTF-8 (surrogates refused on the way in); anything else came
  // from the engine's own reader, which keeps valid UTF-8.
  return PyUnicode_DecodeUTF8(s.data(), static_cast<Py_ssize_t>(s.size()), "replace");
}

// Falls back to "object" and clears the lookup error, so it can be called while an error message
// is being built without leaving an exception pending.
std::string type_name(PyObject* object) {
  Ref name(PyObject_GetAttrString(reinterpret_cast<PyObject*>(Py_TYPE(object)), "__name__"));
  if (!name) {
    PyErr_Clear();
    return "object";
  }
  Py_ssize_t size = 0;
  const char* text = PyUnicode_AsUTF8AndSize(name.get(), &size);
  if (!text) {
    PyErr_Clear();
    return "object";
  }
  return std::string(text, static_cast<size_t>(size));
}

// Returns the value or an error text. The text is taken from any pending Python error, so none is
// left set on that path.
std::expected<json::Value, std::string> convert(PyObject* o, int depth) {
  if (depth > kMaxDepth) return std::unexpected(std::string("value nested too deeply"));
  // None, True and False are tested by identity before PyLong_Check, because bool is an int
  // subclass and would otherwise turn into 1 or 0.
  if (o == Py_None) return json::Value();
  if (o == Py_True) return json::Value(true);
  if (o == Py_False) return json::Value(false);
  if (PyLong_Check(o)) {
    int overflow = 0;
    // -1 is a valid result, so failure is told apart by also checking PyErr_Occurred.
    long long n = PyLong_AsLongLongAndOverflow(o, &overflow);
    if (overflow == 0) {
      if (n == -1 && PyErr_Occurred()) return std::unexpected(take_error_text());
      return json::Value(static_cast<int64_t>(n));
    }
    // A positive overflow is tried again as unsigned: 2**64-1 becomes UInt, while 2**64, and
    // anything below -2**63, is refused.
    if (overflow > 0) {
      unsigned long long u = PyLong_AsUnsignedLongLong(o);
      if (!PyErr_Occurred()) return json::Value(static_cast<uint64_t>(u));
      PyErr_Clear();
    }
    return std::unexpected(std::string("integer out of the 64-bit range"));
  }
  // Float subclasses are accepted; NaN and infinities pass through as doubles.
  if (PyFloat_Check(o)) return json::Value(PyFloat_AsDouble(o));
  if (PyUnicode_Check(o)) {
    Py_ssize_t size = 0;
    // Fails on strings holding lone surrogates; the resulting UnicodeEncodeError becomes the
    // message.
    const char* text = PyUnicode_AsUTF8AndSize(o, &size);
    if (!text) return std::unexpected(take_error_text());
    return json::Value(std::string_view(text, static_cast<size_t>(size)));
  }
  // Members are gathered in dict iteration order and handed to Object::from_unsorted. Non-str keys
  // are refused, not converted.
  if (PyDict_Check(o)) {
    std::vector<json::Member> members;
    members.reserve(static_cast<size_t>(PyDict_Size(o)));
    PyObject* key = nullptr;
    PyObject* value = nullptr;
    Py_ssize_t pos = 0;
    while (PyDict_Next(o, &pos, &key, &value)) {
      if (!PyUnicode_Check(key)) {
        return std::unexpected("dict keys must be str, not " + type_name(key));
      }
      Py_ssize_t size = 0;
      const char* text = PyUnicode_AsUTF8AndSize(key, &size);
      if (!text) return std::unexpected(take_error_text());
      auto v = convert(value, depth + 1);
      if (!v) return v;
      members.push_back(json::Member{json::Value(std::string_view(text, static_cast<size_t>(size))),
                                     std::move(*v)});
    }
    return json::Value(json::Object::from_unsorted(std::move(members)));
  }
  // Only lists and tuples are arrays; other iterables such as sets or generators fall through to
  // the error at the end.
  if (PyList_Check(o) || PyTuple_Check(o)) {
    Py_ssize_t n = PySequence_Size(o);
    json::Array items;
    items.reserve(static_cast<size_t>(n));
    for (Py_ssize_t i = 0; i < n; ++i) {
      // PySequence_GetItem returns a new reference, which Ref releases on every path.
      Ref item(PySequence_GetItem(o, i));
      if (!item) return std::unexpected(take_error_text());
      auto v = convert(item.get(), depth + 1);
      if (!v) return v;
      items.push_back(std::move(*v));
    }
    return json::Value(std::move(items));
  }
  // A State object turns into its channels object, so a handler can return the state it was given.
  if (const graph::GraphState* state = state_of(o)) return json::Value(state->channels);
  return std::unexpected("a " + type_name(o) + " is not a JSON value");
}

}  // namespace

// Returns a new reference, or nullptr with a Python error set. The typed getters are dereferenced
// unchecked because the switch already matched their type.
PyObject* to_python(const json::Value& value) {
  switch (value.type()) {
    case json::Type::Null:
      Py_RETURN_NONE;
    case json::Type::Bool:
      return PyBool_FromLong(value.as_bool() ? 1 : 0);
    case json::Type::Int:
      return PyLong_FromLongLong(*value.get_i64());
    case json::Type::UInt:
      return PyLong_FromUnsignedLongLong(*value.get_u64());
    case json::Type::Double:
      return PyFloat_FromDouble(*value.get_f64());
    case json::Type::String:
      return string_to_python(value.as_string());
    case json::Type::Array: {
      const json::Array& items = value.as_array();
      Ref list(PyList_New(static_cast<Py_ssize_t>(items.size())));
      if (!list) return nullptr;
      for (size_t i = 0; i < items.size(); ++i) {
        PyObject* item = to_python(items[i]);
        if (!item) return nullptr;
        // The item's reference goes into the list, so it is not decremented. If a later item
        // fails, Ref frees a list whose unfilled slots are NULL, which list deallocation
        // tolerates.
        PyList_SetItem(list.get(), static_cast<Py_ssize_t>(i), item);  // steals
      }
      return list.release();
    }
    case json::Type::Object:
      return to_python(value.as_object());
  }
  // Reached only if type() returns a value outside the enumeration.
  Py_RETURN_NONE;
}

PyObject* to_python(const json::Object& object) {
  Ref dict(PyDict_New());
  if (!dict) return nullptr;
  for (const json::Member& m : object) {
    // Members are inserted in the Object's iteration order; a failed key or value conversion drops
    // the whole dict through Ref.
    Ref key(string_to_python(m.name()));
    Ref value(to_python(m.value));
    if (!key || !value || PyDict_SetItem(dict.get(), key.get(), value.get()) < 0) return nullptr;
  }
  return dict.release();
}

std::expected<json::Value, std::string> from_python(PyObject* object) { return convert(object, 0); }

// Consumes the pending error: ValueError("bad") gives "ValueError: bad". A blank str() gives just
// the type name. No pending error gives "error", and an unreadable __name__ gives "Exception".
std::string take_error_text() {
  PyObject *type = nullptr, *value = nullptr, *traceback = nullptr;
  PyErr_Fetch(&type, &value, &traceback);
  PyErr_NormalizeException(&type, &value, &traceback);
  Ref t(type), v(value), tb(traceback);
  std::string name = type ? "Exception" : "error";
  if (type) {
    Ref n(PyObject_GetAttrString(type, "__name__"));
    if (n && PyUnicode_Check(n.get())) {
      const char* text = PyUnicode_AsUTF8AndSize(n.get(), nullptr);
      if (text) name = text;
    }
  }
  std::string message;
  if (value) {
    Ref s(PyObject_Str(value));
    Py_ssize_t size = 0;
    const char* text = s ? PyUnicode_AsUTF8AndSize(s.get(), &size) : nullptr;
    if (text) message.assign(text, static_cast<size_t>(size));
  }
  // Drops any error raised by the __name__ or str() lookups above, so the caller never sees a
  // pending exception.
  PyErr_Clear();
  return message.empty() ? name : name + ": " + message;
}

// Tests the pending error without clearing it; subclasses of either type also match.
bool pending_error_aborts() {
  return PyErr_ExceptionMatches(PyExc_KeyboardInterrupt) ||
         PyErr_ExceptionMatches(PyExc_SystemExit);
}

// Takes the three references and clears the pending error; restore hands them back to the
// interpreter as the pending error.
PythonAbort PythonAbort::fetch() {
  PythonAbort abort;
  PyErr_Fetch(&abort.type, &abort.value, &abort.traceback);
  return abort;
}

void PythonAbort::restore() const { PyErr_Restore(type, value, traceback); }

// Decoded with "replace", so a message with invalid UTF-8 still raises a ValueError.
void raise_value_error(std::string_view message) {
  Ref text(
      PyUnicode_DecodeUTF8(message.data(), static_cast<Py_ssize_t>(message.size()), "replace"));
  if (text) PyErr_SetObject(PyExc_ValueError, text.get());
}

// keldrun.InternalFailure is looked up at each raise; if the module or attribute cannot be got,
// that error is cleared and a SystemError carries the message.
void raise_internal_failure(const char* message) {
  Ref module(PyImport_ImportModule("keldrun"));
  Ref type(module ? PyObject_GetAttrString(module.get(), "InternalFailure") : nullptr);
  if (!type) {
    PyErr_Clear();
    PyErr_SetString(PyExc_SystemError, message);
    return;
  }
  PyErr_SetString(type.get(), message);
}

// ---- State: the run's channels, converted on access ----

namespace {

// Each State object owns a heap GraphState, created in make_state and deleted in state_dealloc.
struct StateObject {
  PyObject_HEAD graph::GraphState* state;
};

PyTypeObject* state_type = nullptr;

StateObject* as_state(PyObject* self) { return reinterpret_cast<StateObject*>(self); }

// Instances of a heap type hold a reference to their type, so it is released after the memory is
// freed through the type's own free slot.
void state_dealloc(PyObject* self) {
  PyTypeObject* type = Py_TYPE(self);
  delete as_state(self)->state;
  auto free_fn = reinterpret_cast<freefunc>(PyType_GetSlot(type, Py_tp_free));
  free_fn(self);
  Py_DECREF(type);
}

// Keys that are not str, or cannot be encoded, count as absent with no error left pending. So `1
// in state` is False, and state[1] raises KeyError(1).
const json::Value* find_channel(PyObject* self, PyObject* key) {
  if (!PyUnicode_Check(key)) return nullptr;
  Py_ssize_t size = 0;
  const char* text = PyUnicode_AsUTF8AndSize(key, &size);
  if (!text) {
    PyErr_Clear();
    return nullptr;
  }
  return as_state(self)->state->channels.find(std::string_view(text, static_cast<size_t>(size)));
}

// Converts the value on each access, so two reads of the same channel give two separate objects.
PyObject* state_getitem(PyObject* self, PyObject* key) {
  const json::Value* v = find_channel(self, key);
  if (!v) {
    PyErr_SetObject(PyExc_KeyError, key);
    return nullptr;
  }
  return to_python(*v);
}

Py_ssize_t state_len(PyObject* self) {
  return static_cast<Py_ssize_t>(as_state(self)->state->channels.size());
}

int state_contains(PyObject* self, PyObject* key) { return find_channel(self, key) ? 1 : 0; }

PyObject* state_keys_list(PyObject* self) {
  const json::Object& channels = as_state(self)->state->channels;
  Ref list(PyList_New(static_cast<Py_ssize_t>(channels.size())));
  if (!list) return nullptr;
  Py_ssize_t i = 0;
  for (const json::Member& m : channels) {
    PyObject* key = string_to_python(m.name());
    if (!key) return nullptr;
    PyList_SetItem(list.get(), i++, key);
  }
  return list.release();
}

// Iterates over a fresh list of the keys, taken when iteration starts.
PyObject* state_iter(PyObject* self) {
  Ref keys(state_keys_list(self));
  return keys ? PyObject_GetIter(keys.get()) : nullptr;
}

PyObject* state_keys(PyObject* self, PyObject*) { return state_keys_list(self); }

PyObject* state_values(PyObject* self, PyObject*) {
  const json::Object& channels = as_state(self)->state->channels;
  Ref list(PyList_New(static_cast<Py_ssize_t>(channels.size())));
  if (!list) return nullptr;
  Py_ssize_t i = 0;
  for (const json::Member& m : channels) {
    PyObject* v = to_python(m.value);
    if (!v) return nullptr;
    PyList_SetItem(list.get(), i++, v);
  }
  return list.release();
}

PyObject* state_items(PyObject* self, PyObject*) {
  const json::Object& channels = as_state(self)->state->channels;
  Ref list(PyList_New(static_cast<Py_ssize_t>(channels.size())));
  if (!list) return nullptr;
  Py_ssize_t i = 0;
  for (const json::Member& m : channels) {
    Ref key(string_to_python(m.name()));
    Ref v(to_python(m.value));
    if (!key || !v) return nullptr;
    PyObject* pair = PyTuple_Pack(2, key.get(), v.get());
    if (!pair) return nullptr;
    PyList_SetItem(list.get(), i++, pair);
  }
  return list.release();
}

// The default is None. It arrives borrowed, so it needs its own reference before being returned.
PyObject* state_get(PyObject* self, PyObject* args) {
  PyObject* key = nullptr;
  PyObject* fallback = Py_None;
  if (!PyArg_ParseTuple(args, "O|O:get", &key, &fallback)) return nullptr;
  if (const json::Value* v = find_channel(self, key)) return to_python(*v);
  Py_INCREF(fallback);
  return fallback;
}

PyObject* text_attr(std::string_view s) { return string_to_python(s); }

PyObject* state_run_id(PyObject* self, void*) { return text_attr(as_state(self)->state->run_id); }
PyObject* state_node_id(PyObject* self, void*) {
  return text_attr(as_state(self)->state->current_node_id);
}
PyObject* state_version(PyObject* self, void*) {
  return PyLong_FromUnsignedLongLong(as_state(self)->state->version);
}

PyObject* state_repr(PyObject* self) {
  return PyUnicode_FromFormat("<State of run '%s' at node '%s', %zd channels>",
                              as_state(self)->state->run_id.c_str(),
                              as_state(self)->state->current_node_id.c_str(), state_len(self));
}

PyMethodDef state_methods[] = {
    {"keys", state_keys, METH_NOARGS, "The channel names, in name order."},
    {"values", state_values, METH_NOARGS, "The channel values, in name order."},
    {"items", state_items, METH_NOARGS, "(name, value) pairs, in name order."},
    {"get", state_get, METH_VARARGS, "get(name, default=None): a channel's value, or default."},
    {nullptr, nullptr, 0, nullptr},
};

PyGetSetDef state_getset[] = {
    {"run_id", state_run_id, nullptr, "The run's id.", nullptr},
    {"node_id", state_node_id, nullptr, "The node being executed.", nullptr},
    {"version", state_version, nullptr, "How many steps changed the state so far.", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyType_Slot state_slots[] = {
    {Py_tp_dealloc, reinterpret_cast<void*>(state_dealloc)},
    {Py_tp_iter, reinterpret_cast<void*>(state_iter)},
    {Py_tp_repr, reinterpret_cast<void*>(state_repr)},
    {Py_tp_methods, state_methods},
    {Py_tp_getset, state_getset},
    {Py_mp_subscript, reinterpret_cast<void*>(state_getitem)},
    {Py_mp_length, reinterpret_cast<void*>(state_len)},
    {Py_sq_contains, reinterpret_cast<void*>(state_contains)},
    {Py_tp_doc, const_cast<char*>(
                    "The channels of a run, read-only: a mapping from channel name to value.\n"
                    "Values are converted when read, so a handler pays only for what it reads.")},
    {0, nullptr},
};

// No Py_TPFLAGS_BASETYPE, so Python code cannot subclass State, and PyObject_TypeCheck in state_of
// matches only State itself.
PyType_Spec state_spec = {"keldrun_ai._engine.State", sizeof(StateObject), 0, Py_TPFLAGS_DEFAULT,
                          state_slots};

}  // namespace

// Needs register_state_type to have set state_type first. The state is moved into a heap copy
// owned by the new object.
PyObject* make_state(graph::GraphState state) {
  PyObject* self = PyType_GenericAlloc(state_type, 0);
  if (!self) return nullptr;
  as_state(self)->state = new graph::GraphState(std::move(state));
  return self;
}

// Returns a borrowed pointer that is valid only while `object` is alive. It is nullptr before
// registration and for any other type.
const graph::GraphState* state_of(PyObject* object) {
  if (!state_type || !PyObject_TypeCheck(object, state_type)) return nullptr;
  return as_state(object)->state;
}

// PyModule_AddObject takes a reference only on success, so the extra one keeps state_type valid
// for as long as the process runs.
int register_state_type(PyObject* module) {
  PyObject* type = PyType_FromSpec(&state_spec);
  if (!type) return -1;
  state_type = reinterpret_cast<PyTypeObject*>(type);
  Py_INCREF(type);  // one for the module, one kept here
  if (PyModule_AddObject(module, "State", type) < 0) {
    Py_DECREF(type);
    return -1;
  }
  return 0;
}

}  // namespace keldrun::engine::py
