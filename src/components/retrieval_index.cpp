#include "components/retrieval_index.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace keldrun::components {

std::optional<uint32_t> TermTable::find(const Token& token) const {
  if (slots_.empty()) return std::nullopt;
  const size_t mask = slots_.size() - 1;
  for (size_t i = hash(token) & mask;; i = (i + 1) & mask) {
    const Slot& slot = slots_[i];
    if (slot.id_plus_one == 0) return std::nullopt;
    if (matches(slot, token)) return slot.id_plus_one - 1;
  }
}

uint32_t TermTable::add(size_t slot, const Token& token, uint64_t hash) {
  // The load factor stays at most three quarters (see intern): probes stay short, the table
  // small enough to stay in cache, and a free slot ends every probe.
  const auto id = static_cast<uint32_t>(count_++);
  arena_.append(token.text);
  starts_.push_back(arena_.size());
  slots_[slot] =
      Slot{token.prefix, token.second, id + 1, static_cast<uint32_t>(token.text.size()), hash};
  return id;
}

void TermTable::grow() {
  std::vector<Slot> slots(slots_.empty() ? 1024 : slots_.size() * 2, Slot{0, 0, 0, 0, 0});
  const size_t mask = slots.size() - 1;
  for (const Slot& old : slots_) {
    if (old.id_plus_one == 0) continue;
    size_t i = old.hash & mask;
    while (slots[i].id_plus_one != 0) i = (i + 1) & mask;
    slots[i] = old;
  }
  slots_ = std::move(slots);
}

InvertedIndex build_index(const std::vector<json::Value>& contents) {
  // One pass over the tokens gives each document's distinct terms with their counts, in order
  // of first occurrence, and each term's document frequency; a second pass over those pairs
  // (fewer than the tokens) places them as postings. Memory is kept to these two arrays: on
  // large lists, touching fresh pages costs more than most of the computing.
  struct Pair {
    uint32_t term;
    uint32_t tf;
  };
  InvertedIndex index;
  index.lengths.reserve(contents.size());
  size_t bytes = 0;
  for (const json::Value& content : contents) bytes += content.as_string().size();
  std::vector<Pair, json::LargeAllocator<Pair>> pairs;
  // Room for a pair per six bytes (a word of five letters and a separator): most texts need
  // less, so this rarely grows, and room never used costs no pages.
  pairs.reserve(bytes / 6 + 16);
  std::vector<size_t> pairs_end;  // document d's pairs end at pairs_end[d]
  pairs_end.reserve(contents.size());

  // By term: the last document it occurred in, its pair in that document, and the number of
  // documents containing it (one cache line per term, not three).
  constexpr uint32_t kNone = UINT32_MAX;
  struct TermState {
    uint32_t last_doc = kNone;
    uint32_t pair = 0;
    uint32_t frequency = 0;
  };
  std::vector<TermState> states;

  // Tokens are gathered a chunk at a time and interned after, each lookup's slot requested a
  // few tokens ahead: the lookups of rare terms then wait for memory together rather than one
  // after another. Tokens that were lower-cased are copied to `lowered`, found by offset.
  struct Pending {
    const char* data;  // null: at lowered[offset]
    size_t offset;
    size_t size;
    uint64_t prefix, second, hash;
  };
  constexpr size_t kAhead = 16;
  constexpr size_t kChunk = 1024;
  std::vector<Pending> pending(kChunk);
  std::vector<uint32_t> ids(kChunk);
  std::vector<Pair> doc_pairs;  // the current document's distinct terms
  std::string lowered;
  std::string scratch;
  uint64_t total = 0;
  for (size_t d = 0; d < contents.size(); ++d) {
    const auto doc = static_cast<uint32_t>(d);
    const std::string_view text = contents[d].as_string();
    uint32_t distinct = 0;
    uint64_t count = 0;
    size_t n = 0;  // tokens pending
    auto flush = [&] {
      if (doc_pairs.size() < distinct + n)
        doc_pairs.resize(std::max(2 * doc_pairs.size(), distinct + n));
      for (size_t i = 0; i < n && i < kAhead; ++i) index.terms.prefetch(pending[i].hash);
      for (size_t i = 0; i < n; ++i) {
        if (i + kAhead < n) index.terms.prefetch(pending[i + kAhead].hash);
        const Pending& p = pending[i];
        const Token token{
            std::string_view(p.data != nullptr ? p.data : lowered.data() + p.offset, p.size),
            p.prefix, p.second};
        const uint32_t t = index.terms.intern(token, p.hash);
        if (t == states.size()) states.emplace_back();
        ids[i] = t;
      }
      // Then the counts, the state of each term requested a few tokens ahead as well.
      for (size_t i = 0; i < n && i < kAhead; ++i) __builtin_prefetch(&states[ids[i]]);
      for (size_t i = 0; i < n; ++i) {
        if (i + kAhead < n) __builtin_prefetch(&states[ids[i + kAhead]]);
        const uint32_t t = ids[i];
        TermState& state = states[t];
        // Whether the term is new in this document is a coin toss for the branch predictor,
        // so both cases go through the same steps.
        const bool fresh = state.last_doc != doc;
        const uint32_t at = fresh ? distinct : state.pair;
        doc_pairs[at].tf = fresh ? 1 : doc_pairs[at].tf + 1;
        doc_pairs[at].term = t;
        state.pair = at;
        state.last_doc = doc;
        state.frequency += fresh ? 1 : 0;
        distinct += fresh ? 1 : 0;
      }
      count += n;
      n = 0;
      lowered.clear();
    };
    for_each_token(text, scratch, [&](const Token& token) {
      Pending& p = pending[n++];
      p.data = token.text.data();
      p.size = token.text.size();
      p.prefix = token.prefix;
      p.second = token.second;
      p.hash = TermTable::hash(token);
      if (token.text.data() == scratch.data()) {
        p.data = nullptr;
        p.offset = lowered.size();
        lowered.append(token.text);
      }
      if (n == kChunk) flush();
    });
    flush();
    pairs.insert(pairs.end(), doc_pairs.begin(), doc_pairs.begin() + distinct);
    pairs_end.push_back(pairs.size());
    index.lengths.push_back(count);
    total += count;
  }
  index.total_tokens = total;

  const size_t term_count = index.terms.size();
  index.offsets.resize(term_count + 1);
  for (size_t t = 0; t < term_count; ++t)
    index.offsets[t + 1] = index.offsets[t] + states[t].frequency;
  index.postings.resize(pairs.size());
  std::vector<size_t>& next = index.offsets;  // advanced while placing, restored below
  // The postings of rare terms lie far apart: their places are requested a few pairs ahead.
  constexpr size_t kPlaceAhead = 16;
  size_t at = 0;
  for (size_t d = 0; d < contents.size(); ++d) {
    const auto doc = static_cast<uint32_t>(d);
    for (; at < pairs_end[d]; ++at) {
      if (at + kPlaceAhead < pairs.size()) {
        __builtin_prefetch(index.postings.data() + next[pairs[at + kPlaceAhead].term], 1);
      }
      const Pair p = pairs[at];
      index.postings[next[p.term]++] = Posting{doc, p.tf};
    }
  }
  // Each next[t] now holds the end of term t, which is where term t + 1 starts.
  for (size_t t = term_count; t > 0; --t) index.offsets[t] = index.offsets[t - 1];
  index.offsets[0] = 0;
  return index;
}

}  // namespace keldrun::components
