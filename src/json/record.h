// Reading records with a fixed set of fields out of JSON values.
//
// Unknown keys are ignored; a missing required key fails with "missing field `k`", a key given
// twice with "duplicate field `k`", an enumeration text outside its list with
// "unknown variant `v`, expected ...", and a value of the wrong JSON type with
// "invalid type: <what was found>, expected <what was wanted>". When the value was read from
// text (a Document), every message ends with the position " at line L column C".
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "json/error.h"
#include "json/reader.h"
#include "json/value.h"

namespace keldrun::json {

// A value under reading, with its place in the source text when it has one.
class Node {
 public:
  explicit Node(const Value& value) noexcept : value_(&value) {}
  explicit Node(const Document& doc) noexcept
      : value_(&doc.root()), doc_(&doc), begin_(doc.root_begin()), end_(doc.root_end()) {}
  Node(const Value& value, const Document* doc, size_t begin, size_t end) noexcept
      : value_(&value), doc_(doc), begin_(begin), end_(end) {}

  const Value& value() const noexcept { return *value_; }
  const Document* document() const noexcept { return doc_; }
  size_t begin() const noexcept { return begin_; }
  size_t end() const noexcept { return end_; }

  // "invalid type: {found}, expected {expected}".
  Error invalid_type(std::string_view expected) const;
  // "invalid value: {found}, expected {expected}" (right type, out of range).
  Error invalid_value(std::string_view expected) const;
  // A message placed at a byte offset of the source (no position without one).
  Error error_at_offset(size_t offset, std::string_view message) const;

 private:
  const Value* value_;
  const Document* doc_ = nullptr;
  size_t begin_ = 0;
  size_t end_ = 0;
};

// How a found value is named in type errors: "null", "boolean `true`", "integer `5`",
// "floating point `1.5`", "string \"x\"", "sequence", "map".
std::string describe(const Value& value);

// "unknown variant `{}`, expected {}" with the accepted names listed as `a`, `a` or `b`, or
// one of `a`, `b`, `c`.
std::string unknown_variant_message(std::string_view found, std::span<const std::string_view> names);

using Status = std::optional<Error>;  // nullopt: success

struct Field {
  std::string_view name;
  bool required;
  std::function<Status(const Node&)> read;  // called at most once, with the member's value
};

// Reads an object record: each known member in text order through its field's reader; the
// first error wins; then the first missing required field in the order given.
// `expected` names the record in type errors, for example "struct GraphDefinition".
Status read_record(const Node& node, std::string_view expected, std::initializer_list<Field> fields);

// Visits every member of an object in text order (repeats included), or in key order for a
// value without source. For maps keyed by free-form names.
Status read_map(const Node& node, const std::function<Status(std::string_view key, const Node&)>& each);
// Visits every element of an array.
Status read_array(const Node& node, const std::function<Status(const Node&)>& each);

std::expected<std::string, Error> read_string(const Node& node);
std::expected<bool, Error> read_bool(const Node& node);
std::expected<uint32_t, Error> read_u32(const Node& node);
std::expected<uint64_t, Error> read_u64(const Node& node);
// The index of the node's text in `names`, or an unknown-variant error.
std::expected<size_t, Error> read_enum(const Node& node, std::span<const std::string_view> names);
// A map of text to text, sorted by key (last repeat wins).
std::expected<std::map<std::string, std::string>, Error> read_string_map(const Node& node);

// Parses `text` and reads its root with `read`, positions included in every error.
template <class T>
std::expected<T, Error> read_text(std::string_view text,
                                  const std::function<std::expected<T, Error>(const Node&)>& read) {
  auto doc = parse_document(text);
  if (!doc) return std::unexpected(std::move(doc.error()));
  return read(Node(**doc));
}

}  // namespace keldrun::json
