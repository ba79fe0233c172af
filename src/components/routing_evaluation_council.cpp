// councilAnonymize and councilAggregate: a council's answers shuffled under letter labels, then
// ranked by Borda count over the members' reviews.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "components/helpers.h"
#include "components/params.h"
#include "components/routing_evaluation.h"
#include "text/case_mapping.h"

namespace keldrun::components {

namespace {

// ---- councilAnonymize ----

struct Seat {
  std::string label;
  std::string member_id;  // the channel holding the member's answer
};

struct AnonymizeConfig {
  std::string into;
  std::vector<Seat> seats;  // already in shuffled order
};

std::string seat_label(size_t position) {
  if (position <= 25) return std::string(1, static_cast<char>('A' + position));
  std::string label = "M";
  label += std::to_string(position);
  return label;
}

// The shuffle depends only on the seed and the names, so it is fixed when the handler is built.
std::vector<Seat> shuffle_seats(std::string_view seed, std::vector<std::string> names) {
  std::vector<std::pair<uint32_t, std::string>> keyed;
  keyed.reserve(names.size());
  std::string prefix = std::string(seed) + ":";
  for (std::string& name : names) {
    uint32_t hash = fnv1a_32(prefix + name);
    keyed.emplace_back(hash, std::move(name));
  }
  std::stable_sort(keyed.begin(), keyed.end());
  std::vector<Seat> seats;
  seats.reserve(keyed.size());
  for (size_t i = 0; i < keyed.size(); ++i) {
    seats.push_back(Seat{seat_label(i), std::move(keyed[i].second)});
  }
  return seats;
}

Update anonymize(const AnonymizeConfig& cfg, const Channels& channels) {
  json::Array entries;
  entries.reserve(cfg.seats.size());
  for (const Seat& seat : cfg.seats) {
    entries.emplace_back(json::Object{
        {"label", json::Value(seat.label)},
        {"content", json::Value(council_content(channels.find(seat.member_id)))},
        {"memberId", json::Value(seat.member_id)},
    });
  }
  return single(cfg.into, json::Value(std::move(entries)));
}

// ---- councilAggregate ----

struct AggregateConfig {
  std::string into;
  std::string field_from;
  std::vector<std::string> reviews_from;
};

// The candidates of a review: the first letter of each maximal run of ASCII capitals.
std::vector<char> review_candidates(std::string_view upper) {
  std::vector<char> candidates;
  bool in_run = false;
  for (char c : upper) {
    bool letter = c >= 'A' && c <= 'Z';
    if (letter && !in_run) candidates.push_back(c);
    in_run = letter;
  }
  return candidates;
}

Update aggregate(const AggregateConfig& cfg, const Channels& channels) {
  // A label listed twice names one response, so it is tallied and written once.
  // The set finds a repeat in constant time, so many distinct labels stay linear.
  std::vector<std::string> labels;
  std::unordered_set<std::string_view> seen;
  const json::Array entries = channel_array(channels, cfg.field_from);
  for (const json::Value& entry : entries) {
    auto label = entry["label"].get_string();
    if (label && seen.insert(*label).second) labels.emplace_back(*label);
  }
  std::vector<uint64_t> points(labels.size(), 0);
  // Candidates are single capitals, so only single-capital labels can ever be ranked.
  std::array<std::optional<size_t>, 26> by_letter{};
  for (size_t i = 0; i < labels.size(); ++i) {
    if (labels[i].size() == 1 && labels[i][0] >= 'A' && labels[i][0] <= 'Z') {
      by_letter[static_cast<size_t>(labels[i][0] - 'A')] = i;
    }
  }
  for (const std::string& review : cfg.reviews_from) {
    std::string upper = text::to_upper(council_content(channels.find(review)));
    std::vector<size_t> ranking;
    std::array<bool, 26> taken{};
    for (char candidate : review_candidates(upper)) {
      size_t letter = static_cast<size_t>(candidate - 'A');
      if (by_letter[letter] && !taken[letter]) {
        taken[letter] = true;
        ranking.push_back(*by_letter[letter]);
      }
    }
    for (size_t j = 0; j < ranking.size(); ++j) points[ranking[j]] += ranking.size() - j;
  }
  std::vector<size_t> order(labels.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::sort(order.begin(), order.end(), [&](size_t a, size_t b) {
    if (points[a] != points[b]) return points[a] > points[b];
    return labels[a] < labels[b];
  });
  json::Array ranked;
  ranked.reserve(order.size());
  for (size_t i : order) ranked.emplace_back(labels[i]);
  return single(cfg.into, json::Value(std::move(ranked)));
}

}  // namespace

std::string council_content(const json::Value* value) {
  if (!value) return {};
  if (value->is_string()) return std::string(value->as_string());
  if (value->is_object()) {
    if (auto content = (*value)["content"].get_string()) return std::string(*content);
    if (auto output = (*value)["output"].get_string()) return std::string(*output);
  }
  return {};
}

uint32_t fnv1a_32(std::string_view bytes) {
  uint32_t hash = 0x811c9dc5u;
  for (char c : bytes) {
    hash ^= static_cast<unsigned char>(c);
    hash *= 16777619u;
  }
  return hash;
}

Result<ComponentFn> build_council_anonymize(const json::Value& params) {
  constexpr std::string_view kKind = "councilAnonymize";
  KELDRUN_PARAM(into, require_string(kKind, params, "into"));
  KELDRUN_PARAM(seed, optional_string(kKind, params, "seed"));
  KELDRUN_PARAM(from_channels, require_string_array(kKind, params, "fromChannels"));
  auto cfg = std::make_shared<const AnonymizeConfig>(AnonymizeConfig{
      std::move(into), shuffle_seats(seed.value_or("council"), std::move(from_channels))});
  return ComponentFn([cfg](const Channels& channels) { return anonymize(*cfg, channels); });
}

Result<ComponentFn> build_council_aggregate(const json::Value& params) {
  constexpr std::string_view kKind = "councilAggregate";
  KELDRUN_PARAM(into, require_string(kKind, params, "into"));
  KELDRUN_PARAM(field_from, require_string(kKind, params, "fieldFrom"));
  KELDRUN_PARAM(reviews_from, require_string_array(kKind, params, "reviewsFrom"));
  auto cfg = std::make_shared<const AggregateConfig>(
      AggregateConfig{std::move(into), std::move(field_from), std::move(reviews_from)});
  return ComponentFn([cfg](const Channels& channels) { return aggregate(*cfg, channels); });
}

}  // namespace keldrun::components

#undef KELDRUN_PARAM
