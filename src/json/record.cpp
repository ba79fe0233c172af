/*
 * Turns parsed JSON values into typed results and errors with readable messages. Each reader takes
 * a Node, which pairs a Value with its byte span in a Document when there is one. A reader checks
 * the value's JSON type and then reads or visits it. For containers, the Document's
 * ContainerSource supplies members in text order, repeats included, and the byte spans of
 * children, so nested errors carry positions. Without a Document, children are read from the Value
 * alone and errors carry no position.
 */
#include "json/record.h"

#include <charconv>
#include <limits>

#include "json/writer.h"

namespace keldrun::json {

std::string describe(const Value& value) {
  std::string out;
  // Integers and doubles are rendered by the writer inside backquotes, so an integer 5 reads as
  // "integer `5`". Strings are written by write_string after the word "string".
  switch (value.type()) {
    case Type::Null:
      return "null";
    case Type::Bool:
      return value.as_bool() ? "boolean `true`" : "boolean `false`";
    case Type::Int:
    case Type::UInt:
      out = "integer `";
      write(out, value);
      out += '`';
      return out;
    case Type::Double:
      out = "floating point `";
      write_double(out, *value.get_f64());
      out += '`';
      return out;
    case Type::String:
      out = "string ";
      write_string(out, value.as_string());
      return out;
    case Type::Array:
      return "sequence";
    case Type::Object:
      return "map";
  }
  // Reached only for a type outside the cases above, giving empty text.
  return out;
}

std::string unknown_variant_message(std::string_view found, std::span<const std::string_view> names) {
  std::string out = "unknown variant `";
  out += found;
  out += "`, ";
  // With names {"a","b","c"} and found "x", the result is "unknown variant `x`, expected one of
  // `a`, `b`, `c`".
  if (names.empty()) {
    out += "there are no variants";
    return out;
  }
  out += "expected ";
  if (names.size() == 1) {
    out += '`';
    out += names[0];
    out += '`';
  } else if (names.size() == 2) {
    out += '`';
    out += names[0];
    out += "` or `";
    out += names[1];
    out += '`';
  } else {
    out += "one of ";
    for (size_t i = 0; i < names.size(); ++i) {
      if (i) out += ", ";
      out += '`';
      out += names[i];
      out += '`';
    }
  }
  return out;
}

Error Node::error_at_offset(size_t offset, std::string_view message) const {
  // A node with no Document has no text to turn the offset into a line and column.
  if (doc_ == nullptr) return Error{std::string(message)};
  return error_at(doc_->text(), offset, message);
}

namespace {

// Type errors point past a scalar, but at the opening bracket of a container.
size_t type_error_offset(const Node& n) {
  return n.value().is_array() || n.value().is_object() ? n.begin() : n.end();
}

}  // namespace

Error Node::invalid_type(std::string_view expected) const {
  std::string msg = "invalid type: " + describe(*value_) + ", expected ";
  msg += expected;
  return error_at_offset(type_error_offset(*this), msg);
}

Error Node::invalid_value(std::string_view expected) const {
  std::string msg = "invalid value: " + describe(*value_) + ", expected ";
  msg += expected;
  return error_at_offset(type_error_offset(*this), msg);
}

Status read_record(const Node& node, std::string_view expected, std::initializer_list<Field> fields) {
  const Value& v = node.value();
  if (!v.is_object()) return node.invalid_type(expected);
  // seen[i] tracks fields[i], matching the order in which the loops below walk the initializer
  // list.
  std::vector<bool> seen(fields.size(), false);
  auto visit = [&](std::string_view key, const Node& child, size_t key_end) -> Status {
    size_t i = 0;
    for (const Field& f : fields) {
      // Keys are matched against fields by a linear scan, and the first field with that name takes
      // the key.
      if (f.name == key) {
        if (seen[i]) {
          // The error points just past the second occurrence's key. Repeats reach this point only
          // through source members, which keep every occurrence.
          return node.error_at_offset(key_end, "duplicate field `" + std::string(key) + "`");
        }
        seen[i] = true;
        // Returning here ends the scan, so each field's reader runs at most once.
        return f.read(child);
      }
      ++i;
    }
    return std::nullopt;  // unknown keys are ignored
  };
  const Document* doc = node.document();
  const ContainerSource* src = doc ? doc->source_of(v) : nullptr;
  // A missing field is reported at the closing bracket when the source is known, and otherwise at
  // the node's end.
  size_t close = node.end();
  if (src) {
    close = src->close;
    // The first error from any member stops the walk, before required fields are checked.
    for (const MemberSource& m : src->members) {
      if (Status s = visit(m.key.as_string(), Node(m.value, doc, m.value_begin, m.value_end), m.key_end)) {
        return s;
      }
    }
  } else {
    for (const Member& m : v.as_object()) {
      if (Status s = visit(m.name(), Node(m.value), 0)) return s;
    }
  }
  size_t i = 0;
  for (const Field& f : fields) {
    // Required fields are checked in the order given, so the first missing one is the one
    // reported.
    if (f.required && !seen[i]) {
      return node.error_at_offset(close, "missing field `" + std::string(f.name) + "`");
    }
    ++i;
  }
  return std::nullopt;
}

Status read_map(const Node& node, const std::function<Status(std::string_view, const Node&)>& each) {
  const Value& v = node.value();
  if (!v.is_object()) return node.invalid_type("a map");
  const Document* doc = node.document();
  if (const ContainerSource* src = doc ? doc->source_of(v) : nullptr) {
    for (const MemberSource& m : src->members) {
      if (Status s = each(m.key.as_string(), Node(m.value, doc, m.value_begin, m.value_end))) return s;
    }
    return std::nullopt;
  }
  for (const Member& m : v.as_object()) {
    if (Status s = each(m.name(), Node(m.value))) return s;
  }
  return std::nullopt;
}

Status read_array(const Node& node, const std::function<Status(const Node&)>& each) {
  const Value& v = node.value();
  if (!v.is_array()) return node.invalid_type("a sequence");
  const Document* doc = node.document();
  const ContainerSource* src = doc ? doc->source_of(v) : nullptr;
  const Array& items = v.as_array();
  for (size_t i = 0; i < items.size(); ++i) {
    // A child gets a position only when the source has a span for its index, and otherwise it is
    // read without one.
    Node child = src && i < src->items.size()
                     ? Node(items[i], doc, src->items[i].begin, src->items[i].end)
                     : Node(items[i]);
    if (Status s = each(child)) return s;
  }
  return std::nullopt;
}

std::expected<std::string, Error> read_string(const Node& node) {
  if (auto s = node.value().get_string()) return std::string(*s);
  return std::unexpected(node.invalid_type("a string"));
}

std::expected<bool, Error> read_bool(const Node& node) {
  if (auto b = node.value().get_bool()) return *b;
  return std::unexpected(node.invalid_type("a boolean"));
}

std::expected<uint64_t, Error> read_u64(const Node& node) {
  const Value& v = node.value();
  if (auto u = v.get_u64()) return *u;
  // An Int fails as a value rather than a type. For example, -1 gives "invalid value: integer
  // `-1`, expected u64".
  if (v.type() == Type::Int) return std::unexpected(node.invalid_value("u64"));
  return std::unexpected(node.invalid_type("u64"));
}

std::expected<uint32_t, Error> read_u32(const Node& node) {
  const Value& v = node.value();
  if (auto u = v.get_u64()) {
    // 4294967295 passes. 4294967296 fits a u64 but fails as an invalid value for u32.
    if (*u <= std::numeric_limits<uint32_t>::max()) return static_cast<uint32_t>(*u);
    return std::unexpected(node.invalid_value("u32"));
  }
  if (v.type() == Type::Int) return std::unexpected(node.invalid_value("u32"));
  return std::unexpected(node.invalid_type("u32"));
}

std::expected<size_t, Error> read_enum(const Node& node, std::span<const std::string_view> names) {
  const Value& v = node.value();
  if (!v.is_string()) return std::unexpected(node.invalid_type("a string"));
  std::string_view s = v.as_string();
  for (size_t i = 0; i < names.size(); ++i) {
    if (names[i] == s) return i;
  }
  // The error points just past the string, matching where type errors place scalars.
  return std::unexpected(node.error_at_offset(node.end(), unknown_variant_message(s, names)));
}

std::expected<std::map<std::string, std::string>, Error> read_string_map(const Node& node) {
  std::map<std::string, std::string> out;
  Status s = read_map(node, [&](std::string_view key, const Node& child) -> Status {
    auto text = read_string(child);
    if (!text) return text.error();
    // With repeated keys from the source, the last value overwrites the earlier ones. The first
    // non-string value stops the whole read.
    out.insert_or_assign(std::string(key), std::move(*text));
    return std::nullopt;
  });
  if (s) return std::unexpected(std::move(*s));
  return out;
}

}  // namespace keldrun::json
