// Reading JSON text into values.
//
// Integers stay exact: non-negative ones that fit 64 bits without sign, negative ones that fit
// 64 bits with sign; every other number is a double. Nesting deeper than kMaxDepth containers
// is refused with an error instead of exhausting the stack. In a dynamic object a repeated key
// keeps its last value; record readers (record.h) see every occurrence through a Document.
#pragma once

#include <cstddef>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "json/error.h"
#include "json/value.h"

namespace keldrun::json {

inline constexpr int kMaxDepth = 128;

std::expected<Value, Error> parse(std::string_view text);

// Where one member of a parsed object came from. Byte offsets into the document text:
// key_end just past the key's closing quote, value_begin at the value's first byte, value_end
// just past its last byte.
struct MemberSource {
  Value key;
  Value value;
  size_t key_end;
  size_t value_begin;
  size_t value_end;
};

struct ItemSource {
  size_t begin;
  size_t end;
};

// The source of one parsed array or object: its members in text order (repeats included) or
// its elements' spans, and the offset just past its closing bracket.
struct ContainerSource {
  std::vector<MemberSource> members;
  std::vector<ItemSource> items;
  size_t close = 0;
};

// A parsed text that remembers where each value came from, so that record readers can report
// positions the way the reader itself does.
class Document {
 public:
  const Value& root() const noexcept { return root_; }
  std::string_view text() const noexcept { return text_; }
  size_t root_begin() const noexcept { return root_begin_; }
  size_t root_end() const noexcept { return root_end_; }
  // The source of a container value of this document, nullptr for any other value.
  const ContainerSource* source_of(const Value& container) const noexcept;

 private:
  friend std::expected<std::shared_ptr<const Document>, Error> parse_document(std::string_view);
  std::string text_;
  Value root_;
  size_t root_begin_ = 0;
  size_t root_end_ = 0;
  std::unordered_map<const void*, ContainerSource> sources_;
};

std::expected<std::shared_ptr<const Document>, Error> parse_document(std::string_view text);

}  // namespace keldrun::json
