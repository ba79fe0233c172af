/*
 * Table-driven cases for the htmlToText, textCleaner, truncator and listJoiner kinds. Each case
 * builds the kind from a parameter text and runs it on a channel object. It then compares the
 * compact update text, or "error: " plus the message when building fails. A builder reports the
 * first bad or missing parameter it reads, so the error cases also fix the order in which
 * parameters are read.
 */
#include <gtest/gtest.h>

#include "component_test_support.h"

namespace keldrun::components {
namespace {

using testing::run_cases;

// Entities decode in one pass over &lt;, &gt;, &amp; and &quot;, so "&amp;amp;" yields "&amp;" and
// "&nbsp;" stays as written. An absent channel gives an empty text. The array [1,"<"] is first
// written as JSON text, and its unclosed "<" then drops everything after it, leaving `[1,"`.
TEST(HtmlToText, StripsTagsThenDecodesFourEntities) {
  // A parameter value that is not an object, like [1], has no members, so `from`, the first one
  // read, is reported missing.
  run_cases({
      {"htmlToText", R"({"from":"h","into":"t"})", R"({"h":"<p>1 &lt; 2 &amp;amp; 3</p>"})",
       R"({"t":"1 < 2 &amp; 3"})"},
      {"htmlToText", R"({"from":"h","into":"t"})", R"({"h":"&quot;a&quot; &gt; &nbsp;<br/>"})",
       R"({"t":"\"a\" > &nbsp;"})"},
      // Entities decode after stripping, so an encoded tag survives as text.
      {"htmlToText", R"({"from":"h","into":"t"})", R"({"h":"&lt;b&gt;x"})", R"({"t":"<b>x"})"},
      {"htmlToText", R"({"from":"h","into":"t"})", R"({})", R"({"t":""})"},
      {"htmlToText", R"({"from":"h","into":"t"})", R"({"h":[1,"<"]})", R"({"t":"[1,\""})"},
      {"htmlToText", R"({"from":"h"})", R"({})", "error: component htmlToText: missing required param `into`"},
      {"htmlToText", R"([1])", R"({})", "error: component htmlToText: missing required param `from`"},
  });
}

TEST(TextCleaner, FlagsApplyInFixedOrder) {
  run_cases({
      {"textCleaner",
       R"({"from":"x","into":"y","trim":true,"collapseWhitespace":true,"stripHtml":true,"lowercase":true})",
       R"({"x":"  <b>Hello</b>\n\n  WORLD  "})", R"({"y":"hello world"})"},
      {"textCleaner", R"({"from":"x","into":"y"})", R"({"x":"  A  B  "})", R"({"y":"  A  B  "})"},
      {"textCleaner", R"({"from":"x","into":"y","trim":true})", "{\"x\":\"\\u3000 A  B\\u00a0\"}",
       R"({"y":"A  B"})"},
      {"textCleaner", R"({"from":"x","into":"y","collapseWhitespace":true})",
       "{\"x\":\" a\\t\\u2003b \"}", R"({"y":"a b"})"},
      {"textCleaner", R"({"from":"x","into":"y","lowercase":true})", R"({"x":"ΣΑΣ İ"})",
       "{\"y\":\"σας i\xcc\x87\"}"},
      {"textCleaner", R"({"from":"x","into":"y","lowercase":null})", R"({"x":"AB"})", R"({"y":"AB"})"},
      {"textCleaner", R"({"from":"x","into":"y","lowercase":"yes"})", R"({})",
       "error: component textCleaner: param `lowercase` is invalid: expected a boolean"},
      {"textCleaner", R"({"from":"x","into":"y","trim":1,"stripHtml":"no"})", R"({})",
       "error: component textCleaner: param `stripHtml` is invalid: expected a boolean"},
      {"textCleaner", R"({"from":null,"into":"y"})", R"({})",
       "error: component textCleaner: missing required param `from`"},
  });
}

// maxChars counts characters, not bytes, and includes the ellipsis. When the ellipsis is shorter
// than maxChars, maxChars minus its length are kept and it is appended, so 5 with "..." gives
// "ab...". Otherwise the text is cut to maxChars with no ellipsis, so 1 gives "a" and 3 with "..."
// gives "abc". A number is written as text first: 12345 with 4 gives "123…".
TEST(Truncator, CountsCharactersNotBytes) {
  run_cases({
      {"truncator", R"({"from":"a","into":"b","maxChars":5})", R"({"a":"abcdefgh"})", R"({"b":"abcd…"})"},
      {"truncator", R"({"from":"a","into":"b","maxChars":1})", R"({"a":"abcdefgh"})", R"({"b":"a"})"},
      {"truncator", R"({"from":"a","into":"b","maxChars":0})", R"({"a":"abcdefgh"})", R"({"b":""})"},
      {"truncator", R"({"from":"a","into":"b","maxChars":5,"ellipsis":""})", R"({"a":"abcdefgh"})",
       R"({"b":"abcde"})"},
      {"truncator", R"({"from":"a","into":"b","maxChars":5,"ellipsis":"..."})", R"({"a":"abcdefgh"})",
       R"({"b":"ab..."})"},
      {"truncator", R"({"from":"a","into":"b","maxChars":3,"ellipsis":"..."})", R"({"a":"abcdefgh"})",
       R"({"b":"abc"})"},
      {"truncator", R"({"from":"a","into":"b","maxChars":5})", R"({"a":"ééééé"})", R"({"b":"ééééé"})"},
      {"truncator", R"({"from":"a","into":"b","maxChars":4})", R"({"a":"日本語テキスト"})", R"({"b":"日本語…"})"},
      {"truncator", R"({"from":"a","into":"b","maxChars":4})", R"({"a":12345})", R"({"b":"123…"})"},
      {"truncator", R"({"from":"a","into":"b"})", R"({})",
       "error: component truncator: missing required param `maxChars`"},
      {"truncator", R"({"from":"a","into":"b","maxChars":-1})", R"({})",
       "error: component truncator: param `maxChars` is invalid: expected a non-negative integer"},
      {"truncator", R"({"from":"a","into":"b","maxChars":2.0})", R"({})",
       "error: component truncator: param `maxChars` is invalid: expected a non-negative integer"},
      {"truncator", R"({"from":"a","into":"b","maxChars":2,"ellipsis":5})", R"({})",
       "error: component truncator: param `ellipsis` is invalid: expected a string"},
  });
}

// Concat, the default, appends the listed channels in order, skips absent and non-array ones, and
// repeats a channel listed twice. Interleave takes one item from each list in turn, then the rest
// of the longer one. Union keeps the first of items whose texts match, so 1 and "1" count once.
TEST(ListJoiner, Modes) {
  run_cases({
      {"listJoiner", R"({"into":"o","fromChannels":["a","b"]})", R"({"a":[1,2],"b":[2,"x"]})",
       R"({"o":[1,2,2,"x"]})"},
      {"listJoiner", R"({"into":"o","mode":"interleave","fromChannels":["a","b"]})",
       R"({"a":[1,2,3],"b":["a"]})", R"({"o":[1,"a",2,3]})"},
      {"listJoiner", R"({"into":"o","mode":"union","fromChannels":["a"]})", R"({"a":[1,"1",2]})",
       R"({"o":[1,2]})"},
      {"listJoiner", R"({"into":"o","mode":"concat","fromChannels":["a","s","gone","a"]})",
       R"({"a":[{"k":1}],"s":"str"})", R"({"o":[{"k":1},{"k":1}]})"},
      {"listJoiner", R"({"into":"o","fromChannels":[]})", R"({})", R"({"o":[]})"},
      {"listJoiner", R"({"into":"o","mode":"zip","fromChannels":["a"]})", R"({})",
       R"(error: component listJoiner: param `mode` is invalid: expected "concat", "union" or "interleave", got "zip")"},
      // The mode is checked before the channel list is read.
      {"listJoiner", R"({"into":"o","mode":"Union"})", R"({})",
       R"(error: component listJoiner: param `mode` is invalid: expected "concat", "union" or "interleave", got "Union")"},
      {"listJoiner", R"({"into":"o"})", R"({})", "error: component listJoiner: missing required param `fromChannels`"},
      {"listJoiner", R"({"into":"o","fromChannels":"a"})", R"({})",
       "error: component listJoiner: param `fromChannels` is invalid: expected an array of strings"},
  });
}

}  // namespace
}  // namespace keldrun::components
