#pragma once

#include <cstddef>
#include <string_view>

namespace keldrun::text {

// Counting and slicing by Unicode scalar value rather than by byte. An invalid byte counts as
// one character (it reads as U+FFFD).

// The number of scalar values in the text.
std::size_t char_count(std::string_view text);

// The byte offset where scalar value number `index` (from 0) starts; text.size() when the text
// has `index` scalar values or fewer.
std::size_t char_offset(std::string_view text, std::size_t index);

// The first `count` scalar values (all of the text when it is shorter); a view into `text`.
std::string_view char_prefix(std::string_view text, std::size_t count);

// Up to `count` scalar values starting at scalar value `start`; empty when `start` is at or past
// the end. A view into `text`.
std::string_view char_slice(std::string_view text, std::size_t start, std::size_t count);

}  // namespace keldrun::text
