// What the retrieval and ranking kinds share: the character-bucket embedding, cosine
// similarity, query lookup, the call time, number formatting for stage records, and the two
// score orderings.
#pragma once

#include <array>
#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "components/component.h"
#include "json/value.h"

namespace keldrun::components {

// Counts the text's scalar values into four buckets by code point modulo 4. Deterministic and
// model-free: the "cosine-mock" embedding.
std::array<double, 4> mock_embed(std::string_view text);

// Cosine of two vectors, the shorter padded with zeros; 0 when either is empty or has norm 0.
double cosine_similarity(std::span<const double> a, std::span<const double> b);

// The text of channel `q` when that channel exists and its text is not empty; otherwise `q`
// itself, so a query parameter can name a channel or hold the query literally.
std::string query_text(const Channels& channels, std::string_view q);

// Wall-clock milliseconds since the Unix epoch in decimal; "0" before the epoch.
std::string now_millis_string();

// Plain decimal with the fewest digits that read back to the same double: never exponent form,
// no fraction on integral values (60.0 gives "60", 1.2 gives "1.2").
std::string plain_number(double value);

// Orders of indices 0..n-1 by score, highest first. Both are stable merge sorts of our own, so
// a NaN (which no strict weak ordering admits) can shuffle nothing out of bounds:
// - stable descending: a comparison involving a non-finite score counts as a tie, and ties keep
//   their input order;
// - descending by position: ties and NaN comparisons keep the input order, which callers make
//   the position order (infinities compare as numbers).
std::vector<size_t> order_stable_descending(std::span<const double> scores);
std::vector<size_t> order_descending_by_position(std::span<const double> scores);

// A provenance stage record {"algorithm", "algorithmVersion", "score", "stage"}.
json::Value stage_record(std::string_view stage, std::string_view algorithm,
                         const json::Value& algorithm_version, double score);

}  // namespace keldrun::components
