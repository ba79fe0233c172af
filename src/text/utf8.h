#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace keldrun::text {

inline constexpr char32_t kReplacementCharacter = U'\uFFFD';

// One scalar value read from UTF-8 text and the number of bytes it spans (1 to 4).
struct DecodedScalar {
  char32_t value;
  std::size_t length;
};

// Reads the scalar value that starts at byte `pos`; `pos` must be below text.size() (otherwise
// std::out_of_range). A byte that does not start a well-formed sequence (a stray continuation
// byte, an overlong form, a surrogate, a value above U+10FFFF, a sequence cut short) reads as
// U+FFFD of length 1, so reading resumes at the very next byte.
DecodedScalar decode_utf8(std::string_view text, std::size_t pos);

// Reads the scalar value that ends just before byte `end` (0 < end <= text.size(), otherwise
// std::out_of_range). The text splits exactly as it does when read forward from its start.
DecodedScalar decode_utf8_before(std::string_view text, std::size_t end);

// Appends the UTF-8 form of `c`; a surrogate or a value above U+10FFFF appends U+FFFD.
void append_utf8(std::string& out, char32_t c);

// True when the whole text is well-formed UTF-8.
bool is_valid_utf8(std::string_view text);

// The text with each byte that is not part of a well-formed sequence replaced by U+FFFD.
std::string to_valid_utf8(std::string_view text);

}  // namespace keldrun::text
