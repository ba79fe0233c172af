// retriever, semanticRetriever and reranker: cosine similarity over the character-bucket
// embedding or over embeddings found in channels.
#include <array>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "components/helpers.h"
#include "components/params.h"
#include "components/retrieval.h"
#include "components/retrieval_helpers.h"

namespace keldrun::components {
namespace {

// {"content", "id", "score"}, keys in their sorted order.
json::Value scored_item(json::Value id, json::Value content, double score) {
  // Members are pushed in key order before from_unsorted, giving objects like {"content": "...",
  // "id": "d1", "score": 0.8}.
  std::vector<json::Member> members;
  members.reserve(3);
  members.push_back({json::Value("content"), std::move(content)});
  members.push_back({json::Value("id"), std::move(id)});
  members.push_back({json::Value("score"), json::Value(score)});
  return json::Value(json::Object::from_unsorted(std::move(members)));
}

// The numbers of an array, in order; other elements are skipped rather than read as 0.
std::vector<double> numbers_of(const json::Value& v) {
  std::vector<double> out;
  // A non-array gives an empty vector, which cosine_similarity turns into a score of 0.
  if (!v.is_array()) return out;
  out.reserve(v.size());
  for (const json::Value& x : v.as_array()) {
    // Non-numeric elements are dropped, so later numbers shift down, e.g. [1, "x", 3] becomes [1,
    // 3].
    if (auto f = x.get_f64()) out.push_back(*f);
  }
  return out;
}

json::Value string_member_or_empty(const json::Value& item, std::string_view name) {
  const json::Value* v = item.find(name);
  // Absent or non-string members become "", so every scored item has a string id and content.
  return v != nullptr && v->is_string() ? *v : json::Value("");
}

}  // namespace

Result<ComponentFn> build_retriever(const json::Value& params) {
  constexpr std::string_view kName = "retriever";
  // Parameters are checked in this order, and the first failure is returned.
  auto query = require_string(kName, params, "query");
  if (!query) return std::unexpected(query.error());
  auto into = require_string(kName, params, "into");
  if (!into) return std::unexpected(into.error());
  auto k = optional_usize(kName, params, "k");
  if (!k) return std::unexpected(k.error());
  auto docs = require_doc_values(kName, params);
  if (!docs) return std::unexpected(docs.error());

  struct Entry {
    json::Value id, content;
    std::array<double, 4> embedding;
  };
  struct Config {
    std::string query, into;
    size_t k;
    std::vector<Entry> docs;
  };
  auto cfg = std::make_shared<Config>();
  cfg->query = std::move(*query);
  cfg->into = std::move(*into);
  // k defaults to 4; a k of 0 gives an empty result.
  cfg->k = k->value_or(4);
  cfg->docs.reserve(docs->size());
  for (DocumentValues& d : *docs) {
    // Document embeddings are computed once at build time, so each run embeds only the query.
    std::array<double, 4> e = mock_embed(d.content.as_string());
    cfg->docs.push_back({std::move(d.id), std::move(d.content), e});
  }
  std::shared_ptr<const Config> shared = std::move(cfg);
  return ComponentFn([shared](const Channels& channels) {
    const Config& c = *shared;
    // query_text uses the channel named by query when it holds non-empty text; otherwise it uses
    // the query string itself.
    std::array<double, 4> qv = mock_embed(query_text(channels, c.query));
    std::vector<double> scores;
    scores.reserve(c.docs.size());
    for (const Entry& d : c.docs) scores.push_back(cosine_similarity(qv, d.embedding));
    // Ties keep document order, e.g. scores [0.5, 0.9, 0.5] give order [1, 0, 2].
    std::vector<size_t> order = order_stable_descending(scores);
    json::Array out;
    for (size_t i = 0; i < order.size() && i < c.k; ++i) {
      const Entry& d = c.docs[order[i]];
      out.push_back(scored_item(d.id, d.content, scores[order[i]]));
    }
    return single(c.into, json::Value(std::move(out)));
  });
}

Result<ComponentFn> build_semantic_retriever(const json::Value& params) {
  constexpr std::string_view kName = "semanticRetriever";
  auto query_from = require_string(kName, params, "queryEmbeddingFrom");
  if (!query_from) return std::unexpected(query_from.error());
  auto chunks_from = require_string(kName, params, "chunksFrom");
  if (!chunks_from) return std::unexpected(chunks_from.error());
  auto into = require_string(kName, params, "into");
  if (!into) return std::unexpected(into.error());
  auto k = optional_usize(kName, params, "k");
  if (!k) return std::unexpected(k.error());
  struct Config {
    std::string query_from, chunks_from, into;
    size_t k;
  };
  auto cfg = std::make_shared<const Config>(
      Config{std::move(*query_from), std::move(*chunks_from), std::move(*into), k->value_or(4)});
  return ComponentFn([cfg](const Channels& channels) {
    const json::Value* qv_value = channels.find(cfg->query_from);
    // A missing query channel gives an empty vector, so every chunk scores 0 and chunks keep their
    // input order.
    std::vector<double> qv = qv_value != nullptr ? numbers_of(*qv_value) : std::vector<double>();
    json::Array items;
    std::vector<double> scores;
    for (const json::Value& chunk : channel_array(channels, cfg->chunks_from)) {
      const json::Value* embedding = chunk.find("embedding");
      // items and scores grow together, so an index into scores addresses the same chunk's item.
      if (embedding == nullptr) continue;  // also every non-object
      // Embeddings of different lengths are compared with the shorter one padded by zeros.
      double score = cosine_similarity(qv, numbers_of(*embedding));
      items.push_back(scored_item(string_member_or_empty(chunk, "id"),
                                  string_member_or_empty(chunk, "content"), score));
      scores.push_back(score);
    }
    std::vector<size_t> order = order_stable_descending(scores);
    json::Array out;
    // Only the top k survive; with fewer chunks than k, all of them are returned.
    for (size_t i = 0; i < order.size() && i < cfg->k; ++i) out.push_back(items[order[i]]);
    return single(cfg->into, json::Value(std::move(out)));
  });
}

Result<ComponentFn> build_reranker(const json::Value& params) {
  constexpr std::string_view kName = "reranker";
  auto from = require_string(kName, params, "from");
  if (!from) return std::unexpected(from.error());
  auto into = require_string(kName, params, "into");
  if (!into) return std::unexpected(into.error());
  auto query = optional_string(kName, params, "query");
  if (!query) return std::unexpected(query.error());
  struct Config {
    std::string from, into;
    std::optional<std::string> query;
  };
  auto cfg =
      std::make_shared<const Config>(Config{std::move(*from), std::move(*into), std::move(*query)});
  return ComponentFn([cfg](const Channels& channels) {
    json::Array items = channel_array(channels, cfg->from);
    // The query names a channel here; it is never taken as literal text.
    std::optional<std::array<double, 4>> qv;
    // A query is used only when its channel exists and renders to non-empty text; otherwise
    // existing scores pass through.
    if (cfg->query) {
      if (const json::Value* q = channels.find(*cfg->query)) {
        std::string text = value_to_text(*q);
        if (!text.empty()) qv = mock_embed(text);
      }
    }
    std::vector<double> scores;
    scores.reserve(items.size());
    for (const json::Value& item : items) {
      if (qv) {
        const json::Value* content = item.find("content");
        std::string text = content != nullptr ? value_to_text(*content) : std::string();
        // An item with no content is embedded as empty text, which scores 0.
        scores.push_back(cosine_similarity(*qv, mock_embed(text)));
      } else {
        const json::Value* score = item.find("score");
        std::optional<double> s = score != nullptr ? score->get_f64() : std::nullopt;
        // In passthrough mode a missing or non-numeric score counts as 0, so such items rank below
        // items with positive scores.
        scores.push_back(s.value_or(0.0));
      }
    }
    std::string_view algorithm = qv ? "cosine-mock" : "score-passthrough";
    std::vector<size_t> order = order_stable_descending(scores);
    json::Array out;
    out.reserve(items.size());
    // Every input item is emitted: the reranker reorders but never drops. Non-object items keep
    // their place in the order without annotation.
    for (size_t i : order) {
      json::Value item = items[i];
      if (item.is_object()) {
        json::Object& obj = item.object_mut();
        const json::Value* existing = obj.find("provenance");
        json::Array provenance =
            existing != nullptr && existing->is_array() ? existing->as_array() : json::Array();
        provenance.push_back(stage_record("rerank", algorithm, json::Value(), scores[i]));
        obj.insert_or_assign("provenance", json::Value(std::move(provenance)));
        // The item's score is overwritten with the score used for ordering.
        obj.insert_or_assign("score", json::Value(scores[i]));
      }
      out.push_back(std::move(item));
    }
    return single(cfg->into, json::Value(std::move(out)));
  });
}

}  // namespace keldrun::components
