/*
 * Counts and slices UTF-8 text by scalar value, stepping with scalar_length so ASCII bytes skip
 * the decoder and each invalid byte advances exactly one byte. char_slice first skips `start`
 * scalars and then takes a prefix of what remains, so both steps stop at the end of the text.
 */
#include "text/chars.h"

#include "text/utf8.h"

namespace keldrun::text {

namespace {

std::size_t scalar_length(std::string_view text, std::size_t pos) {
  if (static_cast<unsigned char>(text[pos]) < 0x80) return 1;
  return decode_utf8(text, pos).length;
}

}  // namespace

std::size_t char_count(std::string_view text) {
  std::size_t count = 0;
  for (std::size_t pos = 0; pos < text.size(); pos += scalar_length(text, pos)) ++count;
  return count;
}

std::size_t char_offset(std::string_view text, std::size_t index) {
  std::size_t pos = 0;
  for (; index > 0 && pos < text.size(); --index) pos += scalar_length(text, pos);
  return pos;
}

std::string_view char_prefix(std::string_view text, std::size_t count) {
  return text.substr(0, char_offset(text, count));
}

std::string_view char_slice(std::string_view text, std::size_t start, std::size_t count) {
  return char_prefix(text.substr(char_offset(text, start)), count);
}

}  // namespace keldrun::text
