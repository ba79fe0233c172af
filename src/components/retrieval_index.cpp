#include "components/retrieval_index.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace keldrun::components {

std::optional<uint32_t> TermTable::find(const Token& token) const {
  if (slots_.empty()) return std::nullopt;
  const std::string_view t = token.text;
  const uint64_t suffix = suffix_of(t);
  const uint64_t h = hash_of(t.size(), token.prefix, suffix);
  const size_t mask = slots_.size() - 1;
  for (size_t i = h & mask;; i = (i + 1) & mask) {
    const Slot& slot = slots_[i];
    if (slot.id_plus_one == 0) return std::nullopt;
    if (matches(slot, t, token.prefix, suffix)) return slot.id_plus_one - 1;
  }
}

uint32_t TermTable::intern(const Token& token) {
  // A load factor of at most three quarters keeps probes short and the table small enough to
  // stay in cache, and leaves a free slot to end every probe.
  if ((count_ + 1) * 4 > slots_.size() * 3) grow();
  const std::string_view t = token.text;
  const uint64_t suffix = suffix_of(t);
  const uint64_t h = hash_of(t.size(), token.prefix, suffix);
  const size_t mask = slots_.size() - 1;
  size_t i = h & mask;
  for (;; i = (i + 1) & mask) {
    const Slot& slot = slots_[i];
    if (slot.id_plus_one == 0) break;
    if (matches(slot, t, token.prefix, suffix)) return slot.id_plus_one - 1;
  }
  const auto id = static_cast<uint32_t>(count_++);
  arena_.append(t);
  starts_.push_back(arena_.size());
  slots_[i] = Slot{token.prefix, suffix, id + 1, static_cast<uint32_t>(t.size())};
  return id;
}

void TermTable::grow() {
  std::vector<Slot> slots(slots_.empty() ? 1024 : slots_.size() * 2, Slot{0, 0, 0, 0});
  const size_t mask = slots.size() - 1;
  for (const Slot& old : slots_) {
    if (old.id_plus_one == 0) continue;
    size_t i = hash_of(old.length, old.prefix, old.suffix) & mask;
    while (slots[i].id_plus_one != 0) i = (i + 1) & mask;
    slots[i] = old;
  }
  slots_ = std::move(slots);
}

InvertedIndex build_index(const std::vector<json::Value>& contents) {
  // Pass 1 interns every token and keeps its term id; passes 2 and 3 count, then place, the
  // postings. The per-term arrays are small and hot, the token array is read in order.
  InvertedIndex index;
  index.lengths.reserve(contents.size());
  std::vector<uint32_t> token_terms;
  std::string scratch;
  for (const json::Value& content : contents) {
    const size_t before = token_terms.size();
    for_each_token(content.as_string(), scratch,
                   [&](const Token& token) { token_terms.push_back(index.terms.intern(token)); });
    index.lengths.push_back(token_terms.size() - before);
  }
  index.total_tokens = token_terms.size();

  constexpr uint32_t kNone = UINT32_MAX;
  const size_t term_count = index.terms.size();
  std::vector<uint32_t> last_doc(term_count, kNone);
  std::vector<size_t> count(term_count, 0);
  size_t at = 0;
  for (size_t d = 0; d < contents.size(); ++d) {
    const auto doc = static_cast<uint32_t>(d);
    for (size_t end = at + index.lengths[d]; at < end; ++at) {
      const uint32_t t = token_terms[at];
      if (last_doc[t] != doc) {
        last_doc[t] = doc;
        ++count[t];
      }
    }
  }
  index.offsets.resize(term_count + 1);
  for (size_t t = 0; t < term_count; ++t) index.offsets[t + 1] = index.offsets[t] + count[t];
  index.postings.resize(index.offsets[term_count]);

  std::vector<size_t> next(index.offsets.begin(), index.offsets.end() - 1);
  std::fill(last_doc.begin(), last_doc.end(), kNone);
  at = 0;
  for (size_t d = 0; d < contents.size(); ++d) {
    const auto doc = static_cast<uint32_t>(d);
    for (size_t end = at + index.lengths[d]; at < end; ++at) {
      const uint32_t t = token_terms[at];
      if (last_doc[t] != doc) {
        last_doc[t] = doc;
        index.postings[next[t]++] = Posting{doc, 1};
      } else {
        ++index.postings[next[t] - 1].tf;
      }
    }
  }
  return index;
}

}  // namespace keldrun::components
