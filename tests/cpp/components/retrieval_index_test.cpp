#include "components/retrieval_index.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "text/tokenize.h"

namespace keldrun::components {
namespace {

uint64_t slow_prefix(std::string_view t) {
  uint64_t w = 0;
  for (size_t i = 0; i < t.size() && i < 8; ++i) w |= uint64_t{static_cast<unsigned char>(t[i])} << (8 * i);
  return w;
}

std::vector<std::string> tokens_of(std::string_view text) {
  std::vector<std::string> out;
  std::string scratch;
  for_each_token(text, scratch, [&](const Token& t) {
    EXPECT_EQ(t.prefix, slow_prefix(t.text)) << t.text;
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
  std::mt19937 rng(12345);
  std::uniform_int_distribution<size_t> pick(0, pieces.size() - 1), len(0, 30);
  for (int round = 0; round < 3000; ++round) {
    std::string text;
    for (size_t n = len(rng); n > 0; --n) text += pieces[pick(rng)];
    ASSERT_EQ(tokens_of(text), text::tokenize(text)) << text;
  }
  EXPECT_EQ(tokens_of("The QUICK brown_fox, jumped-over 12 lazy dogs!"),
            (std::vector<std::string>{"the", "quick", "brown", "fox", "jumped", "over", "12", "lazy", "dogs"}));
}

TEST(TermTable, InternsAndFinds) {
  TermTable table;
  std::vector<std::string> words;
  for (int i = 0; i < 5000; ++i) words.push_back((i % 3 == 0 ? "long-term-" : "t") + std::to_string(i));
  for (size_t i = 0; i < words.size(); ++i) {
    ASSERT_EQ(table.intern(Token{words[i], slow_prefix(words[i])}), i);
  }
  for (size_t i = 0; i < words.size(); ++i) {
    ASSERT_EQ(table.intern(Token{words[i], slow_prefix(words[i])}), i);
    ASSERT_EQ(table.find(Token{words[i], slow_prefix(words[i])}), std::optional<uint32_t>(i));
  }
  EXPECT_EQ(table.size(), words.size());
  // Same first eight bytes, different rest or length.
  EXPECT_EQ(table.find(Token{"long-term-3x", slow_prefix("long-term-3x")}), std::nullopt);
  EXPECT_EQ(table.find(Token{"long-ter", slow_prefix("long-ter")}), std::nullopt);
  EXPECT_EQ(table.find(Token{"", 0}), std::nullopt);
}

TEST(InvertedIndex, PostingsAndLengths) {
  std::vector<json::Value> docs{json::Value("a b a"), json::Value(""), json::Value("B c"), json::Value("a")};
  InvertedIndex index = build_index(docs);
  EXPECT_EQ(index.lengths, (std::vector<uint64_t>{3, 0, 2, 1}));
  EXPECT_EQ(index.total_tokens, 6u);
  auto postings = [&](std::string_view term) {
    std::string out;
    if (auto id = index.terms.find(Token{term, slow_prefix(term)})) {
      for (const Posting& p : index.postings_of(*id)) out += std::to_string(p.doc) + ":" + std::to_string(p.tf) + " ";
    }
    return out;
  };
  EXPECT_EQ(postings("a"), "0:2 3:1 ");
  EXPECT_EQ(postings("b"), "0:1 2:1 ");
  EXPECT_EQ(postings("c"), "2:1 ");
  EXPECT_EQ(postings("d"), "");
}

}  // namespace
}  // namespace keldrun::components
