// The inverted index behind the lexical retrievers. Indexing is the cost of building a lexical
// retriever over a large document list, so tokens are looked up in an open-addressing table of
// term ids whose texts live in one buffer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "components/retrieval_tokenizer.h"
#include "json/value.h"

namespace keldrun::components {

// Distinct term texts numbered 0, 1, 2, ... in order of first insertion.
class TermTable {
 public:
  // The id of the token's term, adding it when new.
  uint32_t intern(const Token& token) { return intern(token, hash(token)); }
  // The same, with the token's hash already at hand. Inline: it runs once per token indexed.
  uint32_t intern(const Token& token, uint64_t hash) {
    if ((count_ + 1) * 4 > slots_.size() * 3) grow();
    const size_t mask = slots_.size() - 1;
    for (size_t i = hash & mask;; i = (i + 1) & mask) {
      const Slot& slot = slots_[i];
      if (slot.id_plus_one == 0) return add(i, token, hash);
      if (matches(slot, token)) return slot.id_plus_one - 1;
    }
  }
  std::optional<uint32_t> find(const Token& token) const;
  size_t size() const noexcept { return count_; }

  static uint64_t hash(const Token& token) noexcept {
    // Tokens hold no zero bytes, so the two words alone tell terms of up to 16 bytes apart.
    uint64_t h = (token.prefix ^ (uint64_t{token.text.size()} << 59)) * 0x9E3779B97F4A7C15ull;
    h = (h ^ (h >> 29) ^ token.second) * 0xBF58476D1CE4E5B9ull;
    return h ^ (h >> 32);
  }
  // Asks for the slot where a lookup of `hash` starts, ahead of the lookup, so that the
  // lookups of several tokens wait for memory together rather than one after another.
  void prefetch(uint64_t hash) const noexcept {
    if (!slots_.empty()) __builtin_prefetch(&slots_[hash & (slots_.size() - 1)]);
  }

 private:
  // A slot keeps a term's length and its first sixteen bytes, so finding a term of up to
  // sixteen bytes (nearly every word) touches the slot alone, never the term texts.
  // 32 bytes, so that no slot straddles two cache lines.
  struct Slot {
    uint64_t prefix;       // bytes 0..7, zero-padded
    uint64_t second;       // bytes 8..15, zero-padded
    uint32_t id_plus_one;  // 0: empty
    uint32_t length;
    uint64_t hash;  // kept for growing the table
  };
  bool matches(const Slot& slot, const Token& token) const noexcept {
    const std::string_view t = token.text;
    if (slot.length != t.size() || slot.prefix != token.prefix || slot.second != token.second)
      return false;
    return t.size() <= 16 || std::memcmp(arena_.data() + starts_[slot.id_plus_one - 1] + 16,
                                         t.data() + 16, t.size() - 16) == 0;
  }
  void grow();
  uint32_t add(size_t slot, const Token& token, uint64_t hash);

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
  std::vector<Posting, json::LargeAllocator<Posting>> postings;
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
