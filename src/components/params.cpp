/*
 * Reads typed parameters from a component's params object and turns each mismatch into a
 * ComponentError naming the kind and the parameter. Most readers go through present, so absent and
 * JSON null read alike: missing for require_*, nothing for optional_*. require_string_array and
 * require_doc_values use find instead, so a null there is reported as invalid. The integer readers
 * share as_usize, the array readers share read_string_array, and require_docs builds on
 * require_doc_values by copying the texts into Documents.
 */
#include "components/params.h"

#include <cstdint>
#include <utility>

namespace keldrun::components {
namespace {

// The member, or nullptr when it is absent or JSON null.
const json::Value* present(const json::Value& params, std::string_view name) {
  const json::Value* v = params.find(name);
  return (v == nullptr || v->is_null()) ? nullptr : v;
}

// Integer literals only: the reader keeps non-negative integers as UInt; a value built in code
// from a signed integer is Int, which counts when it is not negative.
std::optional<size_t> as_usize(const json::Value& v) {
  if (auto u = v.get_u64()) return static_cast<size_t>(*u);
  if (v.type() == json::Type::Int) {
    if (auto i = v.get_i64(); i && *i >= 0) return static_cast<size_t>(*i);
  }
  return std::nullopt;
}

// Shared message texts, so every kind reports the same wording for the same mismatch.
constexpr std::string_view kExpectedString = "expected a string";
constexpr std::string_view kExpectedUsize = "expected a non-negative integer";
constexpr std::string_view kExpectedStrings = "expected an array of strings";
constexpr std::string_view kExpectedDocs = "expected an array of { id, content }";

Result<std::vector<std::string>> read_string_array(std::string_view component,
                                                   std::string_view name, const json::Value& v) {
  if (!v.is_array()) return std::unexpected(ComponentError::invalid(component, name, kExpectedStrings));
  const json::Array& items = v.as_array();
  std::vector<std::string> out;
  out.reserve(items.size());
  // Stops at the first non-string element. For example, ["a", 2] fails with "entry 1 is not a
  // string"; indexes count from 0.
  for (size_t i = 0; i < items.size(); ++i) {
    if (!items[i].is_string()) {
      return std::unexpected(ComponentError::invalid(
          component, name, "entry " + std::to_string(i) + " is not a string"));
    }
    out.emplace_back(items[i].as_string());
  }
  return out;
}

}  // namespace

Result<std::string> require_string(std::string_view component, const json::Value& params,
                                   std::string_view name) {
  const json::Value* v = present(params, name);
  if (v == nullptr) return std::unexpected(ComponentError::missing(component, name));
  if (!v->is_string()) return std::unexpected(ComponentError::invalid(component, name, kExpectedString));
  return std::string(v->as_string());
}

Result<std::optional<std::string>> optional_string(std::string_view component,
                                                   const json::Value& params,
                                                   std::string_view name) {
  const json::Value* v = present(params, name);
  // Absence is success here: an empty optional, not an error.
  if (v == nullptr) return std::optional<std::string>();
  if (!v->is_string()) return std::unexpected(ComponentError::invalid(component, name, kExpectedString));
  return std::optional<std::string>(std::string(v->as_string()));
}

Result<size_t> require_usize(std::string_view component, const json::Value& params,
                             std::string_view name) {
  const json::Value* v = present(params, name);
  if (v == nullptr) return std::unexpected(ComponentError::missing(component, name));
  auto n = as_usize(*v);
  if (!n) return std::unexpected(ComponentError::invalid(component, name, kExpectedUsize));
  return *n;
}

Result<std::optional<size_t>> optional_usize(std::string_view component, const json::Value& params,
                                             std::string_view name) {
  const json::Value* v = present(params, name);
  if (v == nullptr) return std::optional<size_t>();
  auto n = as_usize(*v);
  if (!n) return std::unexpected(ComponentError::invalid(component, name, kExpectedUsize));
  return std::optional<size_t>(*n);
}

Result<bool> optional_bool(std::string_view component, const json::Value& params,
                           std::string_view name, bool default_value) {
  const json::Value* v = present(params, name);
  if (v == nullptr) return default_value;
  // Only JSON true or false are accepted; 1 or "true" are rejected.
  if (!v->is_bool()) return std::unexpected(ComponentError::invalid(component, name, "expected a boolean"));
  return v->as_bool();
}

Result<std::optional<double>> optional_f64(std::string_view component, const json::Value& params,
                                           std::string_view name) {
  const json::Value* v = present(params, name);
  if (v == nullptr) return std::optional<double>();
  auto f = v->get_f64();
  if (!f) return std::unexpected(ComponentError::invalid(component, name, "expected a number"));
  return std::optional<double>(*f);
}

Result<std::vector<std::string>> require_string_array(std::string_view component,
                                                      const json::Value& params,
                                                      std::string_view name) {
  // Uses find rather than present, so an explicit null is found and then fails the array check
  // instead of reading as missing.
  const json::Value* v = params.find(name);
  if (v == nullptr) return std::unexpected(ComponentError::missing(component, name));
  return read_string_array(component, name, *v);
}

Result<std::optional<std::vector<std::string>>> optional_string_array(std::string_view component,
                                                                      const json::Value& params,
                                                                      std::string_view name) {
  const json::Value* v = present(params, name);
  if (v == nullptr) return std::optional<std::vector<std::string>>();
  auto list = read_string_array(component, name, *v);
  // The error is passed on unchanged, keeping the entry index in its message.
  if (!list) return std::unexpected(std::move(list.error()));
  return std::optional<std::vector<std::string>>(std::move(*list));
}

Result<std::vector<DocumentValues>> require_doc_values(std::string_view component,
                                                       const json::Value& params) {
  constexpr std::string_view name = "docs";
  // As with require_string_array, null is not treated as absent here.
  const json::Value* v = params.find(name);
  if (v == nullptr) return std::unexpected(ComponentError::missing(component, name));
  if (!v->is_array()) return std::unexpected(ComponentError::invalid(component, name, kExpectedDocs));
  const json::Array& items = v->as_array();
  std::vector<DocumentValues> docs;
  docs.reserve(items.size());
  // The first bad element ends the read. "id" is checked before "content", so an element lacking
  // both reports the id.
  for (size_t i = 0; i < items.size(); ++i) {
    // A non-object element has no members, so it lacks an id like an object without one.
    const json::Value* id = items[i].find("id");
    if (id == nullptr || !id->is_string()) {
      return std::unexpected(ComponentError::invalid(
          component, name, "doc " + std::to_string(i) + " is missing a string `id`"));
    }
    const json::Value* content = items[i].find("content");
    if (content == nullptr || !content->is_string()) {
      return std::unexpected(ComponentError::invalid(
          component, name, "doc " + std::to_string(i) + " is missing a string `content`"));
    }
    // Keeps id and content as json values; they are turned into std::string only in require_docs.
    docs.push_back({*id, *content});
  }
  return docs;
}

Result<std::vector<Document>> require_docs(std::string_view component, const json::Value& params) {
  auto values = require_doc_values(component, params);
  if (!values) return std::unexpected(std::move(values.error()));
  std::vector<Document> docs;
  docs.reserve(values->size());
  // Builds documents in the same order as the "docs" array, so document i comes from element i.
  for (const DocumentValues& d : *values) {
    docs.push_back(Document::new_doc(std::string(d.id.as_string()), std::string(d.content.as_string())));
  }
  return docs;
}

}  // namespace keldrun::components
