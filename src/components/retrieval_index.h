// The inverted index behind the lexical retrievers, and a tokenizer that hands out tokens
// without allocating one string each. Indexing is the cost of building a lexical retriever over
// a large document list, so tokens are looked up in an open-addressing table of term ids whose
// texts live in one buffer.
#pragma once

#include <array>
#include <bit>
#include <cstring>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "json/value.h"
#include "text/case_mapping.h"
#include "text/unicode.h"
#include "text/utf8.h"

namespace keldrun::components {

// A token and its first 8 bytes as a little-endian integer, zero-padded (the key of the term
// table's slots, computed here where it is cheapest).
struct Token {
  std::string_view text;
  uint64_t prefix;
};

namespace detail {
// ASCII byte classes for the tokenizer: 0 separates, 1 lower-case letter or digit, 2 upper-case
// letter; 3 starts a multi-byte sequence.
inline constexpr auto kByteClass = [] {
  std::array<uint8_t, 256> table{};
  for (int c = '0'; c <= '9'; ++c) table[c] = 1;
  for (int c = 'a'; c <= 'z'; ++c) table[c] = 1;
  for (int c = 'A'; c <= 'Z'; ++c) table[c] = 2;
  for (int c = 0x80; c < 0x100; ++c) table[c] = 3;
  return table;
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

inline uint64_t prefix_of(std::string_view t) noexcept {
  uint64_t w = 0;
  const size_t n = t.size() < 8 ? t.size() : 8;
  for (size_t i = 0; i < n; ++i) w |= uint64_t{static_cast<unsigned char>(t[i])} << (8 * i);
  return w;
}
}  // namespace detail

// Calls `f(Token)` for each token of `text`, exactly the tokens text::tokenize returns, in
// order. The view passed to `f` is valid only during that call (it may point into `scratch`).
template <class F>
void for_each_token(std::string_view text, std::string& scratch, F&& f) {
  const size_t size = text.size();
  size_t pos = 0;
  while (pos < size) {
    // Skip separators.
    uint8_t cls = detail::kByteClass[static_cast<unsigned char>(text[pos])];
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
        const uint64_t upper = detail::ascii_in_range(w, 'A', 'Z');
        const uint64_t alnum =
            upper | detail::ascii_in_range(w, 'a', 'z') | detail::ascii_in_range(w, '0', '9');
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
      cls = detail::kByteClass[static_cast<unsigned char>(text[pos])];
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
      f(Token{scratch, detail::prefix_of(scratch)});
    } else if (has_upper) {
      scratch.assign(run);
      for (char& c : scratch) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + ('a' - 'A'));
      }
      f(Token{scratch, detail::prefix_of(scratch)});
    } else if (start + 8 <= size) {
      // Already lower case, and 8 bytes are readable from its start: one load, then a mask.
      uint64_t w;
      std::memcpy(&w, text.data() + start, 8);
      if (run.size() < 8) w &= (uint64_t{1} << (8 * run.size())) - 1;
      if constexpr (std::endian::native == std::endian::big) w = detail::prefix_of(run);
      f(Token{run, w});
    } else {
      f(Token{run, detail::prefix_of(run)});
    }
  }
}

// Distinct term texts numbered 0, 1, 2, ... in order of first insertion.
class TermTable {
 public:
  // The id of the token's term, adding it when new.
  uint32_t intern(const Token& token);
  std::optional<uint32_t> find(const Token& token) const;
  size_t size() const noexcept { return count_; }

 private:
  // A slot keeps a term's length and its first and last eight bytes, so finding a term of up to
  // sixteen bytes (nearly every word) touches the slot alone, never the term texts.
  struct Slot {
    uint64_t prefix;       // the first 8 bytes, zero-padded
    uint64_t suffix;       // the last 8 bytes of a term longer than 8 bytes, else 0
    uint32_t id_plus_one;  // 0: empty
    uint32_t length;
  };
  static uint64_t suffix_of(std::string_view t) noexcept {
    uint64_t w = 0;
    if (t.size() > 8) std::memcpy(&w, t.data() + t.size() - 8, 8);
    return w;
  }
  static uint64_t hash_of(size_t length, uint64_t prefix, uint64_t suffix) noexcept {
    uint64_t h = (prefix ^ (uint64_t{length} << 59)) * 0x9E3779B97F4A7C15ull;
    h = (h ^ (h >> 29) ^ suffix) * 0xBF58476D1CE4E5B9ull;
    return h ^ (h >> 32);
  }
  bool matches(const Slot& slot, std::string_view t, uint64_t prefix, uint64_t suffix) const noexcept {
    if (slot.length != t.size() || slot.prefix != prefix || slot.suffix != suffix) return false;
    if (t.size() <= 16) return true;
    const char* a = arena_.data() + starts_[slot.id_plus_one - 1];
    for (size_t i = 8; i + 8 < t.size(); ++i) {
      if (a[i] != t[i]) return false;
    }
    return true;
  }
  void grow();

  std::string arena_;              // the texts of all terms, back to back
  std::vector<size_t> starts_{0};  // term id -> start in arena_; one extra entry for the end
  size_t count_ = 0;
  std::vector<Slot> slots_;
};

struct Posting {
  uint32_t doc;
  uint32_t tf;  // occurrences of the term in the document
};

// Terms of a document list, each with its postings in document order, all postings in one
// array (term t owns postings[offsets[t]] up to postings[offsets[t + 1]]).
struct InvertedIndex {
  TermTable terms;
  std::vector<size_t> offsets{0};
  std::vector<Posting> postings;
  std::vector<uint64_t> lengths;  // tokens per document
  uint64_t total_tokens = 0;

  std::span<const Posting> postings_of(uint32_t term) const noexcept {
    return std::span<const Posting>(postings).subspan(offsets[term], offsets[term + 1] - offsets[term]);
  }
  // The number of documents that contain the term.
  size_t document_frequency(uint32_t term) const noexcept { return offsets[term + 1] - offsets[term]; }
};

// Indexes the texts of `contents` (string values).
InvertedIndex build_index(const std::vector<json::Value>& contents);

}  // namespace keldrun::components
