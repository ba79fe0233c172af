/*
 * Checks the retrieval index's parts against plain reference code. for_each_token must give the
 * same tokens as text::tokenize, and each token's prefix and second words must equal a
 * byte-by-byte little-endian packing of its text. TermTable must hand out dense ids in order of
 * first intern, and build_index must give postings and lengths equal to counting each document's
 * tokens with text::tokenize. Random inputs come from fixed seeds, so any failure repeats on every
 * run.
 */
#include "components/retrieval_index.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>
#include <vector>

#include "text/tokenize.h"

namespace keldrun::components {
namespace {

// Bytes [from, from + 8) as a little-endian integer, zero-padded.
uint64_t slow_word(std::string_view t, size_t from) {
  uint64_t w = 0;
  // For "ab" at 0 this gives 0x6261: 'a' (0x61) in the lowest byte, 'b' shifted up by 8, the rest
  // zero; a start at or past the end gives 0.
  for (size_t i = from; i < t.size() && i < from + 8; ++i) {
    w |= uint64_t{static_cast<unsigned char>(t[i])} << (8 * (i - from));
  }
  return w;
}

// Collects token texts and, for each one, checks that prefix holds bytes 0–7 and second holds
// bytes 8–15 of the emitted text, so tokens of eight bytes or fewer must have second == 0.
std::vector<std::string> tokens_of(std::string_view text) {
  std::vector<std::string> out;
  std::string scratch;
  for_each_token(text, scratch, [&](const Token& t) {
    EXPECT_EQ(t.prefix, slow_word(t.text, 0)) << t.text;
    EXPECT_EQ(t.second, slow_word(t.text, 8)) << t.text;
    out.emplace_back(t.text);
  });
  return out;
}

TEST(IndexTokenizer, AgreesWithTheSharedTokenizer) {
  // Pieces that stress the eight-byte scan: runs crossing word boundaries, case, multi-byte
  // letters and digits inside runs, non-alphanumeric multi-byte characters, invalid bytes.
  const std::vector<std::string> pieces = {
      "a", "Z", "7", "abcdefgh", "ABCDEFGHIJ", "x9y8", " ", "  ", "_", "-", ".", "\n", "@", "`", "[", "{",
      "é", "É", "ß", "İ", "Σ", "²", "½", "日本", "😀", "\xcc\x81", "\u00a0", "\xff", "\xc3", "\x80"};
  // The fixed seed gives the same 3000 texts on every run, each made of up to 30 pieces.
  std::mt19937 rng(12345);
  std::uniform_int_distribution<size_t> pick(0, pieces.size() - 1), len(0, 30);
  for (int round = 0; round < 3000; ++round) {
    std::string text;
    for (size_t n = len(rng); n > 0; --n) text += pieces[pick(rng)];
    ASSERT_EQ(tokens_of(text), text::tokenize(text)) << text;
  }
  // Upper case is folded, and "_", ",", "-", " " and "!" all split tokens; "12" is kept as a
  // token.
  EXPECT_EQ(tokens_of("The QUICK brown_fox, jumped-over 12 lazy dogs!"),
            (std::vector<std::string>{"the", "quick", "brown", "fox", "jumped", "over", "12", "lazy", "dogs"}));
}

TEST(IndexTokenizer, AsciiTextsAgreeWithTheSharedTokenizer) {
  // ASCII texts take the path that reads 64-byte blocks: runs of every length up to several
  // blocks, starting and ending anywhere in a block, with upper case early or late in them.
  const std::vector<std::string> pieces = {"a",
                                           "Z",
                                           "7",
                                           "abcdefgh",
                                           "ABCDEFGHIJ",
                                           "x9y8",
                                           "q",
                                           "abcdefghijklmnopqrstuvwxyz0123456789",
                                           "lowerlowerlowerUP",
                                           " ",
                                           "  ",
                                           "_",
                                           "-",
                                           ".",
                                           "\n",
                                           "@",
                                           "`",
                                           "[",
                                           "{",
                                           "/",
                                           ":"};
  std::mt19937 rng(2024);
  std::uniform_int_distribution<size_t> pick(0, pieces.size() - 1), len(0, 120);
  for (int round = 0; round < 3000; ++round) {
    std::string text;
    for (size_t n = len(rng); n > 0; --n) text += pieces[pick(rng)];
    ASSERT_EQ(tokens_of(text), text::tokenize(text)) << text;
  }
  // Runs that end exactly at a block's end, or at the text's end on a block boundary.
  for (size_t n : {63u, 64u, 65u, 127u, 128u, 129u}) {
    std::string text(n, 'k');
    text[0] = 'K';
    ASSERT_EQ(tokens_of(text), text::tokenize(text)) << n;
    // The " x" suffix ends the run inside the text, and the "." prefix shifts it one byte off
    // block alignment.
    ASSERT_EQ(tokens_of(text + " x"), text::tokenize(text + " x")) << n;
    ASSERT_EQ(tokens_of("." + text), text::tokenize("." + text)) << n;
  }
}

// intern gives ids 0, 1, 2… in order of first sight and returns the same id for a repeat; find
// never adds. Every third word starts with "long-term-", so many terms are longer than eight bytes
// and share their first eight bytes.
TEST(TermTable, InternsAndFinds) {
  TermTable table;
  std::vector<std::string> words;
  for (int i = 0; i < 5000; ++i) words.push_back((i % 3 == 0 ? "long-term-" : "t") + std::to_string(i));
  for (size_t i = 0; i < words.size(); ++i) {
    ASSERT_EQ(table.intern(make_token(words[i])), i);
  }
  for (size_t i = 0; i < words.size(); ++i) {
    ASSERT_EQ(table.intern(make_token(words[i])), i);
    ASSERT_EQ(table.find(make_token(words[i])), std::optional<uint32_t>(i));
  }
  EXPECT_EQ(table.size(), words.size());
  // Same first eight bytes, different rest or length.
  EXPECT_EQ(table.find(make_token("long-term-3x")), std::nullopt);
  EXPECT_EQ(table.find(make_token("long-ter")), std::nullopt);
  EXPECT_EQ(table.find(make_token("")), std::nullopt);
  // Longer terms that share their first sixteen bytes.
  const uint32_t a = table.intern(make_token("abcdefghijklmnopqrst"));
  const uint32_t b = table.intern(make_token("abcdefghijklmnopqrsu"));
  const uint32_t c = table.intern(make_token("abcdefghijklmnopqrs"));
  EXPECT_NE(a, b);
  EXPECT_NE(a, c);
  EXPECT_EQ(table.find(make_token("abcdefghijklmnopqrst")), std::optional<uint32_t>(a));
  EXPECT_EQ(table.find(make_token("abcdefghijklmnopqrsv")), std::nullopt);
}

TEST(InvertedIndex, PostingsAndLengths) {
  std::vector<json::Value> docs{json::Value("a b a"), json::Value(""), json::Value("B c"), json::Value("a")};
  InvertedIndex index = build_index(docs);
  // Lengths count tokens per document: 3, 0 for the empty text, 2, and 1, for a total of 6.
  EXPECT_EQ(index.lengths, (std::vector<uint64_t>{3, 0, 2, 1}));
  EXPECT_EQ(index.total_tokens, 6u);
  // Renders a term's postings as "doc:tf " pairs; a term never seen renders as "".
  auto postings = [&](std::string_view term) {
    std::string out;
    if (auto id = index.terms.find(make_token(term))) {
      for (const Posting& p : index.postings_of(*id)) out += std::to_string(p.doc) + ":" + std::to_string(p.tf) + " ";
    }
    return out;
  };
  // One posting per document, in ascending document order, with tf counting repeats; "B" in
  // document 2 folds into "b".
  EXPECT_EQ(postings("a"), "0:2 3:1 ");
  EXPECT_EQ(postings("b"), "0:1 2:1 ");
  EXPECT_EQ(postings("c"), "2:1 ");
  EXPECT_EQ(postings("d"), "");
}

TEST(InvertedIndex, AgreesWithCountingEachDocumentsTokens) {
  // Random documents over a small vocabulary (repeats within a document, mixed case, some
  // non-ASCII documents) against postings counted the plain way from text::tokenize.
  const std::vector<std::string> words = {"alpha",
                                          "Beta",
                                          "gamma",
                                          "DELTA",
                                          "e",
                                          "zz9",
                                          "Ünïcode",
                                          "straße",
                                          "a-very-long-word-indeed",
                                          "averylongwordthatgoesonandon",
                                          "AVeryLongWordThatGoesOnAndOn"};
  // 400 documents with up to 60 words each, from a fixed seed.
  std::mt19937 rng(99);
  std::uniform_int_distribution<size_t> pick(0, words.size() - 1), len(0, 60);
  std::vector<json::Value> docs;
  for (int d = 0; d < 400; ++d) {
    std::string text;
    // Now and then a document of thousands of tokens, indexed a chunk at a time.
    for (size_t n = d % 97 == 5 ? 2500 + len(rng) * 50 : len(rng); n > 0; --n) {
      // A ". " after every seventh-counted word adds punctuation that the tokenizer must skip.
      text += words[pick(rng)] + (n % 7 == 0 ? ". " : " ");
    }
    docs.emplace_back(text);
  }
  InvertedIndex index = build_index(docs);
  std::map<std::string, std::string> expected;  // term -> "doc:tf " in document order
  uint64_t total = 0;
  for (size_t d = 0; d < docs.size(); ++d) {
    std::vector<std::string> tokens = text::tokenize(docs[d].as_string());
    ASSERT_EQ(index.lengths[d], tokens.size());
    total += tokens.size();
    std::map<std::string, int> counts;
    std::vector<std::string> order;
    for (const std::string& t : tokens) {
      // counts[t]++ == 0 is true only on a term's first sight, so each document adds one posting
      // per distinct term.
      if (counts[t]++ == 0) order.push_back(t);
    }
    for (const std::string& t : order)
      expected[t] += std::to_string(d) + ":" + std::to_string(counts[t]) + " ";
  }
  EXPECT_EQ(index.total_tokens, total);
  // The id count must equal the number of distinct terms across all documents, so no extra ids are
  // made.
  EXPECT_EQ(index.terms.size(), expected.size());
  for (const auto& [term, postings] : expected) {
    std::optional<uint32_t> id = index.terms.find(make_token(term));
    ASSERT_TRUE(id) << term;
    std::string got;
    for (const Posting& p : index.postings_of(*id))
      got += std::to_string(p.doc) + ":" + std::to_string(p.tf) + " ";
    EXPECT_EQ(got, postings) << term;
  }
}

}  // namespace
}  // namespace keldrun::components
