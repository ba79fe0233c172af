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

// The letter index of a label that a review can rank: a single capital A to Z.
std::optional<size_t> rankable(std::string_view label) {
  if (label.size() == 1 && label[0] >= 'A' && label[0] <= 'Z') {
    return static_cast<size_t>(label[0] - 'A');
  }
  return std::nullopt;
}

// The first eight bytes of a label as a big-endian number, zero-padded: when two labels'
// prefixes differ, they order the labels as their bytes do.
uint64_t byte_prefix(std::string_view label) {
  uint64_t prefix = 0;
  for (size_t i = 0; i < 8; ++i) {
    prefix = prefix << 8 | (i < label.size() ? static_cast<unsigned char>(label[i]) : 0u);
  }
  return prefix;
}

Update aggregate(const AggregateConfig& cfg, const Channels& channels) {
  const json::Array entries = channel_array(channels, cfg.field_from);
  std::vector<std::string_view> labels;  // views into `entries`, repeats included
  labels.reserve(entries.size());
  // Candidates are single capitals, so only single-capital labels can ever be ranked.
  std::array<bool, 26> listed{};
  for (const json::Value& entry : entries) {
    auto label = entry["label"].get_string();
    if (!label) continue;
    labels.push_back(*label);
    if (auto letter = rankable(*label)) listed[*letter] = true;
  }
  std::array<uint64_t, 26> points{};
  for (const std::string& review : cfg.reviews_from) {
    std::string upper = text::to_upper(council_content(channels.find(review)));
    std::vector<size_t> ranking;
    std::array<bool, 26> taken{};
    for (char candidate : review_candidates(upper)) {
      size_t letter = static_cast<size_t>(candidate - 'A');
      if (listed[letter] && !taken[letter]) {
        taken[letter] = true;
        ranking.push_back(letter);
      }
    }
    for (size_t j = 0; j < ranking.size(); ++j) points[ranking[j]] += ranking.size() - j;
  }
  // Sorted by points, then by label; the sort compares the numbers it holds and reads label
  // bytes only for labels sharing their first eight, so many labels sort at the speed of the
  // numbers. A label listed twice names one response: its copies end up side by side, and it
  // is written once.
  struct Ranked {
    uint64_t points;
    uint64_t prefix;
    std::string_view label;
  };
  std::vector<Ranked> ranked;
  ranked.reserve(labels.size());
  for (std::string_view label : labels) {
    auto letter = rankable(label);
    ranked.push_back(Ranked{letter ? points[*letter] : 0, byte_prefix(label), label});
  }
  std::sort(ranked.begin(), ranked.end(), [](const Ranked& a, const Ranked& b) {
    if (a.points != b.points) return a.points > b.points;
    if (a.prefix != b.prefix) return a.prefix < b.prefix;
    return a.label < b.label;
  });
  json::Array out;
  out.reserve(ranked.size());
  for (size_t i = 0; i < ranked.size(); ++i) {
    if (i == 0 || ranked[i].label != ranked[i - 1].label) out.emplace_back(ranked[i].label);
  }
  return single(cfg.into, json::Value(std::move(out)));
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
