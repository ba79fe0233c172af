// Reading a component's parameters, with the error texts every kind shares.
//
// Each helper looks `name` up as a member of `params`; a params value that is not an object has
// no members, so every parameter reads as absent. Errors carry the component (kind) name and the
// parameter name.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "components/component.h"
#include "components/document.h"
#include "json/value.h"

// In a builder: declares `var` from a parameter read, or returns the read's error.
#define KELDRUN_PARAM(var, expr)                                 \
  auto var##_read = (expr);                                      \
  if (!var##_read) return std::unexpected(var##_read.error()); \
  auto var = std::move(*var##_read)

namespace keldrun::components {

// A string; absent or null: MissingParam; other: "expected a string".
Result<std::string> require_string(std::string_view component, const json::Value& params,
                                   std::string_view name);
// A string or nothing (absent or null); other: "expected a string".
Result<std::optional<std::string>> optional_string(std::string_view component,
                                                   const json::Value& params,
                                                   std::string_view name);
// An integer literal >= 0 fitting 64 bits; absent or null: MissingParam; other (negative,
// fractional, exponent form such as 3.0): "expected a non-negative integer".
Result<size_t> require_usize(std::string_view component, const json::Value& params,
                             std::string_view name);
Result<std::optional<size_t>> optional_usize(std::string_view component, const json::Value& params,
                                             std::string_view name);
// true or false; absent or null: the default; other: "expected a boolean".
Result<bool> optional_bool(std::string_view component, const json::Value& params,
                           std::string_view name, bool default_value);
// Any number as a double; absent or null: nothing; other: "expected a number".
Result<std::optional<double>> optional_f64(std::string_view component, const json::Value& params,
                                           std::string_view name);
// An array of strings; absent: MissingParam; null or non-array: "expected an array of
// strings"; a non-string element i: "entry {i} is not a string".
Result<std::vector<std::string>> require_string_array(std::string_view component,
                                                      const json::Value& params,
                                                      std::string_view name);
// Absent or null: nothing; otherwise as require_string_array.
Result<std::optional<std::vector<std::string>>> optional_string_array(std::string_view component,
                                                                      const json::Value& params,
                                                                      std::string_view name);
// The "docs" parameter: an array of objects with a string "id" and a string "content" (other
// members ignored). Absent: MissingParam; null or non-array: "expected an array of { id, content
// }"; element i: "doc {i} is missing a string `id`" / "doc {i} is missing a string `content`".
Result<std::vector<Document>> require_docs(std::string_view component, const json::Value& params);

// require_docs without copying the texts: each document's "id" and "content" as the string values
// they are in `params` (sharing their storage). Same checks and messages.
struct DocumentValues {
  json::Value id;
  json::Value content;
};
Result<std::vector<DocumentValues>> require_doc_values(std::string_view component,
                                                       const json::Value& params);

}  // namespace keldrun::components
