// bm25Retriever and keywordRetriever: lexical ranking of a configured document list. Everything
// that depends only on the documents (tokens, lengths, document frequencies, inverse document
// frequencies, length normalisation) is computed once at build time into an inverted index that
// every call shares read-only, so a call costs one pass over the postings of the query's terms.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "components/helpers.h"
#include "components/params.h"
#include "components/retrieval.h"
#include "components/retrieval_helpers.h"
#include "components/retrieval_index.h"

namespace keldrun::components {
namespace {

// Document d of the index built from this list is docs[d], because build_index numbers documents
// by their position here; the scoring loops rely on that to index docs, norm and scores with the
// same number.
std::vector<json::Value> contents_of(const std::vector<DocumentValues>& docs) {
  std::vector<json::Value> out;
  out.reserve(docs.size());
  for (const DocumentValues& d : docs) out.push_back(d.content);
  return out;
}

// Members for an output item, keys in sorted order.
json::Member member(std::string_view key, json::Value value) {
  return {json::Value(key), std::move(value)};
}

}  // namespace

// Checks the parameters in a fixed order and returns the first error found. Then it builds the
// index and the per-term and per-document constants once, before any call.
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
  auto docs = require_doc_values(kName, params);
  if (!docs) return std::unexpected(docs.error());

  struct Config {
    std::string query, into, discarded_key;
    size_t k;
    double k1, b;
    json::Value version;  // "k1={},b={}"
    std::vector<DocumentValues> docs;
    InvertedIndex index;
    std::vector<double> idf;   // by term id
    std::vector<double> norm;  // by document: k1 * (1 - b + b * dl / max(avgdl, 1))
  };
  auto cfg = std::make_shared<Config>();
  cfg->query = std::move(*query);
  cfg->into = std::move(*into);
  // With "into" set to "hits", the documents ranked below k go to "hitsDiscarded".
  cfg->discarded_key = cfg->into + "Discarded";
  cfg->k = k->value_or(4);
  cfg->k1 = k1->value_or(1.2);
  cfg->b = b->value_or(0.75);
  // With the defaults this reads "k1=1.2,b=0.75", because plain_number gives the shortest decimal
  // form.
  cfg->version = json::Value("k1=" + plain_number(cfg->k1) + ",b=" + plain_number(cfg->b));
  // The index must be built before the documents are moved into the config, since contents_of
  // reads *docs.
  cfg->index = build_index(contents_of(*docs));
  cfg->docs = std::move(*docs);

  const size_t count = cfg->docs.size();
  const double n = static_cast<double>(count == 0 ? 1 : count);
  // An empty list gives avgdl 0 rather than 0/0. The clamp below to at least 1 keeps the norm's
  // divisor from being zero.
  const double avgdl =
      count == 0 ? 0.0 : static_cast<double>(cfg->index.total_tokens) / static_cast<double>(count);
  const double avg = std::max(avgdl, 1.0);
  cfg->idf.reserve(cfg->index.terms.size());
  for (uint32_t t = 0; t < cfg->index.terms.size(); ++t) {
    const double df = static_cast<double>(cfg->index.document_frequency(t));
    // The +1 keeps idf positive even for a term in every document. With n=10, df=2 the value is
    // ln(8.5/2.5 + 1) = ln 4.4 ≈ 1.48. With df=10 it is ln(0.5/10.5 + 1) ≈ 0.047.
    cfg->idf.push_back(std::log((n - df + 0.5) / (df + 0.5) + 1.0));
  }
  cfg->norm.reserve(count);
  for (uint64_t dl : cfg->index.lengths) {
    // With k1=1.2, b=0.75, dl=20 and avg=10, this gives 1.2 * (0.25 + 1.5) = 2.1. Longer documents
    // get a larger norm and so a smaller share per occurrence.
    cfg->norm.push_back(cfg->k1 * (1.0 - cfg->b + cfg->b * static_cast<double>(dl) / avg));
  }

  std::shared_ptr<const Config> shared = std::move(cfg);
  return ComponentFn([shared](const Channels& channels) {
    const Config& c = *shared;
    // A repeated query token contributes again; each document sums in query order.
    std::vector<double> scores(c.docs.size(), 0.0);
    std::string scratch;
    for_each_token(query_text(channels, c.query), scratch, [&](const Token& token) {
      std::optional<uint32_t> term = c.index.terms.find(token);
      if (!term) return;
      const double idf = c.idf[*term];
      for (const Posting& p : c.index.postings_of(*term)) {
        const double tf = static_cast<double>(p.tf);
        // With tf=2, idf=1.48, k1=1.2 and norm=2.1, this adds 1.48 * 2 * 2.2 / 4.1 ≈ 1.59.
        scores[p.doc] += idf * tf * (c.k1 + 1.0) / (tf + c.norm[p.doc]);
      }
    });
    // Documents that match no query term keep score 0 and are still ranked. Equal scores stay in
    // document order.
    std::vector<size_t> order = order_descending_by_position(scores);

    json::Array kept, discarded;
    // Every document lands in exactly one of the two lists: the first keep ranks in kept, the rest
    // in discarded.
    const size_t keep = std::min(c.k, order.size());
    kept.reserve(keep);
    discarded.reserve(order.size() - keep);
    json::Value discarded_at, reason("bm25_rank_below_k");
    // The clock is read once per call, and only when something is discarded, so all discarded
    // items share one timestamp.
    if (keep < order.size()) discarded_at = json::Value(now_millis_string());
    constexpr size_t kAhead = 8;
    for (size_t rank = 0; rank < order.size(); ++rank) {
      // Each item shares its document's content, whose count changes: in rank order the
      // contents are scattered over memory, so they are requested a few items ahead.
      if (rank + kAhead < order.size()) {
        __builtin_prefetch(c.docs[order[rank + kAhead]].content.payload_id(), 1);
      }
      const size_t d = order[rank];
      const json::Value score(scores[d]);
      json::Array provenance;
      provenance.push_back(stage_record("bm25", "bm25", c.version, scores[d]));
      std::vector<json::Member> members;
      const bool is_kept = rank < keep;
      // Kept items get content, id, provenance and score. Discarded items also get discardedAt and
      // reason, pushed here in key order.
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
    // Both channels are written on every call, with the discarded one an empty array when nothing
    // falls below k.
    update.insert_or_assign(c.into, json::Value(std::move(kept)));
    update.insert_or_assign(c.discarded_key, json::Value(std::move(discarded)));
    return update;
  });
}

// Scores each document by the share of distinct query tokens it contains. Like the BM25 retriever
// it has a default k of 4, but it has no discarded list.
Result<ComponentFn> build_keyword_retriever(const json::Value& params) {
  constexpr std::string_view kName = "keywordRetriever";
  auto query = require_string(kName, params, "query");
  if (!query) return std::unexpected(query.error());
  auto into = require_string(kName, params, "into");
  if (!into) return std::unexpected(into.error());
  auto k = optional_usize(kName, params, "k");
  if (!k) return std::unexpected(k.error());
  auto docs = require_doc_values(kName, params);
  if (!docs) return std::unexpected(docs.error());

  struct Config {
    std::string query, into;
    size_t k;
    std::vector<DocumentValues> docs;
    InvertedIndex index;  // a posting means the term is in the document's token set
  };
  auto cfg = std::make_shared<Config>();
  cfg->query = std::move(*query);
  cfg->into = std::move(*into);
  cfg->k = k->value_or(4);
  cfg->index = build_index(contents_of(*docs));
  cfg->docs = std::move(*docs);

  std::shared_ptr<const Config> shared = std::move(cfg);
  return ComponentFn([shared](const Channels& channels) {
    const Config& c = *shared;
    // Every distinct query token counts in m, also one that no document contains.
    std::unordered_set<std::string> distinct;
    std::vector<uint32_t> hits(c.docs.size(), 0);
    std::string scratch;
    for_each_token(query_text(channels, c.query), scratch, [&](const Token& token) {
      // A query word repeated in the query is counted once. The index has one posting per document
      // per term, so hits[d] ends as the number of distinct query terms found in document d.
      if (!distinct.emplace(token.text).second) return;
      if (std::optional<uint32_t> term = c.index.terms.find(token)) {
        for (const Posting& p : c.index.postings_of(*term)) ++hits[p.doc];
      }
    });
    const size_t m = distinct.size();
    // An empty query gives a denominator of 1 rather than 0, so every score is 0.
    const double denominator = static_cast<double>(m == 0 ? 1 : m);
    std::vector<double> scores;
    scores.reserve(hits.size());
    // For the query "red fox red cat", m is 3, and a document containing "red" and "cat" scores
    // 2/3.
    for (uint32_t h : hits) scores.push_back(static_cast<double>(h) / denominator);
    std::vector<size_t> order = order_descending_by_position(scores);
    json::Array out;
    // At most k items are returned, in score order with ties by position. The documents below k
    // are simply dropped.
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
