// mergeRanker: reciprocal-rank fusion of the ranked lists found in several channels.
#include <algorithm>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "components/helpers.h"
#include "components/params.h"
#include "components/retrieval.h"
#include "components/retrieval_helpers.h"

namespace keldrun::components {

// Parameters are checked in this order, and the first failure is returned.
Result<ComponentFn> build_merge_ranker(const json::Value& params) {
  constexpr std::string_view kName = "mergeRanker";
  auto into = require_string(kName, params, "into");
  if (!into) return std::unexpected(into.error());
  auto id_key = optional_string(kName, params, "idKey");
  if (!id_key) return std::unexpected(id_key.error());
  auto k = optional_usize(kName, params, "k");
  if (!k) return std::unexpected(k.error());
  auto rrf_k = optional_f64(kName, params, "rrfK");
  if (!rrf_k) return std::unexpected(rrf_k.error());
  auto from_channels = require_string_array(kName, params, "fromChannels");
  if (!from_channels) return std::unexpected(from_channels.error());

  struct Config {
    std::string into, discarded_key, id_key;
    std::optional<size_t> k;
    double rrf_k;
    json::Value version;  // "k={}"
    std::vector<std::string> from_channels;
  };
  auto cfg = std::make_shared<Config>();
  cfg->into = std::move(*into);
  // Discarded items go to a second channel named after into, e.g. "hits" gives "hitsDiscarded".
  cfg->discarded_key = cfg->into + "Discarded";
  cfg->id_key = id_key->value_or("id");
  // An absent k keeps every fused element.
  cfg->k = *k;
  cfg->rrf_k = rrf_k->value_or(60.0);
  // plain_number writes the shortest fixed form, so the default version reads "k=60".
  cfg->version = json::Value("k=" + plain_number(cfg->rrf_k));
  cfg->from_channels = std::move(*from_channels);

  std::shared_ptr<const Config> shared = std::move(cfg);
  return ComponentFn([shared](const Channels& channels) {
    const Config& c = *shared;
    struct Fused {
      json::Value element;  // the first element seen with the key
      json::Array provenance;
    };
    std::vector<Fused> fused;  // in first-seen order
    std::vector<double> scores;
    std::unordered_map<std::string, size_t> position;
    for (const std::string& name : c.from_channels) {
      const json::Value* list = channels.find(name);
      // Absent or non-array channels are skipped.
      if (list == nullptr || !list->is_array()) continue;
      const json::Array& elements = list->as_array();
      for (size_t r = 0; r < elements.size(); ++r) {
        const json::Value& element = elements[r];
        const json::Value* id = element.find(c.id_key);
        // Elements are matched across lists by the text of their id member, or by the text of the
        // whole element when it has none.
        std::string key = value_to_text(id != nullptr ? *id : element);
        auto [it, added] = position.try_emplace(std::move(key), fused.size());
        if (added) {
          fused.push_back({element, {}});
          scores.push_back(0.0);
        }
        // Rank r is zero-based. With rrf_k 60, an element first in one list and third in another
        // scores 1/60 + 1/62 ≈ 0.0328; a repeat within one list adds again.
        scores[it->second] += 1.0 / (c.rrf_k + static_cast<double>(r));
        if (const json::Value* p = element.find("provenance"); p != nullptr && p->is_array()) {
          json::Array& collected = fused[it->second].provenance;
          collected.insert(collected.end(), p->as_array().begin(), p->as_array().end());
        }
      }
    }
    // Ties keep first-seen order.
    std::vector<size_t> order = order_descending_by_position(scores);
    const size_t keep = c.k ? std::min(*c.k, order.size()) : order.size();
    json::Value discarded_at, reason("rrf_rank_below_k");
    // A single timestamp is taken, only when something is discarded, and shared by all discarded
    // elements.
    if (keep < order.size()) discarded_at = json::Value(now_millis_string());
    json::Array kept, discarded;
    for (size_t rank = 0; rank < order.size(); ++rank) {
      Fused& f = fused[order[rank]];
      const double score = scores[order[rank]];
      const bool is_kept = rank < keep;
      // Each fused entry is visited once, so its element and provenance can be moved out.
      json::Value out = std::move(f.element);
      if (out.is_object()) {
        json::Object& obj = out.object_mut();
        // The rrf record goes after all provenance gathered from the input lists.
        f.provenance.push_back(stage_record("rrf", "rrf", c.version, score));
        obj.insert_or_assign("provenance", json::Value(std::move(f.provenance)));
        obj.insert_or_assign("score", json::Value(score));
        if (!is_kept) {
          obj.insert_or_assign("discardedAt", discarded_at);
          obj.insert_or_assign("reason", reason);
        }
      }
      (is_kept ? kept : discarded).push_back(std::move(out));
    }
    Update update;
    update.insert_or_assign(c.into, json::Value(std::move(kept)));
    update.insert_or_assign(c.discarded_key, json::Value(std::move(discarded)));
    return update;
  });
}

}  // namespace keldrun::components
