/*
 * Checks the shared helpers components use to turn values into text, fill templates, strip tags,
 * deduplicate arrays, follow dotted paths and read channels.
 */
#include "components/helpers.h"

#include <gtest/gtest.h>

#include "component_test_support.h"
#include "json/writer.h"

namespace keldrun::components {
namespace {

using testing::parse_or_fail;

// Null gives empty text and strings come out as is. Numbers keep their written form, so 60.0 stays
// "60.0", and containers become compact JSON with sorted keys. An object whose reasoning is a
// string is taken as an agent result: a non-null structuredOutput wins, otherwise the trimmed text
// after the last case-sensitive "final:" is used.
TEST(ValueToText, ShapesOfValues) {
  struct Row {
    const char* json;
    const char* text;
  };
  const Row rows[] = {
      {"null", ""},
      {"\"  plain \"", "  plain "},
      {"true", "true"},
      {"3", "3"},
      {"1.5", "1.5"},
      {"60.0", "60.0"},
      {"[1,\"a\"]", "[1,\"a\"]"},
      {"{\"b\":1,\"a\":2}", "{\"a\":2,\"b\":1}"},
      // Agent results: the final answer after the last "final:", trimmed.
      {R"({"reasoning":"thought: a\nfinal:  Paris \n","structuredOutput":null})", "Paris"},
      {R"({"reasoning":"final: x final: y"})", "y"},
      {R"({"reasoning":"  no marker  "})", "no marker"},
      {R"({"reasoning":"FINAL: kept"})", "FINAL: kept"},
      {R"({"reasoning":"r","structuredOutput":{"x":1}})", "{\"x\":1}"},
      {R"({"reasoning":"r","structuredOutput":"s"})", "s"},
      {R"({"reasoning":5})", "{\"reasoning\":5}"},
  };
  for (const Row& r : rows) EXPECT_EQ(value_to_text(parse_or_fail(r.json)), r.text) << r.json;
}

// Names inside the braces are trimmed, and an unknown or empty name renders as nothing. An
// unclosed "{{" or a stray "}}" is copied through.
TEST(RenderTemplate, ChannelsAndUnmatchedBraces) {
  json::Object channels = parse_or_fail(R"({"question":"why","n":2,"obj":{"a":[1]}})").as_object();
  struct Row {
    const char* tpl;
    const char* out;
  };
  const Row rows[] = {
      {"Q: {{ question }}!", "Q: why!"},
      {"Q: {{missing}}!", "Q: !"},
      {"a {{b", "a {{b"},
      {"{{{question}}", ""},  // the name is "{question", read from the first "{{"
      {"{{n}}/{{obj}}", "2/{\"a\":[1]}"},
      {"x }} {{ question }} {{", "x }} why {{"},
      {"{{ }}", ""},
      {"", ""},
  };
  for (const Row& r : rows) EXPECT_EQ(render_template(r.tpl, channels), r.out) << r.tpl;
}

// Everything from "<" to the next ">" goes, an unclosed "<" drops the rest, and a lone ">" is
// removed too.
TEST(StripHtmlTags, DropsTagsKeepsEntities) {
  EXPECT_EQ(strip_html_tags("<p>a &amp; <b>b</b></p>"), "a &amp; b");
  EXPECT_EQ(strip_html_tags("1 > 0 <unclosed rest"), "1  0 ");
  EXPECT_EQ(strip_html_tags("é<i>ü</i>"), "éü");
}

// Without a key, 1 and "1" meet, so do null and "", and arrays compare by their JSON text.
TEST(DedupeArray, KeysByTextAndMember) {
  auto dedupe = [](const char* items, std::optional<std::string_view> key) {
    return json::to_string(json::Value(dedupe_array(parse_or_fail(items).as_array(), key)));
  };
  EXPECT_EQ(dedupe("[1,\"1\",2,null,\"\",[1],[1]]", std::nullopt), "[1,2,null,[1]]");
  EXPECT_EQ(dedupe(R"([{"id":1,"t":"a"},{"id":"1","t":"b"},{"t":"c"},{"t":"c"},"c"])", "id"),
            R"([{"id":1,"t":"a"},{"t":"c"},"c"])");
  // An object without the key is keyed by its JSON text, which may meet a string's text.
  EXPECT_EQ(dedupe(R"([{"t":"c"},"{\"t\":\"c\"}"])", "id"), R"([{"t":"c"}])");
}

// A step on anything but an object fails, including array indexes and steps past null. An empty
// segment names the member "", and the empty path finds nothing.
TEST(ResolvePath, StepsThroughObjectsOnly) {
  json::Value v = parse_or_fail(R"({"a":{"b":{"c":null},"":{"x":1}},"l":[{"z":1}]})");
  auto path = [&](const char* p) {
    auto r = resolve_path(v, p);
    return r ? json::to_string(*r) : std::string("<none>");
  };
  EXPECT_EQ(path("a.b.c"), "null");
  EXPECT_EQ(path("a.b"), "{\"c\":null}");
  EXPECT_EQ(path("a..x"), "1");
  EXPECT_EQ(path("a.b.c.d"), "<none>");
  EXPECT_EQ(path("l.0"), "<none>");
  EXPECT_EQ(path("missing"), "<none>");
  EXPECT_EQ(path(""), "<none>");
}

// channel_text writes non-strings as JSON; channel_array gives an empty list for absent or
// non-array channels.
TEST(ChannelReaders, AbsentAndWrongTypes) {
  json::Object channels = parse_or_fail(R"({"s":"x","a":[1],"n":null})").as_object();
  EXPECT_EQ(channel_text(channels, "s"), "x");
  EXPECT_EQ(channel_text(channels, "gone"), "");
  EXPECT_EQ(channel_text(channels, "a"), "[1]");
  EXPECT_EQ(channel_array(channels, "a").size(), 1u);
  EXPECT_TRUE(channel_array(channels, "s").empty());
  EXPECT_TRUE(channel_array(channels, "gone").empty());
}

}  // namespace
}  // namespace keldrun::components
