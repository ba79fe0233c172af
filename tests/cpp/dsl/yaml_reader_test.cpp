#include "dsl/yaml_reader.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "json/writer.h"

namespace keldrun::dsl {
namespace {

// The document as compact JSON, or "error: <message>".
std::string read(std::string_view text) {
  auto v = read_yaml(text);
  if (!v) return "error: " + v.error().message;
  return json::to_string(*v);
}

TEST(YamlReader, CoreSchemaScalars) {
  struct Case {
    const char* yaml;
    const char* json;
  };
  const Case cases[] = {
      // null
      {"~", "null"},
      {"null", "null"},
      {"Null", "null"},
      {"NULL", "null"},
      {"", "null"},
      {"# only a comment\n", "null"},
      {"nULL", "\"nULL\""},
      // booleans: only the core spellings; the older yes/no/on/off are strings
      {"true", "true"},
      {"True", "true"},
      {"FALSE", "false"},
      {"yes", "\"yes\""},
      {"off", "\"off\""},
      {"tRUE", "\"tRUE\""},
      // integers
      {"42", "42"},
      {"-17", "-17"},
      {"+5", "5"},
      {"0", "0"},
      {"-0", "0"},
      {"0755", "755"},
      {"0o17", "15"},
      {"0x1F", "31"},
      {"0xff", "255"},
      {"18446744073709551615", "18446744073709551615"},
      {"-9223372036854775808", "-9223372036854775808"},
      {"18446744073709551616", "1.8446744073709552e+19"},
      {"0xFFFFFFFFFFFFFFFFF", "2.9514790517935283e+20"},
      // wider than 64 bits: the nearest double to the whole number, not a digit-by-digit drift
      {"123456789012345678901234567890", "1.2345678901234568e+29"},
      {"-123456789012345678901234567890", "-1.2345678901234568e+29"},
      {"0x327a719612e7696a6cecc1b", "9.763922398029117e+26"},
      {"0o165100513465043743267055554376", "2.831939317485849e+26"},
      // floats
      {"1.5", "1.5"},
      {"1.", "1.0"},
      {".5", "0.5"},
      {"-.5", "-0.5"},
      {"1e3", "1000.0"},
      {"-2.5E-3", "-0.0025"},
      {"+1.0e+2", "100.0"},
      {"1e-400", "0.0"},
      // look like numbers but are not core-schema numbers
      {"0b101", "\"0b101\""},
      {"1_000", "\"1_000\""},
      {"0x", "\"0x\""},
      {"0o8", "\"0o8\""},
      {"-0x1", "\"-0x1\""},
      {"1e", "\"1e\""},
      {".", "\".\""},
      {"+", "\"+\""},
      {"1.2.3", "\"1.2.3\""},
      {"12:30", "\"12:30\""},
      {"inf", "\"inf\""},
      {"+.nan", "\"+.nan\""},
      // quoted and block scalars are always strings
      {"'42'", "\"42\""},
      {"\"true\"", "\"true\""},
      {"'null'", "\"null\""},
      {"''", "\"\""},
      {"|\n  42\n", "\"42\\n\""},
      {">-\n  1.5\n", "\"1.5\""},
      // explicit tags
      {"!!str 42", "\"42\""},
      {"!!int '7'", "7"},
      {"!!float 3", "3.0"},
      {"!!float 0x10", "16.0"},
      {"!!bool \"true\"", "true"},
      {"!!null ''", "null"},
      {"! 12", "\"12\""},
      {"!!seq [1]", "[1]"},
      {"!!map {a: 1}", "{\"a\":1}"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(read(c.yaml), c.json) << "yaml: " << c.yaml;
  }
}

TEST(YamlReader, NonFiniteFloats) {
  for (const char* text : {".inf", ".Inf", "+.INF", "1e400"}) {
    auto v = read_yaml(text);
    ASSERT_TRUE(v && v->is_double()) << text;
    EXPECT_TRUE(std::isinf(*v->get_f64()) && *v->get_f64() > 0) << text;
  }
  auto neg = read_yaml("-.inf");
  ASSERT_TRUE(neg && neg->is_double());
  EXPECT_TRUE(std::isinf(*neg->get_f64()) && *neg->get_f64() < 0);
  for (const char* text : {".nan", ".NaN", ".NAN"}) {
    auto v = read_yaml(text);
    ASSERT_TRUE(v && v->is_double()) << text;
    EXPECT_TRUE(std::isnan(*v->get_f64())) << text;
  }
}

TEST(YamlReader, StructuresKeysAndAliases) {
  // Keys are the key scalar's text, whatever the scalar would resolve to as a value; objects
  // come out sorted.
  EXPECT_EQ(read("zeta: 1\n1: a\ntrue: b\n~: c\n'q': d\n"),
            R"({"1":"a","q":"d","true":"b","zeta":1,"~":"c"})");
  EXPECT_EQ(read("a:\n  - x\n  - {b: [1, 2.5, null]}\n"), R"({"a":["x",{"b":[1,2.5,null]}]})");
  EXPECT_EQ(read("base: &b {x: 1}\ncopy: *b\nlist: [*b, *b]\n"),
            R"({"base":{"x":1},"copy":{"x":1},"list":[{"x":1},{"x":1}]})");
  // An anchored scalar can serve as a key through its alias.
  EXPECT_EQ(read("- &k name\n- {*k : 1}\n"), R"(["name",{"name":1}])");
  // A later anchor of the same name replaces the earlier one.
  EXPECT_EQ(read("- &a 1\n- &a 2\n- *a\n"), "[1,2,2]");
  // An explicit end marker still makes one document.
  EXPECT_EQ(read("---\na: 1\n...\n"), R"({"a":1})");
  // A merge key has no special meaning in the core schema.
  EXPECT_EQ(read("<<: {a: 1}\n"), R"({"<<":{"a":1}})");
}

TEST(YamlReader, RefusesWhatJsonCannotHold) {
  struct Case {
    const char* yaml;
    const char* error;
  };
  const Case cases[] = {
      {"a: 1\n---\nb: 2\n",
       "error: found a second YAML document at line 2 column 1; a graph text holds exactly one "
       "document"},
      {"--- 1\n--- 2\n",
       "error: found a second YAML document at line 2 column 1; a graph text holds exactly one "
       "document"},
      {"a: 1\nb: 2\na: 3\n", "error: duplicate mapping key `a` at line 3 column 1"},
      {"{1: a, '1': b}", "error: duplicate mapping key `1` at line 1 column 8"},
      {"? [a, b]\n: c\n", "error: mapping keys must be scalars at line 1 column 3"},
      {"- &s [1]\n- {*s : 2}\n", "error: mapping keys must be scalars at line 2 column 4"},
      {"a: *nowhere\n", "error: unknown anchor `nowhere` at line 1 column 4"},
      {"a: &x [1, *x]\n", "error: unknown anchor `x` at line 1 column 11"},
      {"a: !custom 1\n", "error: unsupported YAML tag `!custom` at line 1 column 4"},
      {"a: !!binary aGk=\n", "error: unsupported YAML tag `!!binary` at line 1 column 4"},
      {"a: !!set {x: null}\n", "error: unsupported YAML tag `!!set` at line 1 column 4"},
      {"a: !!int 1.5\n", "error: invalid !!int value `1.5` at line 1 column 4"},
      {"a: !!bool yes\n", "error: invalid !!bool value `yes` at line 1 column 4"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(read(c.yaml), c.error) << "yaml: " << c.yaml;
  }
}

TEST(YamlReader, SyntaxErrorsNamePosition) {
  EXPECT_EQ(read("a: [1, 2\n"),
            "error: did not find expected ',' or ']' at line 2 column 1 (while parsing a flow "
            "sequence at line 1 column 4)");
  EXPECT_EQ(read("a: b: c\n"),
            "error: mapping values are not allowed in this context at line 1 column 5");
  EXPECT_EQ(read("a:\n  - x\n y: 1\n"),
            "error: did not find expected key at line 3 column 2 (while parsing a block mapping "
            "at line 1 column 1)");
  // Bytes that are not UTF-8, and control characters, are refused by the reader itself.
  std::string bad = read("a: \xff\xfe\n");
  EXPECT_TRUE(bad.starts_with("error: invalid leading UTF-8 octet")) << bad;
  std::string nul = read(std::string_view("a: b\0c\n", 7));
  EXPECT_TRUE(nul.starts_with("error: control characters are not allowed")) << nul;
}

std::string nested_flow(size_t depth) {
  return std::string(depth, '[') + std::string(depth, ']');
}

TEST(YamlReader, NestingIsBounded) {
  EXPECT_TRUE(read(nested_flow(kMaxYamlDepth)).starts_with("[[[["));
  EXPECT_EQ(read(nested_flow(kMaxYamlDepth + 1)),
            "error: YAML nesting deeper than 128 levels at line 1 column 129");
  // Far past the limit: refused at the limit, without reading (or allocating for) the rest.
  std::string deep = read(std::string(1'000'000, '['));
  EXPECT_EQ(deep, "error: YAML nesting deeper than 128 levels at line 1 column 129");

  std::string block;
  for (size_t i = 0; i < 200; ++i) block += std::string(i * 2, ' ') + "k:\n";
  EXPECT_TRUE(read(block).starts_with("error: YAML nesting deeper than 128 levels")) << read(block);
}

TEST(YamlReader, AliasesCannotDeepenPastTheLimit) {
  // 100 levels behind an anchor, used 100 levels down: 200 levels once expanded.
  std::string yaml = "a: &deep " + nested_flow(100) + "\nb: " + std::string(100, '[') + "*deep" +
                     std::string(100, ']') + "\n";
  EXPECT_EQ(read(yaml), "error: YAML nesting deeper than 128 levels at line 2 column 104");
  // The same alias shallower fits.
  std::string ok = "a: &deep " + nested_flow(100) + "\nb: [[*deep]]\n";
  EXPECT_TRUE(read(ok).starts_with("{\"a\":[[[")) << read(ok).substr(0, 80);
}

// Each level holds ten aliases of the level below: level n expands to about 10^n nodes.
std::string laughs(int levels) {
  std::string yaml = "l0: &l0 lol\n";
  for (int i = 1; i <= levels; ++i) {
    std::string prev = "*l" + std::to_string(i - 1);
    yaml += "l" + std::to_string(i) + ": &l" + std::to_string(i) + " [";
    for (int k = 0; k < 10; ++k) yaml += (k ? ", " : "") + prev;
    yaml += "]\n";
  }
  return yaml;
}

TEST(YamlReader, AliasExpansionIsBounded) {
  // Four levels expand to some twelve thousand nodes: well within the budget.
  auto small = read_yaml(laughs(4));
  ASSERT_TRUE(small.has_value()) << small.error().message;
  EXPECT_EQ((*small)["l4"][9][9][9][9].as_string(), "lol");

  // Nine levels would be a billion nodes: refused as soon as the budget runs out.
  std::string bomb = read(laughs(9));
  EXPECT_TRUE(bomb.starts_with("error: aliases expand to more than 1000000 nodes at line ")) << bomb;

  // Many cheap aliases add up too.
  std::string many = "a: &a [1, 2, 3, 4, 5, 6, 7, 8, 9]\nb: [";
  for (int i = 0; i < 120'000; ++i) many += "*a,";
  many += "]\n";
  std::string refused = read(many);
  EXPECT_TRUE(refused.starts_with("error: aliases expand to more than 1000000 nodes")) << refused;
}

TEST(YamlReader, AliasedTextIsBounded) {
  // Few nodes, but each alias repeats a megabyte of text.
  std::string yaml = "big: &big " + std::string(1 << 20, 'x') + "\nrefs: [";
  for (int i = 0; i < 40; ++i) yaml += "*big, ";
  yaml += "]\n";
  std::string refused = read(yaml);
  EXPECT_TRUE(refused.starts_with("error: aliases expand to more than 16777216 bytes of text at line 2"))
      << refused.substr(0, 120);
  // The same text used as a key through its alias counts as well.
  std::string keys = "- &k " + std::string(1 << 20, 'k') + "\n";
  for (int i = 0; i < 40; ++i) keys += "- {*k : " + std::to_string(i) + "}\n";
  EXPECT_TRUE(read(keys).starts_with("error: aliases expand to more than 16777216 bytes of text"));
}

TEST(YamlReader, GarbageNeverCrashes) {
  // Random texts over the characters that drive the grammar: every one is either read or
  // refused with a message, never a crash (the sanitizer build checks the memory side).
  const std::string alphabet = "[]{}:,-?&*!|>'\"#%@ \n\t\\abc01.~\xc3\xa9\xff";
  uint64_t state = 0x9e3779b97f4a7c15ull;
  auto next = [&] {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return state;
  };
  int refused = 0;
  for (int i = 0; i < 5000; ++i) {
    std::string text;
    size_t len = next() % 64;
    for (size_t k = 0; k < len; ++k) text += alphabet[next() % alphabet.size()];
    auto v = read_yaml(text);
    if (!v) {
      ++refused;
      EXPECT_FALSE(v.error().message.empty()) << text;
    }
  }
  EXPECT_GT(refused, 0);
  EXPECT_LT(refused, 5000);
}

TEST(YamlReader, PlainScalarResolutionIsExposed) {
  EXPECT_EQ(json::to_string(resolve_plain_scalar("0x10")), "16");
  EXPECT_EQ(json::to_string(resolve_plain_scalar("search@1.2.0")), "\"search@1.2.0\"");
}

}  // namespace
}  // namespace keldrun::dsl
