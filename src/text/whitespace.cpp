/*
 * Trims and splits text on Unicode White_Space, decoding scalar by scalar so that multi-byte
 * spaces such as U+3000 count, and returns views into the input. trim_end walks backwards with
 * decode_utf8_before, which splits the text the same way a forward read does. An invalid byte
 * reads as U+FFFD, which is not white space, so it stays in the result.
 */
#include "text/whitespace.h"

#include "text/unicode.h"
#include "text/utf8.h"

namespace keldrun::text {

std::string_view trim_start(std::string_view text) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    const DecodedScalar d = decode_utf8(text, pos);
    if (!is_white_space(d.value)) break;
    pos += d.length;
  }
  return text.substr(pos);
}

std::string_view trim_end(std::string_view text) {
  std::size_t end = text.size();
  while (end > 0) {
    const DecodedScalar d = decode_utf8_before(text, end);
    if (!is_white_space(d.value)) break;
    end -= d.length;
  }
  return text.substr(0, end);
}

std::string_view trim(std::string_view text) { return trim_end(trim_start(text)); }

std::vector<std::string_view> split_whitespace(std::string_view text) {
  std::vector<std::string_view> pieces;
  std::size_t pos = 0;
  std::size_t piece_start = 0;
  bool in_piece = false;
  while (pos < text.size()) {
    const DecodedScalar d = decode_utf8(text, pos);
    const bool white = is_white_space(d.value);
    if (white && in_piece) {
      pieces.push_back(text.substr(piece_start, pos - piece_start));
      in_piece = false;
    } else if (!white && !in_piece) {
      piece_start = pos;
      in_piece = true;
    }
    pos += d.length;
  }
  if (in_piece) pieces.push_back(text.substr(piece_start));
  return pieces;
}

}  // namespace keldrun::text
