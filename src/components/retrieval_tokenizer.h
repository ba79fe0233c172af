// The tokenizer of the lexical retrievers: the tokens text::tokenize returns, handed out one by
// one without allocating a string each, with their first sixteen bytes already packed into the
// key the term table looks them up by. Indexing a large document list is mostly this, and most
// text is ASCII: such text takes a path that finds the runs 64 bytes at a time.
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "text/case_mapping.h"
#include "text/unicode.h"
#include "text/utf8.h"

namespace keldrun::components {

// A token and its bytes 0..7 and 8..15 as little-endian integers, zero-padded.
struct Token {
  std::string_view text;
  uint64_t prefix;
  uint64_t second;
};

namespace detail {

// ASCII byte classes: 0 separates, 1 lower-case letter or digit, 2 upper-case letter; 3 starts
// a multi-byte sequence.
inline constexpr auto kByteClass = [] {
  std::array<uint8_t, 256> table{};
  for (int c = '0'; c <= '9'; ++c) table[c] = 1;
  for (int c = 'a'; c <= 'z'; ++c) table[c] = 1;
  for (int c = 'A'; c <= 'Z'; ++c) table[c] = 2;
  for (int c = 0x80; c < 0x100; ++c) table[c] = 3;
  return table;
}();

// kLowBytes[n]: the mask of the low n bytes of a 64-bit word.
inline constexpr auto kLowBytes = [] {
  std::array<uint64_t, 9> masks{};
  for (int n = 0; n < 8; ++n) masks[n] = (uint64_t{1} << (8 * n)) - 1;
  masks[8] = ~uint64_t{0};
  return masks;
}();

// Eight bytes at a time: the high bit of each byte of the result is set where that byte is an
// ASCII character in [lo, hi] (lo <= hi < 128); bytes of 0x80 and above never match.
inline uint64_t ascii_in_range(uint64_t w, unsigned lo, unsigned hi) noexcept {
  constexpr uint64_t kOnes = 0x0101010101010101ull, kHigh = 0x8080808080808080ull;
  const uint64_t x = (w & ~kHigh) | kHigh;  // 128 + the low 7 bits: no borrow between bytes
  const uint64_t at_least_lo = x - kOnes * lo;
  const uint64_t above_hi = x - kOnes * (hi + 1);
  return at_least_lo & ~above_hi & ~w & kHigh;
}

// Bytes [from, from + 8) of `t` as a little-endian integer, zero-padded past its end.
inline uint64_t word_at(std::string_view t, size_t from) noexcept {
  uint64_t w = 0;
  for (size_t i = from; i < t.size() && i < from + 8; ++i) {
    w |= uint64_t{static_cast<unsigned char>(t[i])} << (8 * (i - from));
  }
  return w;
}

}  // namespace detail

// The token of a text that is already a term (lower case).
inline Token make_token(std::string_view term) noexcept {
  return Token{term, detail::word_at(term, 0), detail::word_at(term, 8)};
}

namespace detail {

// Hands the run [begin, end) of `text`, all ASCII letters and digits, to `f` lower-cased;
// `lower` says that the run is known to hold no upper-case letter.
template <class F>
inline void emit_ascii_token(std::string_view text, size_t begin, size_t end, bool lower,
                             std::string& scratch, F& f) {
  const size_t length = end - begin;
  const std::string_view run(text.data() + begin, length);
  uint64_t w1, w2;
  if (std::endian::native == std::endian::little && begin + 16 <= text.size()) {
    // Sixteen readable bytes: two loads and masks, no branch on the length.
    std::memcpy(&w1, run.data(), 8);
    std::memcpy(&w2, run.data() + 8, 8);
    w1 &= kLowBytes[length < 8 ? length : 8];
    w2 &= kLowBytes[length > 16 ? 8 : (length > 8 ? length - 8 : 0)];
  } else {
    w1 = word_at(run, 0);
    w2 = word_at(run, 8);
  }
  if (lower && length <= 16) {
    f(Token{run, w1, w2});
    return;
  }
  const uint64_t upper1 = ascii_in_range(w1, 'A', 'Z');
  const uint64_t upper2 = ascii_in_range(w2, 'A', 'Z');
  bool has_upper = (upper1 | upper2) != 0;
  for (size_t i = 16; !has_upper && i < length; ++i) has_upper = run[i] >= 'A' && run[i] <= 'Z';
  if (!has_upper) {
    f(Token{run, w1, w2});
    return;
  }
  scratch.assign(run);
  for (char& c : scratch) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + ('a' - 'A'));
  }
  // 0x80 >> 2 is the case bit 0x20 of each upper-case letter.
  f(Token{scratch, w1 | (upper1 >> 2), w2 | (upper2 >> 2)});
}

inline bool is_ascii(std::string_view text) noexcept {
  const char* p = text.data();
  const char* end = p + text.size();
#if defined(__SSE2__)
  __m128i any = _mm_setzero_si128();
  for (; end - p >= 16; p += 16)
    any = _mm_or_si128(any, _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
  if (_mm_movemask_epi8(any) != 0) return false;
#endif
  unsigned char acc = 0;
  for (; p != end; ++p) acc |= static_cast<unsigned char>(*p);
  return acc < 0x80;
}

// Bit i of `alnum` set where byte i of the 64 bytes at `p` is an ASCII letter or digit, of
// `upper` where it is an upper-case letter.
inline void alnum_mask64(const char* p, uint64_t& alnum, uint64_t& upper) noexcept {
  alnum = upper = 0;
#if defined(__SSE2__)
  for (int part = 0; part < 4; ++part) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * part));
    // Upper case folded onto lower case; then letters are 'a'..'z' and digits '0'..'9', each
    // tested as an unsigned distance from the range's start (bytes of 0x80 and up fail both).
    const __m128i letter = _mm_sub_epi8(_mm_or_si128(v, _mm_set1_epi8(0x20)), _mm_set1_epi8('a'));
    const __m128i digit = _mm_sub_epi8(v, _mm_set1_epi8('0'));
    const __m128i is_letter = _mm_cmpeq_epi8(_mm_min_epu8(letter, _mm_set1_epi8(25)), letter);
    const __m128i is_digit = _mm_cmpeq_epi8(_mm_min_epu8(digit, _mm_set1_epi8(9)), digit);
    // Among letters, upper case lacks the case bit 0x20.
    const __m128i is_upper = _mm_andnot_si128(
        _mm_cmpeq_epi8(_mm_and_si128(v, _mm_set1_epi8(0x20)), _mm_set1_epi8(0x20)), is_letter);
    const auto bits = static_cast<uint16_t>(_mm_movemask_epi8(_mm_or_si128(is_letter, is_digit)));
    alnum |= uint64_t{bits} << (16 * part);
    upper |= uint64_t{static_cast<uint16_t>(_mm_movemask_epi8(is_upper))} << (16 * part);
  }
#else
  for (int i = 0; i < 64; ++i) {
    const uint8_t cls = kByteClass[static_cast<unsigned char>(p[i])];
    if (cls == 1 || cls == 2) alnum |= uint64_t{1} << i;
    if (cls == 2) upper |= uint64_t{1} << i;
  }
#endif
}

// for_each_token for ASCII text: a run starts at a set bit of the letter-and-digit mask that
// follows a clear one and ends at the next clear bit.
template <class F>
void for_each_ascii_token(std::string_view text, std::string& scratch, F& f) {
  const size_t size = text.size();
  bool in_run = false;  // a run goes on from the previous block
  size_t run_begin = 0;
  char tail[64];
  for (size_t base = 0; base < size; base += 64) {
    const char* block = text.data() + base;
    if (size - base < 64) {
      // The last bytes, padded with separators.
      std::memset(tail, ' ', sizeof tail);
      std::memcpy(tail, block, size - base);
      block = tail;
    }
    uint64_t alnum, upper;
    alnum_mask64(block, alnum, upper);
    // Most blocks hold no upper-case letter; then no run that starts in them needs checking.
    const bool lower = upper == 0;
    const uint64_t after_run = (alnum << 1) | (in_run ? 1 : 0);  // bit i: byte i - 1 is in a run
    uint64_t starts = alnum & ~after_run;
    uint64_t ends = ~alnum & after_run;
    if (in_run) {
      if (ends == 0) continue;
      emit_ascii_token(text, run_begin, base + static_cast<size_t>(std::countr_zero(ends)), false,
                       scratch, f);
      ends &= ends - 1;
      in_run = false;
    }
    while (starts != 0) {
      const size_t begin = base + static_cast<size_t>(std::countr_zero(starts));
      starts &= starts - 1;
      if (ends == 0) {
        in_run = true;
        run_begin = begin;
        break;
      }
      emit_ascii_token(text, begin, base + static_cast<size_t>(std::countr_zero(ends)), lower,
                       scratch, f);
      ends &= ends - 1;
    }
  }
  // A run to the very end is closed by the padding, unless the text fills its last block.
  if (in_run) emit_ascii_token(text, run_begin, size, false, scratch, f);
}

// for_each_token for any text: byte classes, eight ASCII bytes at a time within a run, and the
// Unicode properties of multi-byte characters.
template <class F>
void for_each_token_general(std::string_view text, std::string& scratch, F& f) {
  const size_t size = text.size();
  size_t pos = 0;
  while (pos < size) {
    // Skip separators.
    uint8_t cls = kByteClass[static_cast<unsigned char>(text[pos])];
    if (cls == 0) {
      ++pos;
      continue;
    }
    size_t length = 1;
    if (cls == 3) {
      text::DecodedScalar d = text::decode_utf8(text, pos);
      if (!text::is_alphanumeric(d.value)) {
        pos += d.length;
        continue;
      }
      length = d.length;
    }
    // A run starts at pos; extend it to its end, eight ASCII bytes at a time while that lasts,
    // then byte by byte (the rest, or a multi-byte character that may continue the run).
    const size_t start = pos;
    bool has_upper = cls == 2, is_ascii = cls != 3;
    pos += length;
    if constexpr (std::endian::native == std::endian::little) {
      while (pos + 8 <= size) {
        uint64_t w;
        std::memcpy(&w, text.data() + pos, 8);
        const uint64_t upper = ascii_in_range(w, 'A', 'Z');
        const uint64_t alnum = upper | ascii_in_range(w, 'a', 'z') | ascii_in_range(w, '0', '9');
        const uint64_t stop = ~alnum & 0x8080808080808080ull;
        if (stop == 0) {
          has_upper = has_upper || upper != 0;
          pos += 8;
          continue;
        }
        const int bytes = std::countr_zero(stop) / 8;
        has_upper = has_upper || (upper & ((uint64_t{1} << (8 * bytes)) - 1)) != 0;
        pos += static_cast<size_t>(bytes);
        break;
      }
    }
    while (pos < size) {
      cls = kByteClass[static_cast<unsigned char>(text[pos])];
      if (cls == 0) break;
      if (cls == 3) {
        text::DecodedScalar d = text::decode_utf8(text, pos);
        if (!text::is_alphanumeric(d.value)) break;
        is_ascii = false;
        pos += d.length;
        continue;
      }
      has_upper = has_upper || cls == 2;
      ++pos;
    }
    std::string_view run = text.substr(start, pos - start);
    if (!is_ascii) {
      scratch = text::to_lower(run);
      f(make_token(scratch));
    } else if (has_upper) {
      scratch.assign(run);
      for (char& c : scratch) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + ('a' - 'A'));
      }
      f(make_token(scratch));
    } else {
      f(make_token(run));
    }
  }
}

}  // namespace detail

// Calls `f(Token)` for each token of `text`, exactly the tokens text::tokenize returns, in
// order. The view passed to `f` is valid only during that call (it may point into `scratch`).
template <class F>
void for_each_token(std::string_view text, std::string& scratch, F&& f) {
  if (detail::is_ascii(text)) {
    detail::for_each_ascii_token(text, scratch, f);
  } else {
    detail::for_each_token_general(text, scratch, f);
  }
}

}  // namespace keldrun::components
