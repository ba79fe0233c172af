// bm25Retriever and keywordRetriever: lexical ranking of a configured document list. Everything
// that depends only on the documents (tokens, lengths, document frequencies, inverse document
// frequencies, length normalisation) is computed once at build time into an inverted index that
// every call shares read-only, so a call costs one pass over the postings of the query's terms.
#include <algorithm>
#include <cmath>
#include <cstdint>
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
namespace {

struct StringHash {
  using is_transparent = void;
  size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
};

struct Posting {
  uint32_t doc;
  uint32_t tf;  // occurrences of the term in the document
};

// Terms of the configured documents, each with its postings in document order.
struct InvertedIndex {
  std::unordered_map<std::string, uint32_t, StringHash, std::equal_to<>> terms;
  std::vector<std::vector<Posting>> postings;  // by term id
  std::vector<uint64_t> lengths;               // tokens per document
  uint64_t total_tokens = 0;

  const std::vector<Posting>* find(std::string_view term) const {
    auto it = terms.find(term);
    return it == terms.end() ? nullptr : &postings[it->second];
  }
};

InvertedIndex build_index(const std::vector<Document>& docs) {
  InvertedIndex index;
  index.lengths.reserve(docs.size());
  std::vector<uint32_t> ids;
  for (size_t d = 0; d < docs.size(); ++d) {
    std::vector<std::string> tokens = tokenize(docs[d].content);
    index.lengths.push_back(tokens.size());
    index.total_tokens += tokens.size();
    ids.clear();
    ids.reserve(tokens.size());
    for (std::string& token : tokens) {
      auto [it, added] = index.terms.try_emplace(std::move(token), 0);
      if (added) {
        it->second = static_cast<uint32_t>(index.postings.size());
        index.postings.emplace_back();
      }
      ids.push_back(it->second);
    }
    std::sort(ids.begin(), ids.end());
    for (size_t i = 0; i < ids.size();) {
      size_t j = i;
      while (j < ids.size() && ids[j] == ids[i]) ++j;
      index.postings[ids[i]].push_back({static_cast<uint32_t>(d), static_cast<uint32_t>(j - i)});
      i = j;
    }
  }
  return index;
}

struct DocValues {
  json::Value id, content;
};

std::vector<DocValues> doc_values(const std::vector<Document>& docs) {
  std::vector<DocValues> out;
  out.reserve(docs.size());
  for (const Document& d : docs) out.push_back({json::Value(d.id), json::Value(d.content)});
  return out;
}

// Members for an output item, keys in sorted order.
json::Member member(std::string_view key, json::Value value) {
  return {json::Value(key), std::move(value)};
}

}  // namespace

Result<ComponentFn> build_bm25_retriever(const json::Value& params) {
  constexpr std::string_view kName = "bm25Retriever";
  auto query = require_string(kName, params, "query");
  if (!query) return std::unexpected(query.error());
  auto into = require_string(kName, params, "into");
  if (!into) return std::unexpected(into.error());
  auto k = optional_usize(kName, params, "k");
  if (!k) return std::unexpected(k.error());
  auto k1 = optional_f64(kName, params, "k1");
  if (!k1) return std::unexpected(k1.error());
  auto b = optional_f64(kName, params, "b");
  if (!b) return std::unexpected(b.error());
  auto docs = require_docs(kName, params);
  if (!docs) return std::unexpected(docs.error());

  struct Config {
    std::string query, into, discarded_key;
    size_t k;
    double k1, b;
    json::Value version;  // "k1={},b={}"
    std::vector<DocValues> docs;
    InvertedIndex index;
    std::vector<double> idf;   // by term id
    std::vector<double> norm;  // by document: k1 * (1 - b + b * dl / max(avgdl, 1))
  };
  auto cfg = std::make_shared<Config>();
  cfg->query = std::move(*query);
  cfg->into = std::move(*into);
  cfg->discarded_key = cfg->into + "Discarded";
  cfg->k = k->value_or(4);
  cfg->k1 = k1->value_or(1.2);
  cfg->b = b->value_or(0.75);
  cfg->version = json::Value("k1=" + plain_number(cfg->k1) + ",b=" + plain_number(cfg->b));
  cfg->docs = doc_values(*docs);
  cfg->index = build_index(*docs);

  const size_t count = docs->size();
  const double n = static_cast<double>(count == 0 ? 1 : count);
  const double avgdl =
      count == 0 ? 0.0 : static_cast<double>(cfg->index.total_tokens) / static_cast<double>(count);
  const double avg = std::max(avgdl, 1.0);
  cfg->idf.reserve(cfg->index.postings.size());
  for (const std::vector<Posting>& list : cfg->index.postings) {
    double df = static_cast<double>(list.size());
    cfg->idf.push_back(std::log((n - df + 0.5) / (df + 0.5) + 1.0));
  }
  cfg->norm.reserve(count);
  for (uint64_t dl : cfg->index.lengths) {
    cfg->norm.push_back(cfg->k1 * (1.0 - cfg->b + cfg->b * static_cast<double>(dl) / avg));
  }

  std::shared_ptr<const Config> shared = std::move(cfg);
  return ComponentFn([shared](const Channels& channels) {
    const Config& c = *shared;
    // A repeated query token contributes again; each document sums in query order.
    std::vector<double> scores(c.docs.size(), 0.0);
    for (const std::string& token : tokenize(query_text(channels, c.query))) {
      auto it = c.index.terms.find(std::string_view(token));
      if (it == c.index.terms.end()) continue;
      const double idf = c.idf[it->second];
      for (const Posting& p : c.index.postings[it->second]) {
        const double tf = static_cast<double>(p.tf);
        scores[p.doc] += idf * tf * (c.k1 + 1.0) / (tf + c.norm[p.doc]);
      }
    }
    std::vector<size_t> order = order_descending_by_position(scores);

    json::Array kept, discarded;
    const size_t keep = std::min(c.k, order.size());
    kept.reserve(keep);
    discarded.reserve(order.size() - keep);
    json::Value discarded_at, reason("bm25_rank_below_k");
    if (keep < order.size()) discarded_at = json::Value(now_millis_string());
    for (size_t rank = 0; rank < order.size(); ++rank) {
      const size_t d = order[rank];
      const json::Value score(scores[d]);
      json::Array provenance;
      provenance.push_back(stage_record("bm25", "bm25", c.version, scores[d]));
      std::vector<json::Member> members;
      const bool is_kept = rank < keep;
      members.reserve(is_kept ? 4 : 6);
      members.push_back(member("content", c.docs[d].content));
      if (!is_kept) members.push_back(member("discardedAt", discarded_at));
      members.push_back(member("id", c.docs[d].id));
      members.push_back(member("provenance", json::Value(std::move(provenance))));
      if (!is_kept) members.push_back(member("reason", reason));
      members.push_back(member("score", score));
      json::Value item(json::Object::from_unsorted(std::move(members)));
      (is_kept ? kept : discarded).push_back(std::move(item));
    }
    Update update;
    update.insert_or_assign(c.into, json::Value(std::move(kept)));
    update.insert_or_assign(c.discarded_key, json::Value(std::move(discarded)));
    return update;
  });
}

Result<ComponentFn> build_keyword_retriever(const json::Value& params) {
  constexpr std::string_view kName = "keywordRetriever";
  auto query = require_string(kName, params, "query");
  if (!query) return std::unexpected(query.error());
  auto into = require_string(kName, params, "into");
  if (!into) return std::unexpected(into.error());
  auto k = optional_usize(kName, params, "k");
  if (!k) return std::unexpected(k.error());
  auto docs = require_docs(kName, params);
  if (!docs) return std::unexpected(docs.error());

  struct Config {
    std::string query, into;
    size_t k;
    std::vector<DocValues> docs;
    InvertedIndex index;  // a posting means the term is in the document's token set
  };
  auto cfg = std::make_shared<Config>();
  cfg->query = std::move(*query);
  cfg->into = std::move(*into);
  cfg->k = k->value_or(4);
  cfg->docs = doc_values(*docs);
  cfg->index = build_index(*docs);

  std::shared_ptr<const Config> shared = std::move(cfg);
  return ComponentFn([shared](const Channels& channels) {
    const Config& c = *shared;
    std::vector<std::string> tokens = tokenize(query_text(channels, c.query));
    std::unordered_map<std::string_view, bool> distinct;
    std::vector<uint32_t> hits(c.docs.size(), 0);
    size_t m = 0;
    for (const std::string& token : tokens) {
      if (!distinct.try_emplace(token, true).second) continue;
      ++m;
      if (const std::vector<Posting>* list = c.index.find(token)) {
        for (const Posting& p : *list) ++hits[p.doc];
      }
    }
    const double denominator = static_cast<double>(m == 0 ? 1 : m);
    std::vector<double> scores;
    scores.reserve(hits.size());
    for (uint32_t h : hits) scores.push_back(static_cast<double>(h) / denominator);
    std::vector<size_t> order = order_descending_by_position(scores);
    json::Array out;
    for (size_t rank = 0; rank < order.size() && rank < c.k; ++rank) {
      const size_t d = order[rank];
      std::vector<json::Member> members;
      members.reserve(3);
      members.push_back(member("content", c.docs[d].content));
      members.push_back(member("id", c.docs[d].id));
      members.push_back(member("score", json::Value(scores[d])));
      out.push_back(json::Value(json::Object::from_unsorted(std::move(members))));
    }
    return single(c.into, json::Value(std::move(out)));
  });
}

}  // namespace keldrun::components
