/*
 * Shared helpers for the retrieval kinds: a four-bucket character-count embedding and cosine
 * similarity for scoring, query and timestamp text, and fixed-notation numbers. Two stable index
 * orderings are built on one merge sort, and stage_record builds provenance entries. Scorers
 * produce a score vector, the ordering functions turn it into indices, and stage_record annotates
 * the chosen items.
 */
#include "components/retrieval_helpers.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>

#include "components/helpers.h"
#include "text/utf8.h"

namespace keldrun::components {

std::array<double, 4> mock_embed(std::string_view text) {
  std::array<size_t, 4> counts{};
  for (size_t pos = 0; pos < text.size();) {
    auto byte = static_cast<unsigned char>(text[pos]);
    // ASCII bytes are bucketed by value and other characters by decoded code point, both modulo 4;
    // "abc" (97, 98, 99) gives [0, 1, 1, 1].
    if (byte < 0x80) {
      ++counts[byte % 4];
      ++pos;
    } else {
      text::DecodedScalar d = text::decode_utf8(text, pos);
      ++counts[d.value % 4];
      pos += d.length;
    }
  }
  return {static_cast<double>(counts[0]), static_cast<double>(counts[1]),
          static_cast<double>(counts[2]), static_cast<double>(counts[3])};
}

double cosine_similarity(std::span<const double> a, std::span<const double> b) {
  // The shorter vector is padded with zeros; [1, 0] against [1, 1, 5] gives 1/√27 ≈ 0.192.
  size_t n = std::max(a.size(), b.size());
  if (n == 0) return 0.0;
  double dot = 0.0, na = 0.0, nb = 0.0;
  for (size_t i = 0; i < n; ++i) {
    double x = i < a.size() ? a[i] : 0.0;
    double y = i < b.size() ? b[i] : 0.0;
    dot += x * y;
    na += x * x;
    nb += y * y;
  }
  // A zero vector on either side scores 0 instead of dividing by zero.
  if (na == 0.0 || nb == 0.0) return 0.0;
  return dot / (std::sqrt(na) * std::sqrt(nb));
}

std::string query_text(const Channels& channels, std::string_view q) {
  if (const json::Value* v = channels.find(q)) {
    std::string text = value_to_text(*v);
    // A channel whose text is empty falls through to the literal query.
    if (!text.empty()) return text;
  }
  return std::string(q);
}

std::string now_millis_string() {
  auto since = std::chrono::system_clock::now().time_since_epoch();
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
  // Clock times before the epoch are reported as "0".
  return ms < 0 ? std::string("0") : std::to_string(ms);
}

std::string plain_number(double value) {
  // Fixed notation of the smallest subnormal needs about 330 characters.
  char buf[512];
  // Without a precision, to_chars gives the shortest fixed form that round-trips, e.g. 60.0 as
  // "60" and 0.5 as "0.5".
  auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed);
  return std::string(buf, res.ptr);
}

namespace {

// Stable top-down merge sort of `idx`; an element of the right run goes first only when
// `before(right, left)`. Any comparator is safe here: it decides merges, never bounds.
template <class Before>
void merge_sort(std::vector<size_t>& idx, std::vector<size_t>& tmp, size_t lo, size_t hi,
                Before& before) {
  if (hi - lo < 2) return;
  // Ranges of 16 or fewer elements use insertion sort.
  if (hi - lo <= 16) {
    // Insertion sort: an element moves left only past elements it must precede.
    for (size_t i = lo + 1; i < hi; ++i) {
      size_t x = idx[i];
      size_t j = i;
      while (j > lo && before(x, idx[j - 1])) {
        idx[j] = idx[j - 1];
        --j;
      }
      idx[j] = x;
    }
    return;
  }
  size_t mid = lo + (hi - lo) / 2;
  merge_sort(idx, tmp, lo, mid, before);
  merge_sort(idx, tmp, mid, hi, before);
  // The merge takes from the right run only when its element strictly precedes, so equal elements
  // keep their left-first order.
  size_t i = lo, j = mid, k = lo;
  while (i < mid && j < hi) tmp[k++] = before(idx[j], idx[i]) ? idx[j++] : idx[i++];
  while (i < mid) tmp[k++] = idx[i++];
  while (j < hi) tmp[k++] = idx[j++];
  std::copy(tmp.begin() + static_cast<std::ptrdiff_t>(lo), tmp.begin() + static_cast<std::ptrdiff_t>(hi),
            idx.begin() + static_cast<std::ptrdiff_t>(lo));
}

template <class Before>
std::vector<size_t> sorted_indices(size_t n, Before before) {
  std::vector<size_t> idx(n);
  for (size_t i = 0; i < n; ++i) idx[i] = i;
  // One scratch buffer of size n serves every merge.
  std::vector<size_t> tmp(n);
  merge_sort(idx, tmp, 0, n, before);
  return idx;
}

}  // namespace

std::vector<size_t> order_stable_descending(std::span<const double> scores) {
  return sorted_indices(scores.size(), [&](size_t a, size_t b) {
    // A pair involving a NaN or infinite score counts as tied, so the comparator never moves such
    // an entry past another element in a direct comparison.
    return std::isfinite(scores[a]) && std::isfinite(scores[b]) && scores[a] > scores[b];
  });
}

std::vector<size_t> order_descending_by_position(std::span<const double> scores) {
  // Plain descending order; ties keep ascending index.
  return sorted_indices(scores.size(), [&](size_t a, size_t b) { return scores[a] > scores[b]; });
}

json::Value stage_record(std::string_view stage, std::string_view algorithm,
                         const json::Value& algorithm_version, double score) {
  // Too long to be stored inline, so made once and shared rather than allocated per record.
  static const json::Value kAlgorithmVersion("algorithmVersion");
  // Keys are pushed in sorted order: algorithm, algorithmVersion, score, stage.
  std::vector<json::Member> members;
  members.reserve(4);
  members.push_back({json::Value("algorithm"), json::Value(algorithm)});
  members.push_back({kAlgorithmVersion, algorithm_version});
  members.push_back({json::Value("score"), json::Value(score)});
  members.push_back({json::Value("stage"), json::Value(stage)});
  return json::Value(json::Object::from_unsorted(std::move(members)));
}

}  // namespace keldrun::components
