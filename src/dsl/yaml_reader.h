// Reading YAML text into the dynamic JSON value.
//
// One document per text. Mapping keys become object keys (the key scalar's text as written);
// plain scalars are typed by the YAML 1.2 core schema, every quoted or block scalar is a string.
// Graph files come from users and from other programs, so the reader defends itself: nesting
// deeper than kMaxYamlDepth containers is refused, and so is a document whose aliases would
// expand to more than kMaxAliasNodes nodes or kMaxAliasBytes bytes of scalar text (an alias
// costs the full size of what it names, so a few lines of nested aliases cannot turn into
// billions of nodes, or gigabytes of text, for whoever walks or writes the value).
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "json/value.h"

namespace keldrun::dsl {

inline constexpr size_t kMaxYamlDepth = 128;
inline constexpr uint64_t kMaxAliasNodes = 1'000'000;
inline constexpr uint64_t kMaxAliasBytes = 16u << 20;

struct YamlError {
  std::string message;  // ends with the position when one is known
};

// The document of `text`; null for a text without a document (empty, or only comments).
std::expected<json::Value, YamlError> read_yaml(std::string_view text);

// How the core schema types an untagged plain scalar: null, boolean, integer (decimal, 0o octal,
// 0x hexadecimal), float (.inf and .nan included) or, failing all of those, a string. Integers
// beyond 64 bits become doubles.
json::Value resolve_plain_scalar(std::string_view text);

}  // namespace keldrun::dsl
