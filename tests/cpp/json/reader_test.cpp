/*
 * Exercises json::parse and parse_document from the outside, mostly by writing the result back
 * with to_string and comparing text. Fixed-seed random strings check decoding, including texts cut
 * short. Error cases pin both the message and its line and column. Depth tests show nesting stops
 * at kMaxDepth with an error rather than a crash. Other tests show a failed or large reading
 * leaves nothing behind for the next one, run the external conformance files when present, and
 * check the per-container source offsets a Document keeps.
 */
#include "json/reader.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include "json/writer.h"

namespace keldrun::json {
namespace {

// Folds success and failure into one string, so a single EXPECT_EQ covers both; a failure yields
// "ERROR: " plus the reader's message.
std::string roundtrip(std::string_view text) {
  auto v = parse(text);
  if (!v) return "ERROR: " + v.error().message;
  return to_string(*v);
}

// Output is compact with object keys in sorted order, and a repeated key keeps its last value.
// 18446744073709551615 and -9223372036854775808 (the unsigned and signed 64-bit limits) stay
// exact, while one past the unsigned limit becomes a double. "-0" reads as a double so its sign
// survives, and 1e400 is an error rather than infinity.
TEST(Reader, ValuesRoundTripCompactAndSorted) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {" null ", "null"},
      {"[true,false]", "[true,false]"},
      {R"({"b":1,"a":{"d":[],"c":{}}})", R"({"a":{"c":{},"d":[]},"b":1})"},
      {R"({"a":1,"a":2})", R"({"a":2})"},  // a repeated key keeps its last value
      {"18446744073709551615", "18446744073709551615"},
      {"-9223372036854775808", "-9223372036854775808"},
      {"18446744073709551616", "1.8446744073709552e+19"},  // beyond 64 bits: a double
      {"-0", "-0.0"},
      {"-0.0", "-0.0"},
      {"1E2", "100.0"},
      {"1e-7", "1e-7"},
      {"1e400", "ERROR: number out of range at line 1 column 5"},
      {R"("\u00e9\ud834\udd1e\/\b\f\n\r\t\"\\")", R"("é𝄞/\b\f\n\r\t\"\\")"},
      {R"("\u0000\u001f\u007f")", R"("\u0000\u001f)" "\x7f\""},
  };
  // Streaming c.in into the failure message names the failing case, since the loop shares one
  // test.
  for (const Case& c : cases) EXPECT_EQ(roundtrip(c.in), c.out) << c.in;
}

// Random strings of plain runs (crossing the scanner's 16-byte blocks), escapes of every kind
// and multi-byte characters, read against the decoded text built alongside.
TEST(Reader, StringsDecodeLikeTheirParts) {
  struct Piece {
    const char* json;
    const char* text;
  };
  // Each piece pairs a JSON spelling with its decoded bytes; the 17-byte run is longer than one
  // 16-byte scan block, so it always crosses a block edge.
  const Piece pieces[] = {{"a", "a"},
                          {"abcdefghijklmnopq", "abcdefghijklmnopq"},
                          {"0123456789", "0123456789"},
                          {" ", " "},
                          {"\\n", "\n"},
                          {"\\\"", "\""},
                          {"\\\\", "\\"},
                          {"\\/", "/"},
                          {"\\t", "\t"},
                          {"\\u00e9", "\xc3\xa9"},
                          {"\\u0001", "\x01"},
                          {"\\ud834\\udd1e", "\xf0\x9d\x84\x9e"},
                          {"\xc3\xa9", "\xc3\xa9"},
                          {"\xe6\x97\xa5", "\xe6\x97\xa5"},
                          {"\xf0\x9f\x98\x80", "\xf0\x9f\x98\x80"}};
  // The fixed seed keeps every round reproducible from one run to the next.
  std::mt19937 rng(5);
  // A length of 0 is allowed, so the empty string "" is also among the inputs.
  std::uniform_int_distribution<size_t> pick(0, std::size(pieces) - 1), len(0, 40);
  for (int round = 0; round < 3000; ++round) {
    // json and text grow in step, piece by piece, so text is always the exact expected decoding of
    // json.
    std::string json = "\"", text;
    for (size_t n = len(rng); n > 0; --n) {
      const Piece& p = pieces[pick(rng)];
      json += p.json;
      text += p.text;
    }
    json += "\"";
    auto v = parse(json);
    ASSERT_TRUE(v) << json << ": " << v.error().message;
    ASSERT_EQ(v->as_string(), text) << json;
    // Cut short anywhere inside, the text is an unclosed string.
    const size_t cut = 1 + rng() % (json.size() - 1);
    auto cut_short = parse(std::string_view(json).substr(0, cut));
    ASSERT_FALSE(cut_short) << json.substr(0, cut);
  }
  // A long text with escapes, decoded into one large string, and a short one after escapes.
  std::string big = "\"", expected;
  // 300000 numbered lines, each ending in a \n escape, give a decoded string of several megabytes
  // with an escape every few bytes.
  for (int i = 0; i < 300000; ++i) {
    big += "line " + std::to_string(i) + "\\n";
    expected += "line " + std::to_string(i) + "\n";
  }
  big += "\"";
  EXPECT_EQ(parse(big)->as_string(), expected);
  // Sixteen escapes decode to exactly 16 newline bytes, one block's worth of output, produced
  // entirely from escapes.
  EXPECT_EQ(parse("\"\\n\\n\\n\\n\\n\\n\\n\\n\\n\\n\\n\\n\\n\\n\\n\\n\"")->as_string(),
            std::string(16, '\n'));
}

// Integers too large for int64 but within uint64 are UInt, negative ones are Int, and any fraction
// or exponent makes a Double even when the value is whole.
TEST(Reader, IntegersStayExact) {
  auto big = parse("12345678901234567890");
  ASSERT_TRUE(big);
  EXPECT_EQ(big->type(), Type::UInt);
  EXPECT_EQ(*big->get_u64(), 12345678901234567890ull);
  auto neg = parse("-42");
  EXPECT_EQ(neg->type(), Type::Int);
  EXPECT_EQ(*neg->get_i64(), -42);
  EXPECT_EQ(parse("1.0")->type(), Type::Double);
  EXPECT_EQ(parse("1e0")->type(), Type::Double);
  // Unlike 1e400, which is rejected as out of range, a too-small magnitude quietly becomes 0.0.
  EXPECT_EQ(*parse("1e-400")->get_f64(), 0.0);  // underflow reads as zero
}

TEST(Reader, ErrorsNameTheProblemAndPosition) {
  struct Case {
    const char* in;
    const char* message;
  } cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"{", "EOF while parsing an object at line 1 column 1"},
      {"[1,", "EOF while parsing a value at line 1 column 3"},
      {"[1", "EOF while parsing a list at line 1 column 2"},
      {"[1,]", "trailing comma at line 1 column 4"},
      {"{\"a\":1,}", "trailing comma at line 1 column 8"},
      {"{\"a\" 1}", "expected `:` at line 1 column 6"},
      {"{1:2}", "key must be a string at line 1 column 2"},
      {"[1 2]", "expected `,` or `]` at line 1 column 4"},
      {"{\"a\":1 \"b\"}", "expected `,` or `}` at line 1 column 8"},
      {"tru", "EOF while parsing a value at line 1 column 3"},
      {"trux", "expected ident at line 1 column 4"},
      {"01", "invalid number at line 1 column 2"},
      {"-", "EOF while parsing a value at line 1 column 1"},
      {"1.", "EOF while parsing a value at line 1 column 2"},
      {"[1]\n x", "trailing characters at line 2 column 2"},
      {"\"a\nb\"", "control character (\\u0000-\\u001F) found while parsing a string at line 2 column 0"},
      {"\"\\x\"", "invalid escape at line 1 column 3"},
      {"\"\\ud800\"", "unexpected end of hex escape at line 1 column 8"},
      {"\"\\udc00\"", "lone leading surrogate in hex escape at line 1 column 7"},
      {"\"\\ud800\\u0041\"", "lone leading surrogate in hex escape at line 1 column 13"},
      {"\"abc", "EOF while parsing a string at line 1 column 4"},
      {"\"\xff\"", "invalid unicode code point at line 1 column 2"},
      {"x", "expected value at line 1 column 1"},
  };
  // ASSERT_FALSE stops at the first wrongly accepted input, because v.error() must not be read
  // when a value is present.
  for (const Case& c : cases) {
    auto v = parse(c.in);
    ASSERT_FALSE(v.has_value()) << c.in;
    EXPECT_EQ(v.error().message, c.message) << c.in;
  }
}

// kMaxDepth-1 nested lists are accepted and kMaxDepth are rejected. A million open lists and
// 100000 open objects must also end in an error instead of overrunning the stack.
TEST(Reader, NestingIsBoundedWithoutExhaustingTheStack) {
  std::string ok(kMaxDepth - 1, '[');
  ok += std::string(kMaxDepth - 1, ']');
  EXPECT_TRUE(parse(ok).has_value());
  std::string deep(kMaxDepth, '[');
  deep += std::string(kMaxDepth, ']');
  EXPECT_EQ(parse(deep).error().message, "recursion limit exceeded at line 1 column 128");
  std::string million(1'000'000, '[');
  EXPECT_FALSE(parse(million).has_value());
  std::string objects;
  for (int i = 0; i < 100000; ++i) objects += "{\"a\":";
  EXPECT_FALSE(parse(objects).has_value());
}

// Readings on one thread share their working stacks: one that failed half-way through nested
// containers, or one of a large text, leaves nothing behind for the next.
TEST(Reader, EachReadingStartsAfresh) {
  // 5000 objects plus the closing {} make 5001 elements, the count checked at the end of the test.
  std::string large = "[";
  for (int i = 0; i < 5000; ++i) large += R"({"k":[1,"a string longer than inline"]},)";
  large += "{}]";
  // The first two inputs break off inside several open containers. The third fails only at the
  // final x, after a large valid text has been read in full.
  const std::string failing[] = {R"([1,[2,{"a":[3,{"b":"x")", R"({"a":{"b":[1,2,)", large + "x"};
  for (const std::string& bad : failing) {
    EXPECT_FALSE(parse(bad).has_value());
    EXPECT_FALSE(parse_document(bad).has_value());
    // After each failure, fresh parse and parse_document calls must still give correctly sorted
    // results, so no leftover state from the failed reading leaks into them.
    EXPECT_EQ(roundtrip(R"([{"b":1,"a":[2]},3])"), R"([{"a":[2],"b":1},3])");
    auto doc = parse_document(R"({"z":[1],"y":2})");
    ASSERT_TRUE(doc);
    EXPECT_EQ(to_string((*doc)->root()), R"({"y":2,"z":[1]})");
  }
  EXPECT_EQ(parse(large)->size(), 5001u);
  EXPECT_EQ(roundtrip("[[],{}]"), "[[],{}]");
}

// The public conformance suite: y_ accepted, n_ rejected, i_ either way without crashing.
TEST(Reader, ConformanceSuite) {
  namespace fs = std::filesystem;
  // The suite is found beside the source tree; the test skips rather than fails when that
  // directory is missing.
  fs::path dir = fs::path(KELDRUN_SOURCE_DIR) / ".." / "shared" / "data" / "json-test-suite" /
                 "test_parsing";
  if (!fs::exists(dir)) GTEST_SKIP() << "conformance suite not present at " << dir;
  int seen = 0;
  for (const auto& entry : fs::directory_iterator(dir)) {
    std::string name = entry.path().filename().string();
    std::ifstream in(entry.path(), std::ios::binary);
    std::stringstream buf;
    buf << in.rdbuf();
    // The file is read in binary mode so every byte, including invalid UTF-8, reaches the parser
    // unchanged.
    auto v = parse(buf.str());
    if (name.starts_with("y_")) {
      EXPECT_TRUE(v.has_value()) << name << ": " << v.error().message;
    }
    if (name.starts_with("n_")) {
      EXPECT_FALSE(v.has_value()) << name;
    }
    // This also covers i_ files and any other file the parser happens to accept: written back out,
    // the value must read in again as an equal value.
    if (v) {
      // Whatever is accepted writes back to text that reads to the same value.
      auto again = parse(to_string(*v));
      ASSERT_TRUE(again.has_value()) << name;
      EXPECT_EQ(*again, *v) << name;
    }
    ++seen;
  }
  // The lower bound keeps an empty or wrong directory from passing as a clean run.
  EXPECT_GT(seen, 300);
}

// The Value merges the repeated key to its last value, while the document's source record keeps
// all three members in text order.
TEST(Document, RemembersWhereMembersCameFrom) {
  auto doc = parse_document("{\"b\": [1, {\"x\":2}],\n \"a\": 1, \"a\": 2}");
  ASSERT_TRUE(doc);
  const Value& root = (*doc)->root();
  EXPECT_EQ(to_string(root), R"({"a":2,"b":[1,{"x":2}]})");
  const ContainerSource* src = (*doc)->source_of(root);
  ASSERT_NE(src, nullptr);
  ASSERT_EQ(src->members.size(), 3u);  // repeats kept, in text order
  EXPECT_EQ(src->members[0].key.as_string(), "b");
  EXPECT_EQ(src->members[1].value, Value(1));
  EXPECT_EQ(src->members[2].value, Value(2));
  // close is an offset into the text; here it equals the text length, because the root's closing
  // brace is the last character.
  EXPECT_EQ(src->close, (*doc)->text().size());
  const ContainerSource* arr = (*doc)->source_of(root["b"]);
  ASSERT_NE(arr, nullptr);
  ASSERT_EQ(arr->items.size(), 2u);
  // begin and end are byte offsets into text(), so the slice from begin of length end-begin is
  // exactly the element's original spelling.
  EXPECT_EQ((*doc)->text().substr(arr->items[1].begin, arr->items[1].end - arr->items[1].begin),
            "{\"x\":2}");
}

}  // namespace
}  // namespace keldrun::json
