#include "text/utf8.h"

#include <stdexcept>

namespace keldrun::text {

namespace {

constexpr DecodedScalar kInvalid{kReplacementCharacter, 1};

constexpr bool is_continuation(unsigned char b) { return (b & 0xC0) == 0x80; }

}  // namespace

DecodedScalar decode_utf8(std::string_view text, std::size_t pos) {
  if (pos >= text.size()) {
    throw std::out_of_range("decode_utf8: position at or past the end of the text");
  }
  const auto* s = reinterpret_cast<const unsigned char*>(text.data()) + pos;
  const std::size_t available = text.size() - pos;
  const unsigned char b0 = s[0];
  if (b0 < 0x80) return {b0, 1};

  // The allowed range of the second byte excludes overlong forms, surrogates and values past
  // U+10FFFF up front, so the remaining bytes only need to be continuation bytes.
  std::size_t trailing = 0;
  char32_t value = 0;
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    trailing = 1;
    value = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    trailing = 2;
    value = b0 & 0x0F;
    if (b0 == 0xE0) low = 0xA0;
    if (b0 == 0xED) high = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    trailing = 3;
    value = b0 & 0x07;
    if (b0 == 0xF0) low = 0x90;
    if (b0 == 0xF4) high = 0x8F;
  } else {
    return kInvalid;
  }
  if (available <= trailing) return kInvalid;
  if (s[1] < low || s[1] > high) return kInvalid;
  value = (value << 6) | (s[1] & 0x3F);
  for (std::size_t i = 2; i <= trailing; ++i) {
    if (!is_continuation(s[i])) return kInvalid;
    value = (value << 6) | (s[i] & 0x3F);
  }
  return {value, trailing + 1};
}

DecodedScalar decode_utf8_before(std::string_view text, std::size_t end) {
  if (end == 0 || end > text.size()) {
    throw std::out_of_range("decode_utf8_before: end outside the text");
  }
  // Every byte that is not a continuation byte is a boundary when reading forward, so the last
  // scalar is the sequence from the nearest such byte if it reaches `end` exactly; otherwise the
  // last byte stands alone as an invalid byte.
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t limit = end >= 4 ? end - 4 : 0;
  std::size_t lead = end - 1;
  while (lead > limit && is_continuation(s[lead])) --lead;
  if (!is_continuation(s[lead])) {
    const DecodedScalar d = decode_utf8(text.substr(0, end), lead);
    if (lead + d.length == end) return d;
  }
  return kInvalid;
}

void append_utf8(std::string& out, char32_t c) {
  if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = kReplacementCharacter;
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

bool is_valid_utf8(std::string_view text) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    if (static_cast<unsigned char>(text[pos]) < 0x80) {
      ++pos;
      continue;
    }
    const DecodedScalar d = decode_utf8(text, pos);
    // U+FFFD itself is three bytes long, so a length of 1 here always means an invalid byte.
    if (d.length == 1) return false;
    pos += d.length;
  }
  return true;
}

std::string to_valid_utf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  while (pos < text.size()) {
    if (static_cast<unsigned char>(text[pos]) < 0x80) {
      out.push_back(text[pos++]);
      continue;
    }
    const DecodedScalar d = decode_utf8(text, pos);
    if (d.length == 1) {
      append_utf8(out, kReplacementCharacter);
    } else {
      out.append(text, pos, d.length);
    }
    pos += d.length;
  }
  return out;
}

}  // namespace keldrun::text
