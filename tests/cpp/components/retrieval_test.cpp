/*
 * Exercises the retrieval helpers and the retriever, semanticRetriever, reranker, bm25Retriever,
 * keywordRetriever and mergeRanker components. Each component runs with JSON params and channels,
 * and the test compares the exact JSON text it returns or its error line. Helper tests pin the
 * character-bucket embedding, cosine similarity, number formatting, query lookup and the two
 * descending orders that rank results. Component tests check kept and discarded lists, attached
 * provenance, tie order and the order in which params are validated. masked removes the wall-clock
 * discardedAt values so that whole outputs can be compared exactly.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <regex>
#include <string>

#include "component_test_support.h"
#include "components/retrieval_helpers.h"

namespace keldrun::components {
namespace {

using testing::run;
using testing::run_cases;

// The call time differs on every run: check it is a plausible millisecond reading, then mask it.
std::string masked(std::string text) {
  // Captures the digits of each discardedAt string field. The serialized output has no spaces
  // after colons, so the pattern matches it literally.
  static const std::regex kTime("\"discardedAt\":\"([0-9]+)\"");
  // Read once, before scanning, so every timestamp is compared with the same moment. A reading up
  // to 60 s away on either side passes.
  auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
                 std::chrono::system_clock::now().time_since_epoch())
                 .count();
  for (std::sregex_iterator it(text.begin(), text.end(), kTime), end; it != end; ++it) {
    long long t = std::stoll((*it)[1].str());
    EXPECT_LE(std::llabs(now - t), 60'000) << "discardedAt is not the call time: " << t;
  }
  // Every timestamp becomes the same "T", so the expected strings do not depend on when the test
  // ran.
  return std::regex_replace(text, kTime, "\"discardedAt\":\"T\"");
}

TEST(RetrievalHelpers, EmbeddingAndCosine) {
  // Each code point adds 1 to bucket (code point mod 4), as the comment below shows. a, b, c and d
  // are 97 to 100, so each lands in a different bucket.
  EXPECT_EQ(mock_embed("abcd"), (std::array<double, 4>{1, 1, 1, 1}));
  // Empty text gives the zero vector, which cosine_similarity scores as 0 (see the empty case
  // below).
  EXPECT_EQ(mock_embed(""), (std::array<double, 4>{0, 0, 0, 0}));
  // Code points, not bytes: U+00E9 is 233 (bucket 1), U+1F600 is 128512 (bucket 0).
  EXPECT_EQ(mock_embed("é😀"), (std::array<double, 4>{1, 1, 0, 0}));
  std::vector<double> a{1, 0}, b{1}, zero{0, 0}, empty;
  // Vectors of unequal length still compare: {1,0} against {1} gives exactly 1.
  EXPECT_EQ(cosine_similarity(a, b), 1.0);
  // A zero-norm side yields 0.
  EXPECT_EQ(cosine_similarity(a, zero), 0.0);
  EXPECT_EQ(cosine_similarity(empty, empty), 0.0);
  // Opposite vectors reach the lower bound of -1 exactly.
  EXPECT_EQ(cosine_similarity(std::vector<double>{3, 4}, std::vector<double>{-3, -4}), -1.0);
}

TEST(RetrievalHelpers, PlainNumbersAndQueryText) {
  EXPECT_EQ(plain_number(1.2), "1.2");
  EXPECT_EQ(plain_number(0.75), "0.75");
  // Integral values print with no fraction, and extreme magnitudes print as full decimals with no
  // exponent, for example 1e20 as 21 digits.
  EXPECT_EQ(plain_number(60.0), "60");
  EXPECT_EQ(plain_number(10.5), "10.5");
  EXPECT_EQ(plain_number(1e20), "100000000000000000000");
  EXPECT_EQ(plain_number(1e-7), "0.0000001");
  EXPECT_EQ(plain_number(-2.0), "-2");
  // query_text treats the name as a channel. A non-empty string value is used, a non-string is
  // written as its JSON text, and an empty or absent value falls back to the name itself.
  json::Object channels = testing::parse_or_fail(R"({"cats":"dogs","empty":"","n":3})").as_object();
  EXPECT_EQ(query_text(channels, "cats"), "dogs");
  EXPECT_EQ(query_text(channels, "empty"), "empty");
  EXPECT_EQ(query_text(channels, "n"), "3");
  EXPECT_EQ(query_text(channels, "literal words"), "literal words");
}

TEST(RetrievalHelpers, OrdersStayStableAndSafeWithNaN) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  std::vector<double> ties{1, 3, 1, 3, 2};
  // The 3s at indices 1 and 3 come first in input order, then the 2 at index 4, then the 1s at
  // indices 0 and 2. Both functions agree on finite ties.
  EXPECT_EQ(order_stable_descending(ties), (std::vector<size_t>{1, 3, 4, 0, 2}));
  EXPECT_EQ(order_descending_by_position(ties), (std::vector<size_t>{1, 3, 4, 0, 2}));
  // Infinity counts as a tie in the stable order, as a number in the positional one.
  std::vector<double> with_inf{1, inf, 2};
  // The positional order treats infinity as the largest value, so the order is 1, 2, 0.
  EXPECT_EQ(order_descending_by_position(with_inf), (std::vector<size_t>{1, 2, 0}));
  // Only the head is checked: the stable order leaves index 0 first instead of lifting the
  // infinity above it.
  EXPECT_EQ(order_stable_descending(with_inf)[0], 0u);
  // Many NaNs among finite scores: every index comes back exactly once, whatever the order.
  std::vector<double> noisy;
  // Every third score is NaN. The rest are (i*37) mod 11, so there are many finite ties as well.
  for (int i = 0; i < 200; ++i) noisy.push_back(i % 3 == 0 ? nan : (i * 37) % 11);
  for (auto order : {order_stable_descending(noisy), order_descending_by_position(noisy)}) {
    // Sorting a copy and matching it against 0..199 proves that each order is a permutation, with
    // no index lost or repeated.
    std::vector<size_t> sorted = order;
    std::sort(sorted.begin(), sorted.end());
    for (size_t i = 0; i < sorted.size(); ++i) ASSERT_EQ(sorted[i], i);
  }
  // Without NaNs both agree with a plain stable sort, also beyond the insertion-sort runs.
  std::vector<double> many;
  // 100 values drawn from 0..12 give long runs of equal scores.
  for (int i = 0; i < 100; ++i) many.push_back((i * 7) % 13);
  std::vector<size_t> expect(many.size());
  for (size_t i = 0; i < expect.size(); ++i) expect[i] = i;
  // The reference is std::stable_sort with a greater-than comparator, which keeps equal scores in
  // index order.
  std::stable_sort(expect.begin(), expect.end(), [&](size_t a, size_t b) { return many[a] > many[b]; });
  EXPECT_EQ(order_stable_descending(many), expect);
  EXPECT_EQ(order_descending_by_position(many), expect);
}

// Under the mod-4 buckets, "abcd" embeds as [1,1,1,1], "cats" as [1,1,0,2], "dogs" as [1,0,0,3]
// and "c" as [0,0,0,1].
constexpr const char* kDocs =
    R"([{"id":"1","content":"abcd"},{"id":"2","content":"cats"},{"id":"3","content":"dogs"},{"id":"4","content":"c"}])";

TEST(Retriever, QueryIsAChannelOrLiteral) {
  std::string params = std::string(R"({"query":"cats","into":"hits","k":2,"docs":)") + kDocs + "}";
  // "cats" against itself scores 1 plus rounding. "dogs" scores 7/sqrt(60) ≈ 0.9037, from the dot
  // product 1·1 + 2·3 and the norms sqrt(6) and sqrt(10).
  const char* literal =
      R"({"hits":[{"content":"cats","id":"2","score":1.0000000000000002},{"content":"dogs","id":"3","score":0.903696114115064}]})";
  // With no "cats" channel, or with that channel empty on the next line, the literal word "cats"
  // becomes the query, so all three give the same hits.
  EXPECT_EQ(run("retriever", params, "{}"), literal);
  EXPECT_EQ(run("retriever", params, R"({"cats":""})"), literal);
  // The channel value "dogs" becomes the query. "c" scores 3/sqrt(10) ≈ 0.9487, and "cats" drops
  // out at k 2.
  EXPECT_EQ(run("retriever", params, R"({"cats":"dogs"})"),
            R"({"hits":[{"content":"dogs","id":"3","score":0.9999999999999998},{"content":"c","id":"4","score":0.9486832980505138}]})");
  // Equal scores keep their configured order (abcd before c); default k is 4.
  std::string all = std::string(R"({"query":"cats","into":"hits","docs":)") + kDocs + "}";
  // "abcd" scores 4/sqrt(24) and "c" scores 2/sqrt(6), which are the same value, so configured
  // order decides between them.
  EXPECT_EQ(run("retriever", all, "{}"),
            R"({"hits":[{"content":"cats","id":"2","score":1.0000000000000002},{"content":"dogs","id":"3","score":0.903696114115064},{"content":"abcd","id":"1","score":0.8164965809277261},{"content":"c","id":"4","score":0.8164965809277261}]})");
  std::string none = std::string(R"({"query":"cats","into":"hits","k":0,"docs":)") + kDocs + "}";
  // A k of 0 yields an empty list, not an error.
  EXPECT_EQ(run("retriever", none, "{}"), R"({"hits":[]})");
  // An empty query and empty content both embed to zeros, so the cosine is 0 and the doc is still
  // returned.
  EXPECT_EQ(run("retriever", R"({"query":"","into":"h","docs":[{"id":"x","content":""}]})", "{}"),
            R"({"h":[{"content":"","id":"x","score":0.0}]})");
}

TEST(Retrieval, ParameterErrorsInOrder) {
  // Each case carries more than one fault, so the message shows which check runs first. The query
  // is checked before k, k before docs, k1 before b, idKey before the rest, and rrfK before
  // fromChannels. A null docs is reported as invalid, not missing.
  run_cases({
      {"retriever", R"({"into":"h","k":-1})", "{}", "error: component retriever: missing required param `query`"},
      {"retriever", R"({"query":"q","into":"h","k":-1})", "{}",
       "error: component retriever: param `k` is invalid: expected a non-negative integer"},
      {"retriever", R"({"query":"q","into":"h"})", "{}", "error: component retriever: missing required param `docs`"},
      {"retriever", R"({"query":"q","into":"h","docs":[{"id":"a","content":1}]})", "{}",
       "error: component retriever: param `docs` is invalid: doc 0 is missing a string `content`"},
      {"semanticRetriever", R"({"queryEmbeddingFrom":"q","into":"o"})", "{}",
       "error: component semanticRetriever: missing required param `chunksFrom`"},
      {"semanticRetriever", R"({"queryEmbeddingFrom":"q","chunksFrom":"c","into":"o","k":"2"})", "{}",
       "error: component semanticRetriever: param `k` is invalid: expected a non-negative integer"},
      {"reranker", R"({"from":"a","into":"b","query":7})", "{}",
       "error: component reranker: param `query` is invalid: expected a string"},
      {"bm25Retriever", R"({"query":"q","into":"r","k1":"1","b":"x"})", "{}",
       "error: component bm25Retriever: param `k1` is invalid: expected a number"},
      {"bm25Retriever", R"({"query":"q","into":"r","b":null,"docs":"x"})", "{}",
       "error: component bm25Retriever: param `docs` is invalid: expected an array of { id, content }"},
      {"bm25Retriever", R"({"query":"q","into":"r","docs":[{"content":"x"}]})", "{}",
       "error: component bm25Retriever: param `docs` is invalid: doc 0 is missing a string `id`"},
      {"keywordRetriever", R"({"query":"q","into":"r","docs":null})", "{}",
       "error: component keywordRetriever: param `docs` is invalid: expected an array of { id, content }"},
      {"mergeRanker", R"({"into":"o","idKey":1})", "{}", "error: component mergeRanker: param `idKey` is invalid: expected a string"},
      {"mergeRanker", R"({"into":"o","rrfK":"60","fromChannels":3})", "{}",
       "error: component mergeRanker: param `rrfK` is invalid: expected a number"},
      {"mergeRanker", R"({"into":"o"})", "{}", "error: component mergeRanker: missing required param `fromChannels`"},
  });
}

TEST(SemanticRetriever, EmbeddingsFromChannels) {
  // The chunk without an embedding ("none") and the non-object entry do not appear. Id 7's
  // [2,"y",0] reduces to [2,0], which is parallel to the query, and its missing id and content
  // come back as "". Extra members are not copied. "str" beats the tied "a" by configured order,
  // and k 3 cuts "a".
  const char* params = R"({"queryEmbeddingFrom":"q","chunksFrom":"c","into":"o","k":3})";
  const char* channels = R"({"q":[1,"x",0],
    "c":[{"id":"none","content":"skipped"},
         {"id":"str","content":"kept","embedding":"text"},
         {"id":"a","content":"x","embedding":[0,1],"extra":1},
         {"id":7,"embedding":[2,"y",0]},
         "not an object",
         {"id":"b","embedding":[1,1]}]})";
  // The query vector is [1,0] (non-numbers skipped); "a" scores 0, the string embedding 0.
  EXPECT_EQ(run("semanticRetriever", params, channels),
            R"({"o":[{"content":"","id":"","score":1.0},{"content":"","id":"b","score":0.7071067811865475},{"content":"kept","id":"str","score":0.0}]})");
  // Without a "q" channel the query vector is empty, so the only chunk scores 0.
  EXPECT_EQ(run("semanticRetriever", params, R"({"c":[{"id":"x","embedding":[1]}]})"),
            R"({"o":[{"content":"","id":"x","score":0.0}]})");
  // A chunks value that is not an array yields an empty list.
  EXPECT_EQ(run("semanticRetriever", params, R"({"q":[1],"c":{"id":"x"}})"), R"({"o":[]})");
}

TEST(Reranker, PassthroughAndCosine) {
  // A mix of items: a string, a string score "9", and an object that already carries provenance.
  const char* channels = R"({"items":[{"id":"a","score":0.5},"loose",{"id":"b","score":"9"},{"id":"c","score":2,"provenance":[{"stage":"bm25"}]}],"q":"dogs","blank":""})";
  // Without a usable query the items' own scores order them; the string has score 0.
  const char* passthrough =
      R"({"out":[{"id":"c","provenance":[{"stage":"bm25"},{"algorithm":"score-passthrough","algorithmVersion":null,"score":2.0,"stage":"rerank"}],"score":2.0},{"id":"a","provenance":[{"algorithm":"score-passthrough","algorithmVersion":null,"score":0.5,"stage":"rerank"}],"score":0.5},"loose",{"id":"b","provenance":[{"algorithm":"score-passthrough","algorithmVersion":null,"score":0.0,"stage":"rerank"}],"score":0.0}]})";
  // Each object gets a rerank provenance entry appended after any it already has. The string score
  // "9" counts as 0, and "loose" sits by stable order among the 0 scores without provenance.
  EXPECT_EQ(run("reranker", R"({"from":"items","into":"out"})", channels), passthrough);
  // A query channel holding an empty string also falls back to passthrough.
  EXPECT_EQ(run("reranker", R"({"from":"items","into":"out","query":"blank"})", channels), passthrough);
  // The query names a channel and is never literal text.
  EXPECT_EQ(run("reranker", R"({"from":"items","into":"out","query":"missing"})", channels), passthrough);
  // With "dogs" as the query, "abcd" scores 4/sqrt(40) ≈ 0.632. The string "s" gets score 0 and
  // ends up last, untouched.
  EXPECT_EQ(run("reranker", R"({"from":"items","into":"out","query":"q"})",
                R"({"q":"dogs","items":[{"id":"x","content":"abcd"},{"id":"y","content":"dogs"},"s"]})"),
            R"({"out":[{"content":"dogs","id":"y","provenance":[{"algorithm":"cosine-mock","algorithmVersion":null,"score":0.9999999999999998,"stage":"rerank"}],"score":0.9999999999999998},{"content":"abcd","id":"x","provenance":[{"algorithm":"cosine-mock","algorithmVersion":null,"score":0.6324555320336759,"stage":"rerank"}],"score":0.6324555320336759},"s"]})");
  // An items value that is not an array yields an empty list.
  EXPECT_EQ(run("reranker", R"({"from":"items","into":"out"})", R"({"items":"x"})"), R"({"out":[]})");
}

// d4 is empty, and d3 repeats "cat" in mixed case with punctuation, which tests tokenizing.
constexpr const char* kBm25Docs =
    R"([{"id":"d1","content":"the cat sat"},{"id":"d2","content":"a dog ran far away"},{"id":"d3","content":"Cat and CAT!"},{"id":"d4","content":""},{"id":"d5","content":"birds fly"}])";

TEST(Bm25Retriever, ScoresKeepsAndDiscards) {
  // The extra text holds optional params, each followed by a comma, inserted before docs.
  auto params = [](const char* extra) {
    return std::string(R"({"query":"q","into":"r",)") + extra + R"("docs":)" + kBm25Docs + "}";
  };
  // d3 outranks d1, so "Cat" and "CAT!" both count as "cat". Docs that lack the term score 0 and
  // go into rDiscarded in configured order, with a reason, the call time and provenance.
  EXPECT_EQ(masked(run("bm25Retriever", params(R"("k":2,)"), R"({"q":"cat"})")),
            R"({"r":[{"content":"Cat and CAT!","id":"d3","provenance":[{"algorithm":"bm25","algorithmVersion":"k1=1.2,b=0.75","score":1.1538435893235732,"stage":"bm25"}],"score":1.1538435893235732},)"
            R"({"content":"the cat sat","id":"d1","provenance":[{"algorithm":"bm25","algorithmVersion":"k1=1.2,b=0.75","score":0.8236317726421559,"stage":"bm25"}],"score":0.8236317726421559}],)"
            R"("rDiscarded":[{"content":"a dog ran far away","discardedAt":"T","id":"d2","provenance":[{"algorithm":"bm25","algorithmVersion":"k1=1.2,b=0.75","score":0.0,"stage":"bm25"}],"reason":"bm25_rank_below_k","score":0.0},)"
            R"({"content":"","discardedAt":"T","id":"d4","provenance":[{"algorithm":"bm25","algorithmVersion":"k1=1.2,b=0.75","score":0.0,"stage":"bm25"}],"reason":"bm25_rank_below_k","score":0.0},)"
            R"({"content":"birds fly","discardedAt":"T","id":"d5","provenance":[{"algorithm":"bm25","algorithmVersion":"k1=1.2,b=0.75","score":0.0,"stage":"bm25"}],"reason":"bm25_rank_below_k","score":0.0}]})");
  // A repeated query term counts again; the literal query text is used without a channel.
  std::string twice = params(R"("k":1,)");
  // Replaces the first quoted "q", which is the query value; "query" does not match because the
  // quote closes right after q. The channels are empty, so the literal text is searched.
  twice.replace(twice.find("\"q\""), 3, "\"cat cat\"");
  std::string out = run("bm25Retriever", twice, "{}");
  // Both expected scores are exactly twice the single-term scores above. With k 1, one document is
  // kept and the other is discarded.
  EXPECT_NE(out.find(R"("score":2.3076871786471465)"), std::string::npos) << out;
  EXPECT_NE(out.find(R"("score":1.6472635452843118)"), std::string::npos) << out;
  // Other k1 and b, recorded plainly.
  out = run("bm25Retriever", params(R"("k":5,"k1":2,"b":0,)"), R"({"q":"dog cat"})");
  // k1 and b are written as plain numbers, so 2 and 0 appear with no fraction.
  EXPECT_NE(out.find(R"("algorithmVersion":"k1=2,b=0","score":1.3862943611198906)"), std::string::npos) << out;
  // d2 holds "dog" once and still outranks d3's two "cat"s under these settings.
  EXPECT_LT(out.find(R"("id":"d2")"), out.find(R"("id":"d3")"));
  // k 5 covers all five docs, so nothing is discarded.
  EXPECT_NE(out.find(R"("rDiscarded":[])"), std::string::npos) << out;
}

TEST(Bm25Retriever, EdgeCases) {
  // With no docs, both the kept list and the discarded list are empty.
  EXPECT_EQ(run("bm25Retriever", R"({"query":"q","into":"r","docs":[]})", R"({"q":"cat"})"),
            R"({"r":[],"rDiscarded":[]})");
  // k 0 discards everything; equal scores keep the configured order.
  EXPECT_EQ(masked(run("bm25Retriever",
                       R"({"query":"x","into":"r","k":0,"docs":[{"id":"b","content":"x y"},{"id":"a","content":"y x"}]})",
                       "{}")),
            R"({"r":[],"rDiscarded":[{"content":"x y","discardedAt":"T","id":"b","provenance":[{"algorithm":"bm25","algorithmVersion":"k1=1.2,b=0.75","score":0.1823215567939546,"stage":"bm25"}],"reason":"bm25_rank_below_k","score":0.1823215567939546},)"
            R"({"content":"y x","discardedAt":"T","id":"a","provenance":[{"algorithm":"bm25","algorithmVersion":"k1=1.2,b=0.75","score":0.1823215567939546,"stage":"bm25"}],"reason":"bm25_rank_below_k","score":0.1823215567939546}]})");
  // Scores that are not finite are written as null (k1 = -1 makes the term's denominator 0).
  std::string out = run("bm25Retriever", R"({"query":"x","into":"r","k1":-1,"b":0,"docs":[{"id":"a","content":"x"},{"id":"b","content":"z"}]})", "{}");
  EXPECT_NE(out.find(R"("id":"a","provenance":[{"algorithm":"bm25","algorithmVersion":"k1=-1,b=0","score":null,"stage":"bm25"}],"score":null)"), std::string::npos) << out;
}

TEST(KeywordRetriever, CoverageOfDistinctQueryTerms) {
  const char* docs = R"([{"id":"a","content":"red apple"},{"id":"b","content":"Green apple, red pear"},{"id":"c","content":"plum"},{"id":"d","content":"pear red"}])";
  auto params = [&](const char* k) { return std::string(R"({"query":"q","into":"o",)") + k + R"("docs":)" + docs + "}"; };
  // Query tokens are lower-cased and deduplicated to red, pear and apple. b holds all three (1.0),
  // a and d hold two each (2/3, kept in input order), and c holds none. Without k, all four come
  // back.
  EXPECT_EQ(run("keywordRetriever", params(""), R"({"q":"red red PEAR apple"})"),
            R"({"o":[{"content":"Green apple, red pear","id":"b","score":1.0},{"content":"red apple","id":"a","score":0.6666666666666666},{"content":"pear red","id":"d","score":0.6666666666666666},{"content":"plum","id":"c","score":0.0}]})");
  // k 0 returns nothing even though documents match.
  EXPECT_EQ(run("keywordRetriever", params(R"("k":0,)"), R"({"q":"red"})"), R"({"o":[]})");
  // A query word that no document holds still counts among the distinct query tokens.
  EXPECT_EQ(run("keywordRetriever", params(R"("k":1,)"), R"({"q":"plum zzz"})"),
            R"({"o":[{"content":"plum","id":"c","score":0.5}]})");
  // An empty query scores everything 0 and keeps the configured order.
  EXPECT_EQ(run("keywordRetriever", params(R"("k":2,)"), R"({"q":"!!"})"),
            R"({"o":[{"content":"red apple","id":"a","score":0.0},{"content":"Green apple, red pear","id":"b","score":0.0}]})");
}

TEST(MergeRanker, ReciprocalRankFusion) {
  // Index 1 in x gives 1/61 and index 0 in y gives 1/60, so each occurrence adds 1/(rrfK +
  // zero-based position), with rrfK defaulting to 60. In the idKey case, {doc:1} and {doc:"1"}
  // share a key and score 1/10.5 + 1/11.5 ≈ 0.1822, while {id:q} at index 2 gets 1/12.5 = 0.08.
  const double b = 1.0 / 61 + 1.0 / 60;
  // The expected text uses the serializer's own rendering of the sum, so digit formatting cannot
  // cause a mismatch.
  std::string b_text = json::to_string(json::Value(b));
  // a scores 1/60, c 1/61 and b their sum. The absent "missing" channel and the non-array "s" add
  // nothing.
  EXPECT_EQ(run("mergeRanker", R"({"into":"m","fromChannels":["x","y","missing","s"]})",
                R"({"x":["a","b"],"y":["b","c"],"s":"str"})"),
            R"({"m":["b","a","c"],"mDiscarded":[]})");
  // Strings that fall below k are discarded as they are, without reason or time.
  EXPECT_EQ(run("mergeRanker", R"({"into":"m","k":1,"fromChannels":["x","y"]})", R"({"x":["a","b"],"y":["b","c"]})"),
            R"({"m":["b"],"mDiscarded":["a","c"]})");
  // Objects: first occurrence wins, provenance collected from every occurrence.
  EXPECT_EQ(run("mergeRanker", R"({"into":"m","fromChannels":["x","y"]})",
                R"({"x":[{"id":"x","provenance":["p1"],"v":1}],"y":[{"id":"z"},{"id":"x","provenance":["p1"],"v":2}]})"),
            R"({"m":[{"id":"x","provenance":["p1","p1",{"algorithm":"rrf","algorithmVersion":"k=60","score":)" + b_text +
                R"(,"stage":"rrf"}],"score":)" + b_text +
                R"(,"v":1},{"id":"z","provenance":[{"algorithm":"rrf","algorithmVersion":"k=60","score":0.016666666666666666,"stage":"rrf"}],"score":0.016666666666666666}],"mDiscarded":[]})");
  // idKey and rrfK; elements lacking the key are keyed by their own text.
  EXPECT_EQ(masked(run("mergeRanker", R"({"into":"m","idKey":"doc","rrfK":10.5,"k":1,"fromChannels":["x"]})",
                       R"({"x":[{"doc":1},{"doc":"1"},{"id":"q"}]})")),
            R"({"m":[{"doc":1,"provenance":[{"algorithm":"rrf","algorithmVersion":"k=10.5","score":0.18219461697722567,"stage":"rrf"}],"score":0.18219461697722567}],)"
            R"("mDiscarded":[{"discardedAt":"T","id":"q","provenance":[{"algorithm":"rrf","algorithmVersion":"k=10.5","score":0.08,"stage":"rrf"}],"reason":"rrf_rank_below_k","score":0.08}]})");
  // No channels with k 0 still produces both keys, each holding an empty array.
  EXPECT_EQ(run("mergeRanker", R"({"into":"m","k":0,"fromChannels":[]})", "{}"), R"({"m":[],"mDiscarded":[]})");
}

}  // namespace
}  // namespace keldrun::components
