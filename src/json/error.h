// Errors of the JSON reader and of the record readers built on it.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace keldrun::json {

// A reader error; `message` is the full display text, position included when it is known.
struct Error {
  std::string message;
};

// Line (from 1) and column of a byte offset; the column counts the bytes read on that line, so
// it names the last byte consumed (0 before the first byte of a line).
struct Position {
  size_t line;
  size_t column;
};
Position position_at(std::string_view text, size_t offset) noexcept;

// "{message} at line {line} column {column}".
Error error_at(std::string_view text, size_t offset, std::string_view message);

}  // namespace keldrun::json
