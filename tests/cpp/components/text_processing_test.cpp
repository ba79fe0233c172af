/*
 * Tests the text-processing components. segment_sentences is checked on fixed rows and against a
 * plain reference rule on random texts. csvParser, documentSplitter, sentenceWindowSplitter,
 * regexExtractor and languageDetector are checked through run_cases, whose rows give kind, params
 * JSON, channels JSON and the expected update or error text. Several tables also fix the order in
 * which params are read and validated, since only the first failure is reported.
 */
#include "components/text_processing.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "component_test_support.h"
#include "text/whitespace.h"

namespace keldrun::components {
namespace {

using testing::run_cases;

TEST(SegmentSentences, EndsAfterEachMarkAndTrims) {
  struct Row {
    std::string_view text;
    std::vector<std::string_view> sentences;
  };
  // Every '.', '!' or '?' ends a sentence whatever surrounds it, so "3.5 kg" splits after the 3.
  // In "Wait... what" the second and third periods each become a one-character sentence.
  const Row rows[] = {
      {"Hello world. How are you?  Fine", {"Hello world.", "How are you?", "Fine"}},
      {" \t\n ", {}},
      {"", {}},
      {"3.5 kg", {"3.", "5 kg"}},
      {"Wait... what", {"Wait.", ".", ".", "what"}},
      // Line breaks do not end a sentence; inner white space is kept as written.
      {"one\ntwo!  three   four?", {"one\ntwo!", "three   four?"}},
      // Unicode white space (ideographic space, no-break space) is trimmed too.
      {"\u3000A.\u00a0B\u00a0", {"A.", "B"}},
      {" \u00a0 x \u2003. \u2003 y\u00a0 \t", {"x \u2003.", "y"}},
      {"Été. Ça va?", {"Été.", "Ça va?"}},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(segment_sentences(row.text), row.sentences) << row.text;
  }
}

// The rule read plainly: a sentence ends after each mark; pieces are trimmed of Unicode white
// space and kept when not empty; the rest after the last mark is the final piece.
std::vector<std::string> sentences_slowly(std::string_view text) {
  std::vector<std::string> out;
  std::string piece;
  // Trims the piece, keeps it only if something is left, and always clears it. It runs after every
  // mark and once more at the end so the tail after the last mark is kept.
  auto add = [&] {
    std::string_view trimmed = text::trim(piece);
    if (!trimmed.empty()) out.emplace_back(trimmed);
    piece.clear();
  };
  // Works byte by byte, which still finds the marks in UTF-8 text because ASCII bytes never occur
  // inside a multi-byte sequence.
  for (char c : text) {
    piece += c;
    if (c == '.' || c == '!' || c == '?') add();
  }
  add();
  return out;
}

TEST(SegmentSentences, AgreesWithThePlainRuleOnRandomTexts) {
  // Texts of every length around the 64-byte blocks the marks are found in, with marks at
  // block edges, runs of marks, ASCII and Unicode white space and multi-byte letters.
  const std::vector<std::string> pieces = {"word",   "Longer words here",
                                           ".",      "!",
                                           "?",      "...",
                                           " ",      "\n",
                                           "\t",     "\u00a0",
                                           "\u3000", "\u2003",
                                           "é",      "日本",
                                           "x"};
  // A fixed seed makes failing texts reproducible. Each round joins 0 to 90 pieces of up to 17
  // bytes, so texts reach about 1530 bytes and cross many 64-byte block edges.
  std::mt19937 rng(17);
  std::uniform_int_distribution<size_t> pick(0, pieces.size() - 1), len(0, 90);
  for (int round = 0; round < 3000; ++round) {
    std::string text;
    for (size_t n = len(rng); n > 0; --n) text += pieces[pick(rng)];
    const std::vector<std::string_view> got = segment_sentences(text);
    // The views are copied into strings to compare with the reference, which owns its pieces.
    // ASSERT stops at the first mismatch and prints the text.
    ASSERT_EQ(std::vector<std::string>(got.begin(), got.end()), sentences_slowly(text)) << text;
  }
}

// With a header, the first non-blank line names the columns. Each later non-blank line becomes an
// object, and a missing cell reads "": "Bob" has one cell, so age is "". A null header acts like
// an absent one. With header false, rows are arrays of trimmed cells, keeping an empty cell after
// a trailing delimiter. A multi-byte delimiter such as "é" counts as one character, so "aéébé"
// gives a, "", b, "". No data lines, or no channel at all, give an empty array.
TEST(CsvParser, HeaderRowsAndPlainRows) {
  run_cases({
      {"csvParser", R"({"from":"t","into":"rows"})", R"({"t":"name, age\nAda, 36\n\nBob\n"})",
       R"({"rows":[{"age":"36","name":"Ada"},{"age":"","name":"Bob"}]})"},
      // Cells beyond the header are dropped; a repeated column name keeps the later cell.
      {"csvParser", R"({"from":"t","into":"rows"})", R"({"t":"a,b\n1,2,3"})",
       R"({"rows":[{"a":"1","b":"2"}]})"},
      {"csvParser", R"({"from":"t","into":"rows"})", R"({"t":"k,k\n1,2"})", R"({"rows":[{"k":"2"}]})"},
      // Blank lines are skipped in the search for the header too; carriage returns trim away.
      {"csvParser", R"({"from":"t","into":"rows"})", "{\"t\":\"\\n \\t\\nh,i\\r\\nv,w\\r\\n\"}",
       R"({"rows":[{"h":"v","i":"w"}]})"},
      // A line of Unicode white space only is blank; cells lose Unicode white space at both ends.
      {"csvParser", R"({"from":"t","into":"rows"})", "{\"t\":\"\u3000\u00a0\\nh\u00a0,\u2003i\\n\u0085\\n1,\u00a02\u3000\"}",
       R"({"rows":[{"h":"1","i":"2"}]})"},
      {"csvParser", R"({"from":"t","into":"rows"})", R"({"t":"only,header\n"})", R"({"rows":[]})"},
      {"csvParser", R"({"from":"t","into":"rows"})", R"({})", R"({"rows":[]})"},
      {"csvParser", R"({"from":"t","into":"rows","header":false,"delimiter":";"})",
       R"({"t":"a;b;\n c ;d"})", R"({"rows":[["a","b",""],["c","d"]]})"},
      // Quotes are ordinary characters: a delimiter between them still splits.
      {"csvParser", R"({"from":"t","into":"rows","header":false})", R"({"t":"\"x,y\",z"})",
       R"({"rows":[["\"x","y\"","z"]]})"},
      {"csvParser", R"({"from":"t","into":"rows","header":false,"delimiter":"é"})",
       R"({"t":"aéébé"})", R"({"rows":[["a","","b",""]]})"},
      {"csvParser", R"({"from":"t","into":"rows","header":null})", R"({"t":"x\n1"})",
       R"({"rows":[{"x":"1"}]})"},
  });
}

// The header row reports header and not the bad delimiter, so header is validated before
// delimiter. A delimiter must be exactly one character, neither empty nor two.
TEST(CsvParser, ParameterErrors) {
  run_cases({
      {"csvParser", R"({"from":"t","into":"r","delimiter":"::"})", "{}",
       "error: component csvParser: param `delimiter` is invalid: expected a single character"},
      {"csvParser", R"({"from":"t","into":"r","delimiter":""})", "{}",
       "error: component csvParser: param `delimiter` is invalid: expected a single character"},
      {"csvParser", R"({"from":"t","into":"r","delimiter":5})", "{}",
       "error: component csvParser: param `delimiter` is invalid: expected a string"},
      {"csvParser", R"({"from":"t","into":"r","header":"yes","delimiter":"::"})", "{}",
       "error: component csvParser: param `header` is invalid: expected a boolean"},
      {"csvParser", R"({"from":"t"})", "{}", "error: component csvParser: missing required param `into`"},
  });
}

// Character windows advance by size minus overlap, counted in characters. Size 4 with overlap 1
// steps by 3 and starts at 0, 3 and 6, giving abcd, defg, ghij. Without overlap it steps by 4 and
// leaves a short "ij". Sentence chunks join their sentences with one space. The huge size and
// overlap step by 1, yet yield one chunk because the first window already covers "abc".
TEST(DocumentSplitter, ChunksOfCharactersAndSentences) {
  run_cases({
      {"documentSplitter", R"({"from":"t","into":"c","by":"chars","size":4,"overlap":1})",
       R"({"t":"abcdefghij"})", R"({"c":["abcd","defg","ghij"]})"},
      {"documentSplitter", R"({"from":"t","into":"c","by":"chars","size":4})", R"({"t":"abcdefghij"})",
       R"({"c":["abcd","efgh","ij"]})"},
      {"documentSplitter", R"({"from":"t","into":"c","by":"chars","size":4})", R"({"t":""})",
       R"({"c":[]})"},
      {"documentSplitter", R"({"from":"t","into":"c","by":"chars","size":4})", R"({})", R"({"c":[]})"},
      // Characters, not bytes.
      {"documentSplitter", R"({"from":"t","into":"c","by":"chars","size":2})", R"({"t":"ééé日"})",
       R"({"c":["éé","é日"]})"},
      // A size beyond any text length must not overflow the window arithmetic.
      {"documentSplitter",
       R"({"from":"t","into":"c","by":"chars","size":18446744073709551615,"overlap":18446744073709551614})",
       R"({"t":"abc"})", R"({"c":["abc"]})"},
      {"documentSplitter", R"({"from":"t","into":"c","by":"sentences","size":2,"overlap":1})",
       R"({"t":"A. B. C."})", R"({"c":["A. B.","B. C."]})"},
      {"documentSplitter", R"({"from":"t","into":"c","by":"sentences","size":2})",
       R"({"t":"A. B. C."})", R"({"c":["A. B.","C."]})"},
      {"documentSplitter",
       R"({"from":"t","into":"c","by":"sentences","size":18446744073709551615})",
       R"({"t":"A! B? C"})", R"({"c":["A! B? C"]})"},
      {"documentSplitter", R"({"from":"t","into":"c","by":"sentences","size":3})", R"({"t":"  "})",
       R"({"c":[]})"},
  });
}

// A size of 0 with by "words" reports size, and a size of 0 with overlap "x" reports overlap's
// type. So every param is read and type-checked first, and range and value checks such as size,
// overlap smaller than size and the by value come afterwards. A size of 2.0 is rejected as not an
// integer.
TEST(DocumentSplitter, ParametersAreReadBeforeTheyAreChecked) {
  run_cases({
      {"documentSplitter", R"({"from":"t","into":"c","by":"words","size":0})", "{}",
       "error: component documentSplitter: param `size` is invalid: must be greater than zero"},
      {"documentSplitter", R"({"from":"t","into":"c","by":"chars","size":3,"overlap":3})", "{}",
       "error: component documentSplitter: param `overlap` is invalid: must be smaller than `size`"},
      {"documentSplitter", R"({"from":"t","into":"c","by":"words","size":3})", "{}",
       "error: component documentSplitter: param `by` is invalid: expected \"chars\" or "
       "\"sentences\", got \"words\""},
      {"documentSplitter", R"({"from":"t","into":"c","by":"chars","size":0,"overlap":"x"})", "{}",
       "error: component documentSplitter: param `overlap` is invalid: expected a non-negative integer"},
      {"documentSplitter", R"({"from":"t","into":"c","size":3})", "{}",
       "error: component documentSplitter: missing required param `by`"},
      {"documentSplitter", R"({"from":"t","into":"c","by":"chars","size":2.0})", "{}",
       "error: component documentSplitter: param `size` is invalid: expected a non-negative integer"},
  });
}

// Windows start every stride sentences and stop once a window contains the last sentence. Window
// size 2 with stride 2 over three sentences gives "A. B." and "C.". Window size 3 with stride 3
// over five gives "A. B. C." and "D. E.". The defaults give three-sentence windows moved by one
// here. Stride must lie in 1..windowSize. A window size of 0 is reported before the stride of 9 is
// checked.
TEST(SentenceWindowSplitter, WindowsEndWithTheLastSentence) {
  run_cases({
      {"sentenceWindowSplitter", R"({"from":"t","into":"w"})", R"({"t":"A. B. C. D."})",
       R"({"w":["A. B. C.","B. C. D."]})"},
      {"sentenceWindowSplitter", R"({"from":"t","into":"w","windowSize":2,"stride":2})",
       R"({"t":"A. B. C."})", R"({"w":["A. B.","C."]})"},
      {"sentenceWindowSplitter", R"({"from":"t","into":"w","windowSize":3,"stride":3})",
       R"({"t":"A. B. C. D. E."})", R"({"w":["A. B. C.","D. E."]})"},
      {"sentenceWindowSplitter", R"({"from":"t","into":"w"})", R"({"t":"A. B"})", R"({"w":["A. B"]})"},
      {"sentenceWindowSplitter", R"({"from":"t","into":"w"})", R"({})", R"({"w":[]})"},
      {"sentenceWindowSplitter", R"({"from":"t","into":"w","windowSize":18446744073709551615})",
       R"({"t":"A. B."})", R"({"w":["A. B."]})"},
      {"sentenceWindowSplitter", R"({"from":"t","into":"w","windowSize":3,"stride":4})", "{}",
       "error: component sentenceWindowSplitter: param `stride` is invalid: must be between 1 and "
       "`windowSize`"},
      {"sentenceWindowSplitter", R"({"from":"t","into":"w","stride":0})", "{}",
       "error: component sentenceWindowSplitter: param `stride` is invalid: must be between 1 and "
       "`windowSize`"},
      {"sentenceWindowSplitter", R"({"from":"t","into":"w","windowSize":0,"stride":9})", "{}",
       "error: component sentenceWindowSplitter: param `windowSize` is invalid: must be greater "
       "than zero"},
  });
}

// The pattern is matched literally and case-sensitively. Only one leading '^' and one trailing '$'
// act as anchors, so "^^x$$" looks for "^x$" as the whole text. No match gives null, or [] with
// all. A group other than 0 also gives null or [], and group 0 gives the matched text.
TEST(RegexExtractor, LiteralPatternWithAnchors) {
  const std::string_view one = R"({"from":"t","into":"m","pattern":"a.c"})";
  run_cases({
      {"regexExtractor", one, R"({"t":"abc"})", R"({"m":null})"},
      {"regexExtractor", one, R"({"t":"xa.cy"})", R"({"m":"a.c"})"},
      {"regexExtractor", one, R"({})", R"({"m":null})"},
      {"regexExtractor", R"({"from":"t","into":"m","pattern":"^ab"})", R"({"t":"abc"})", R"({"m":"ab"})"},
      {"regexExtractor", R"({"from":"t","into":"m","pattern":"^ab"})", R"({"t":"cab"})", R"({"m":null})"},
      {"regexExtractor", R"({"from":"t","into":"m","pattern":"c$"})", R"({"t":"abc"})", R"({"m":"c"})"},
      {"regexExtractor", R"({"from":"t","into":"m","pattern":"c$"})", R"({"t":"abcd"})", R"({"m":null})"},
      {"regexExtractor", R"({"from":"t","into":"m","pattern":"^abc$"})", R"({"t":"abc "})", R"({"m":null})"},
      {"regexExtractor", R"({"from":"t","into":"m","pattern":"^abc$"})", R"({"t":"abc"})", R"({"m":"abc"})"},
      // "^" and "$" anywhere but the ends, and every regex metacharacter, are literal.
      {"regexExtractor", R"({"from":"t","into":"m","pattern":"$^"})", R"({"t":"a$^b"})", R"({"m":"$^"})"},
      {"regexExtractor", R"({"from":"t","into":"m","pattern":"^^x$$"})", R"({"t":"^x$"})", R"({"m":"^x$"})"},
      {"regexExtractor", R"({"from":"t","into":"m","pattern":"(a+)*[b]"})", R"({"t":"z(a+)*[b]"})",
       R"({"m":"(a+)*[b]"})"},
      {"regexExtractor", R"({"from":"t","into":"m","pattern":"Ab"})", R"({"t":"ab"})", R"({"m":null})"},
      // Anchors alone never match, not even the empty text.
      {"regexExtractor", R"({"from":"t","into":"m","pattern":"^$"})", R"({"t":""})", R"({"m":null})"},
      {"regexExtractor", R"({"from":"t","into":"m","pattern":"^"})", R"({"t":"x"})", R"({"m":null})"},
      {"regexExtractor", R"({"from":"t","into":"m","pattern":"$","all":true})", R"({"t":"$"})", R"({"m":[]})"},
      {"regexExtractor", R"({"from":"t","into":"m","pattern":"ab","group":1})", R"({"t":"ab"})", R"({"m":null})"},
      {"regexExtractor", R"({"from":"t","into":"m","pattern":"ab","group":1,"all":true})", R"({"t":"ab"})",
       R"({"m":[]})"},
      {"regexExtractor", R"({"from":"t","into":"m","pattern":"ab","group":0})", R"({"t":"ab"})", R"({"m":"ab"})"},
  });
}

// With all, matches are collected left to right without overlap. "aa" in "aaaaa" matches at 0 and
// 2, leaving the last 'a'. "abac" in "ababacabac" is found at 2 and 6 after the partial "abab"
// falls back. With '^' only the match at the start counts.
TEST(RegexExtractor, AllFindsNonOverlappingOccurrences) {
  run_cases({
      {"regexExtractor", R"({"from":"t","into":"m","pattern":"ab","all":true})", R"({"t":"abxab"})",
       R"({"m":["ab","ab"]})"},
      {"regexExtractor", R"({"from":"t","into":"m","pattern":"aa","all":true})", R"({"t":"aaaaa"})",
       R"({"m":["aa","aa"]})"},
      {"regexExtractor", R"({"from":"t","into":"m","pattern":"zz","all":true})", R"({"t":"aaaaa"})",
       R"({"m":[]})"},
      // Partial matches that fall back to a shorter prefix of the pattern.
      {"regexExtractor", R"({"from":"t","into":"m","pattern":"abac","all":true})", R"({"t":"ababacabac"})",
       R"({"m":["abac","abac"]})"},
      {"regexExtractor", R"({"from":"t","into":"m","pattern":"aab","all":true})", R"({"t":"aaab aab"})",
       R"({"m":["aab","aab"]})"},
      {"regexExtractor", R"({"from":"t","into":"m","pattern":"^ab","all":true})", R"({"t":"abab"})",
       R"({"m":["ab"]})"},
      {"regexExtractor", R"({"from":"t","into":"m","pattern":"é","all":true})", R"({"t":"éte été"})",
       R"({"m":["é","é","é"]})"},
  });
}

// An empty pattern is reported only after group and all pass their type checks, so their errors
// win.
TEST(RegexExtractor, ParameterErrors) {
  run_cases({
      {"regexExtractor", R"({"from":"t","into":"m","pattern":""})", "{}",
       "error: component regexExtractor: param `pattern` is invalid: must not be empty"},
      // The empty-pattern check comes after group and all have been read.
      {"regexExtractor", R"({"from":"t","into":"m","pattern":"","group":-1})", "{}",
       "error: component regexExtractor: param `group` is invalid: expected a non-negative integer"},
      {"regexExtractor", R"({"from":"t","into":"m","pattern":"","all":"yes"})", "{}",
       "error: component regexExtractor: param `all` is invalid: expected a boolean"},
      {"regexExtractor", R"({"from":"t","into":"m"})", "{}",
       "error: component regexExtractor: missing required param `pattern`"},
  });
}

// Tokens are split at white space and punctuation and compared case-insensitively. Empty or
// missing text gives "und" with confidence 0.0. A tie goes to the language listed earlier in the
// table, as with "la". confidenceInto is optional and must be a string when given.
TEST(LanguageDetector, CountsStopWordsWithTableOrderBreakingTies) {
  const std::string_view both = R"({"from":"t","into":"lang","confidenceInto":"conf"})";
  run_cases({
      {"languageDetector", both, R"({"t":"The cat and the dog"})", R"({"conf":1.0,"lang":"en"})"},
      {"languageDetector", both, R"({"t":"la casa de la playa"})",
       R"({"conf":0.42857142857142855,"lang":"es"})"},
      {"languageDetector", both, R"({"t":"la"})", R"({"conf":0.3333333333333333,"lang":"fr"})"},
      {"languageDetector", both, R"({"t":""})", R"({"conf":0.0,"lang":"und"})"},
      {"languageDetector", both, R"({})", R"({"conf":0.0,"lang":"und"})"},
      {"languageDetector", both, R"({"t":"Das ist NICHT gut"})", R"({"conf":1.0,"lang":"de"})"},
      // Punctuation separates tokens; a word only counts when it is a whole token.
      {"languageDetector", both, R"({"t":"Theory: thé, other; IL-E"})", R"({"conf":1.0,"lang":"it"})"},
      {"languageDetector", R"({"from":"t","into":"lang"})", R"({"t":"der Hund"})", R"({"lang":"de"})"},
      {"languageDetector", R"({"from":"t","into":"lang","confidenceInto":1})", "{}",
       "error: component languageDetector: param `confidenceInto` is invalid: expected a string"},
  });
}

}  // namespace
}  // namespace keldrun::components
