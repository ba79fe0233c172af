/*
 * Runs table-driven tests of the prompt and output components through run_cases and testing::run.
 * Each case gives a component name, its JSON params, the input channels as a JSON object, and the
 * expected channel update or error line. The expected updates are compared as text, and their
 * members appear in ascending key order, so member order is part of every expectation. Errors are
 * one line, "error: component <name>: ...", naming the param at fault. The tests cover
 * promptBuilder and its capsule record, chatMessageBuilder, answerBuilder, outputParser,
 * jsonValidator, fieldMapper and fieldExtractor.
 */
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "component_test_support.h"

namespace keldrun::components {
namespace {

using testing::run_cases;

// SHA-256 of "", of "Q: why" and of "why", as lower-case hex.
constexpr std::string_view kHashEmpty =
    "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
constexpr std::string_view kHashPrompt =
    "e8d4c601d004123bc4cf4697a33ff11a662304e05684a3a0fd08b40f9a61ea84";
constexpr std::string_view kHashWhy =
    "2be23c585f15e5fd3279d0663036dd9f6e634f4225ef326fc83fb874dbb81a0f";

// Builds the expected update for a prompt "Q: why" under prompt_key plus a capsule under a
// different capsule_key. The two members are ordered by key to match the sorted output; for
// example, ("p", "cap", b) gives {"cap":b,"p":"Q: why"} because "cap" < "p".
std::string capsule_update(std::string_view prompt_key, std::string_view capsule_key,
                           std::string_view capsule_body) {
  std::string prompt = "\"" + std::string(prompt_key) + "\":\"Q: why\"";
  std::string capsule = "\"" + std::string(capsule_key) + "\":" + std::string(capsule_body);
  return "{" + (capsule_key < prompt_key ? capsule + "," + prompt : prompt + "," + capsule) + "}";
}

TEST(PromptBuilder, RendersTheTemplate) {
  // Case 1: {{ctx}} names no channel and renders as empty text. Case 2: spaces inside the braces
  // are allowed, a non-string value renders as compact JSON, the unclosed "{{b" stays literal, and
  // a null capsule writes no capsule.
  run_cases({
      {"promptBuilder", R"({"template":"Answer {{q}} using {{ctx}}","into":"p"})", R"({"q":"why"})",
       R"({"p":"Answer why using "})"},
      {"promptBuilder", R"({"template":"{{ n }} {{b","into":"p","capsule":null})", R"({"n":[1,{"a":2}]})",
       R"({"p":"[1,{\"a\":2}] {{b"})"},
  });
}

TEST(PromptBuilder, CapsuleRecordsChunksDiscardsAndHashes) {
  // The capsule reads chunks from "chunks", the query from "q", and discarded items from three
  // channels, in this order.
  const std::string params =
      R"({"template":"Q: {{q}}","into":"p","capsule":{"into":"cap","chunksFrom":"chunks","queryFrom":"q","discardedFrom":["d1","d2","d3"]}})";
  // Four chunk shapes: a full object, an object without an id, a bare string, and an object with a
  // numeric id and an explicit null provenance.
  const std::string channels =
      R"({"q":"why","chunks":[{"id":"c1","provenance":[1]},{"text":"t"},"bare",{"id":7,"provenance":null}],"d1":[{"id":"x"}],"d2":"not a list","d3":[1,2]})";
  // Each chunk becomes {id, provenance}. A missing id becomes null and a missing provenance
  // becomes [], while an explicit null provenance and the numeric id 7 are kept. The bare string
  // gives {null, []}. "order" lists the ids in chunk order. "discarded" joins the array channels
  // in param order (d1's object, then d3's 1 and 2) and skips d2, which is not an array.
  std::string body = R"({"chunks":[{"id":"c1","provenance":[1]},{"id":null,"provenance":[]},)"
                     R"({"id":null,"provenance":[]},{"id":7,"provenance":null}],)"
                     R"("discarded":[{"id":"x"},1,2],"order":["c1",null,null,7],"queryHash":")" +
                     std::string(kHashWhy) + R"(","renderedHash":")" + std::string(kHashPrompt) +
                     "\"}";
  EXPECT_EQ(testing::run("promptBuilder", params, channels), capsule_update("p", "cap", body));

  // No query channel hashes the empty text; no discardedFrom gives an empty list; chunks that
  // are not an array give empty lists.
  std::string bare = R"({"template":"Q: {{q}}","into":"p","capsule":{"into":"cap","chunksFrom":"c","queryFrom":"query"}})";
  std::string bare_body = R"({"chunks":[],"discarded":[],"order":[],"queryHash":")" +
                          std::string(kHashEmpty) + R"(","renderedHash":")" +
                          std::string(kHashPrompt) + "\"}";
  // Here "c" holds an object rather than an array, and the "query" channel is absent, so the
  // capsule's lists are empty and the query hash is of "".
  EXPECT_EQ(testing::run("promptBuilder", bare, R"({"q":"why","c":{"id":"1"}})"),
            capsule_update("p", "cap", bare_body));

  // Under the same key the capsule is what is written.
  std::string same = R"({"template":"Q: {{q}}","into":"p","capsule":{"into":"p","chunksFrom":"c","queryFrom":"query"}})";
  // The capsule replaces the rendered prompt, yet its renderedHash is still the hash of "Q: why",
  // so the hash is taken before the write.
  EXPECT_EQ(testing::run("promptBuilder", same, R"({"q":"why"})"), "{\"p\":" + bare_body + "}");
}

TEST(PromptBuilder, CapsuleErrorsNameTheMember) {
  // A capsule that is a string, an array or an empty object reports its own missing `into`; member
  // errors carry no capsule prefix.
  const char* missing_into = "error: component promptBuilder: missing required param `into`";
  // The cases show the checks run into, then chunksFrom, then queryFrom's type, then
  // discardedFrom; entry indices count from 0.
  run_cases({
      {"promptBuilder", R"({"template":"t","into":"p","capsule":"x"})", "{}", missing_into},
      {"promptBuilder", R"({"template":"t","into":"p","capsule":{}})", "{}", missing_into},
      {"promptBuilder", R"({"template":"t","into":"p","capsule":[1]})", "{}", missing_into},
      {"promptBuilder", R"({"template":"t","into":"p","capsule":{"into":"c","queryFrom":"q"}})", "{}",
       "error: component promptBuilder: missing required param `chunksFrom`"},
      {"promptBuilder", R"({"template":"t","into":"p","capsule":{"into":"c","chunksFrom":"k","queryFrom":3}})",
       "{}", "error: component promptBuilder: param `queryFrom` is invalid: expected a string"},
      {"promptBuilder",
       R"({"template":"t","into":"p","capsule":{"into":"c","chunksFrom":"k","queryFrom":"q","discardedFrom":["a",1]}})",
       "{}", "error: component promptBuilder: param `discardedFrom` is invalid: entry 1 is not a string"},
      {"promptBuilder",
       R"({"template":"t","into":"p","capsule":{"into":"c","chunksFrom":"k","queryFrom":"q","discardedFrom":"a"}})",
       "{}", "error: component promptBuilder: param `discardedFrom` is invalid: expected an array of strings"},
  });
}

TEST(PromptBuilder, NullDiscardedFromMeansNone) {
  // build_error returns "built" when the params are accepted, so a null discardedFrom is treated
  // like an absent one rather than as a wrong type.
  EXPECT_EQ(testing::build_error(
                "promptBuilder",
                R"({"template":"t","into":"p","capsule":{"into":"c","chunksFrom":"k","queryFrom":"q","discardedFrom":null}})"),
            "built");
}

TEST(ChatMessageBuilder, BuildsMessagesInOrder) {
  // The systemFrom text comes first. {{name}} is filled from the channels. contentFrom on "prev",
  // an object whose reasoning text ends in "final: ok", yields "ok". When both are given, content
  // ("c") wins over contentFrom. A contentFrom naming an absent channel gives "" rather than an
  // error.
  run_cases({
      {"chatMessageBuilder",
       R"({"into":"m","systemFrom":"sys","messages":[{"role":"user","content":"Hi {{name}}"},{"role":"assistant","contentFrom":"prev"},{"role":"user","content":"c","contentFrom":"prev"},{"role":"system","contentFrom":"none"}]})",
       R"({"sys":"Be brief","name":"Ada","prev":{"reasoning":"x final: ok"}})",
       R"({"m":[{"content":"Be brief","role":"system"},{"content":"Hi Ada","role":"user"},)"
       R"({"content":"ok","role":"assistant"},{"content":"c","role":"user"},{"content":"","role":"system"}]})"},
      // An empty or absent system channel adds no system message.
      {"chatMessageBuilder", R"({"into":"m","systemFrom":"sys","messages":[{"role":"user","content":"x"}]})",
       R"({"sys":""})", R"({"m":[{"content":"x","role":"user"}]})"},
      {"chatMessageBuilder", R"({"into":"m","systemFrom":"sys","messages":[]})", R"({})", R"({"m":[]})"},
      // A content of another type counts as absent when contentFrom is there.
      {"chatMessageBuilder", R"({"into":"m","messages":[{"role":"user","content":5,"contentFrom":"a"}]})",
       R"({"a":"from a"})", R"({"m":[{"content":"from a","role":"user"}]})"},
  });
}

TEST(ChatMessageBuilder, MessageErrors) {
  // Builds the shared prefix of every `messages` error, so each case states only its reason.
  auto err = [](std::string_view reason) {
    return "error: component chatMessageBuilder: param `messages` is invalid: " + std::string(reason);
  };
  const std::string shape = err("expected an array of { role, content|contentFrom }");
  const std::string unknown_role = err("message 0 has unknown role `tool`");
  const std::string needs = err("message 0 needs `content` or `contentFrom`");
  const std::string no_role = err("message 1 is missing a string `role`");
  // Null and an object both get the shape error. Roles are matched case-sensitively, so "User" is
  // unknown. A non-string content with no contentFrom needs one of the two. The bad element 3 sits
  // at index 1. The last case shows systemFrom is checked before messages, which is also invalid
  // there.
  run_cases({
      {"chatMessageBuilder", R"({"into":"m"})", "{}",
       "error: component chatMessageBuilder: missing required param `messages`"},
      {"chatMessageBuilder", R"({"into":"m","messages":null})", "{}", shape},
      {"chatMessageBuilder", R"({"into":"m","messages":{}})", "{}", shape},
      {"chatMessageBuilder", R"({"into":"m","messages":[{"role":"tool","content":"x"}]})", "{}", unknown_role},
      {"chatMessageBuilder", R"({"into":"m","messages":[{"role":"user","content":5}]})", "{}", needs},
      {"chatMessageBuilder", R"({"into":"m","messages":[{"role":"user","content":"a"},3]})", "{}", no_role},
      {"chatMessageBuilder", R"({"into":"m","messages":[{"role":"User","content":"a"}]})", "{}",
       err("message 0 has unknown role `User`")},
      {"chatMessageBuilder", R"({"into":"m","systemFrom":1,"messages":5})", "{}",
       "error: component chatMessageBuilder: param `systemFrom` is invalid: expected a string"},
  });
}

TEST(AnswerBuilder, AppendsNumberedSources) {
  const std::string_view params = R"({"from":"a","into":"out","contextFrom":"ctx"})";
  // Sources follow a blank line and are numbered from 1, as "id: content" when the id is a string
  // and the element itself when it is a bare string. An empty or non-array context leaves the
  // answer unchanged.
  run_cases({
      {"answerBuilder", params, R"({"a":"42","ctx":[{"id":"d1","content":"x"},"y"]})",
       R"({"out":"42\n\nSources:\n[1] d1: x\n[2] y"})"},
      {"answerBuilder", params, R"({"a":"42","ctx":[]})", R"({"out":"42"})"},
      {"answerBuilder", params, R"({"a":"42","ctx":"not a list"})", R"({"out":"42"})"},
      // A non-string id is no id; a content member of any type is rendered as text; without a
      // content member the whole element is.
      {"answerBuilder", params, R"({"a":"42","ctx":[{"id":5,"content":"x"},{"id":"d2","content":null},{"id":"d3","n":1}]})",
       R"({"out":"42\n\nSources:\n[1] x\n[2] d2: \n[3] d3: {\"id\":\"d3\",\"n\":1}"})"},
      {"answerBuilder", R"({"from":"a","into":"out"})", R"({"a":"42","ctx":[{"id":"d1","content":"x"}]})",
       R"({"out":"42"})"},
      {"answerBuilder", R"({"from":"a","into":"out","contextFrom":"ctx","template":"{{answer}} ({{citations}}) {{from}}{{a}}"})",
       R"({"a":"42","ctx":[{"id":"d1","content":"x"}]})", R"({"out":"42 ([1] d1: x) "})"},
      {"answerBuilder", R"({"from":"a","into":"out","template":7})", "{}",
       "error: component answerBuilder: param `template` is invalid: expected a string"},
  });
}

TEST(OutputParser, FirstBracketedJson) {
  const std::string_view params = R"({"from":"t","into":"v"})";
  // The parse starts at the first '{' or '['. A '}' inside a string does not close the value, and
  // neither does an escaped quote. A stray ']' before the opener is skipped. Only the first
  // complete value is taken, and text after it is ignored.
  run_cases({
      {"outputParser", params, R"({"t":"Result: {\"a\": [1, 2], \"b\": \"}\"} trailing"})",
       R"({"v":{"a":[1,2],"b":"}"}})"},
      {"outputParser", params, R"({"t":"x ] [1, 2]"})", R"({"v":[1,2]})"},
      {"outputParser", params, R"({"t":"{oops}"})", R"({"v":null})"},
      {"outputParser", params, R"({"t":"no json"})", R"({"v":null})"},
      {"outputParser", params, R"({})", R"({"v":null})"},
      {"outputParser", params, R"({"t":"[{\"a\":1}]"})", R"({"v":[{"a":1}]})"},
      {"outputParser", params, R"({"t":"{\"a\":\"x\\\"}\"} z"})", R"({"v":{"a":"x\"}"}})"},
      {"outputParser", params, R"({"t":"{\"a\":{\"b\":1}} {\"c\":2}"})", R"({"v":{"a":{"b":1}}})"},
      {"outputParser", params, R"({"t":"{\"a\":1"})", R"({"v":null})"},
      // Only the first opening bracket is tried.
      {"outputParser", params, R"({"t":"[oops] {\"a\":1}"})", R"({"v":null})"},
      // A channel holding JSON reads as its compact text, which parses back.
      {"outputParser", params, R"({"t":{"k":[1]}})", R"({"v":{"k":[1]}})"},
      {"outputParser", params, R"({"t":null})", R"({"v":null})"},
  });
}

TEST(JsonValidator, ReportsTypeAndKeyFindings) {
  const std::string_view keys = R"({"from":"x","okInto":"ok","errorsInto":"errs","requiredKeys":["a","b"]})";
  // The number 5 reports type `number`, so `integer` never matches a number value in these cases.
  // A key present with a null value ("a") counts as present.
  run_cases({
      {"jsonValidator", R"({"from":"x","okInto":"ok","errorsInto":"errs","expectType":"integer"})",
       R"({"x":5})", R"({"errs":["expected type `integer` but got `number`"],"ok":false})"},
      {"jsonValidator", keys, R"({"x":{"a":null}})", R"({"errs":["missing required key `b`"],"ok":false})"},
      {"jsonValidator", keys, R"({"x":[1]})", R"({"errs":["expected an object to check required keys"],"ok":false})"},
      {"jsonValidator", keys, R"({"x":{"b":1,"a":2}})", R"({"errs":[],"ok":true})"},
      {"jsonValidator",
       R"({"from":"x","okInto":"ok","errorsInto":"errs","expectType":"object","requiredKeys":["b","a"]})",
       R"({})",
       R"({"errs":["expected type `object` but got `null`","expected an object to check required keys"],"ok":false})"},
      // A string is checked as a string, never parsed.
      {"jsonValidator", R"({"from":"x","okInto":"ok","errorsInto":"errs","expectType":"object"})",
       R"({"x":"{\"a\":1}"})", R"({"errs":["expected type `object` but got `string`"],"ok":false})"},
      {"jsonValidator", R"({"from":"x","okInto":"ok","errorsInto":"errs","expectType":"boolean","requiredKeys":null})",
       R"({"x":false})", R"({"errs":[],"ok":true})"},
      {"jsonValidator", R"({"from":"x","okInto":"ok","errorsInto":"errs","expectType":"array"})",
       R"({"x":[]})", R"({"errs":[],"ok":true})"},
      {"jsonValidator", R"({"from":"x","okInto":"ok","errorsInto":"errs","expectType":"number"})",
       R"({"x":-1.5})", R"({"errs":[],"ok":true})"},
  });
}

TEST(JsonValidator, ParameterErrors) {
  // A string, an array holding a non-string, and an object all give this one message.
  const char* bad_keys =
      "error: component jsonValidator: param `requiredKeys` is invalid: expected an array of strings";
  run_cases({
      {"jsonValidator", R"({"from":"x","okInto":"ok","errorsInto":"e","requiredKeys":"a"})", "{}", bad_keys},
      {"jsonValidator", R"({"from":"x","okInto":"ok","errorsInto":"e","requiredKeys":["a",1]})", "{}", bad_keys},
      {"jsonValidator", R"({"from":"x","okInto":"ok","errorsInto":"e","requiredKeys":{}})", "{}", bad_keys},
      {"jsonValidator", R"({"from":"x","okInto":"ok","errorsInto":"e","expectType":1,"requiredKeys":1})", "{}",
       "error: component jsonValidator: param `expectType` is invalid: expected a string"},
      {"jsonValidator", R"({"from":"x","okInto":"ok"})", "{}",
       "error: component jsonValidator: missing required param `errorsInto`"},
  });
}

TEST(FieldMapper, ResolvesDottedPaths) {
  // Paths split on '.', and each segment is an object key; a path that does not resolve gives null
  // under its output key, not an omitted key.
  run_cases({
      {"fieldMapper", R"({"from":"s","into":"o","mapping":{"name":"user.name","missing":"user.age"}})",
       R"({"s":{"user":{"name":"Ada"}}})", R"({"o":{"missing":null,"name":"Ada"}})"},
      // Arrays are never indexed; a step into a scalar does not resolve; empty segments count.
      {"fieldMapper", R"({"from":"s","into":"o","mapping":{"a":"items.0","b":"n.x","c":"e..f","d":"n"}})",
       R"({"s":{"items":[1],"n":3,"e":{"":{"f":true}}}})", R"({"o":{"a":null,"b":null,"c":true,"d":3}})"},
      {"fieldMapper", R"({"from":"s","into":"o","mapping":{"a":"x"}})", R"({})", R"({"o":{"a":null}})"},
      {"fieldMapper", R"({"from":"s","into":"o","mapping":{}})", R"({"s":{"x":1}})", R"({"o":{}})"},
  });
}

TEST(FieldMapper, ParameterErrors) {
  const char* shape =
      "error: component fieldMapper: param `mapping` is invalid: expected an object of { outKey: "
      "inKeyPath }";
  run_cases({
      {"fieldMapper", R"({"from":"s","into":"o","mapping":{"b":"x.y","a":7}})", "{}",
       "error: component fieldMapper: param `mapping` is invalid: value for `a` must be a string path"},
      {"fieldMapper", R"({"from":"s","into":"o"})", "{}",
       "error: component fieldMapper: missing required param `mapping`"},
      {"fieldMapper", R"({"from":"s","into":"o","mapping":null})", "{}", shape},
      {"fieldMapper", R"({"from":"s","into":"o","mapping":["a"]})", "{}", shape},
  });
}

TEST(FieldExtractor, PicksAValueAndOptionallyTheFinalAnswer) {
  const std::string_view final_only = R"({"from":"t","into":"v","finalOnly":true})";
  // With finalOnly, the result is the text after the last "final:" marker, trimmed; "  42 " gives
  // "42". Without a marker the text is returned unchanged, trailing space included, and the marker
  // is case-sensitive.
  run_cases({
      {"fieldExtractor", final_only, R"({"t":"thought: x\nfinal:  42 "})", R"({"v":"42"})"},
      {"fieldExtractor", final_only, R"({"t":"no marker "})", R"({"v":"no marker "})"},
      {"fieldExtractor", final_only, R"({"t":"final: a final: b"})", R"({"v":"b"})"},
      {"fieldExtractor", final_only, R"({"t":"FINAL: a"})", R"({"v":"FINAL: a"})"},
      {"fieldExtractor", final_only, R"({"t":{"final:":1}})", R"({"v":{"final:":1}})"},
      {"fieldExtractor", R"({"from":"t","into":"v"})", R"({"t":"final: x "})", R"({"v":"final: x "})"},
      {"fieldExtractor", R"({"from":"t","into":"v"})", R"({})", R"({"v":null})"},
      {"fieldExtractor", R"({"from":"t","into":"v","path":"a.b","finalOnly":true})",
       R"({"t":{"a":{"b":"r final:\u3000yes"}}})", R"({"v":"yes"})"},
      {"fieldExtractor", R"({"from":"t","into":"v","path":"a.c"})", R"({"t":{"a":{"b":1}}})", R"({"v":null})"},
      {"fieldExtractor", R"({"from":"t","into":"v","finalOnly":1})", "{}",
       "error: component fieldExtractor: param `finalOnly` is invalid: expected a boolean"},
  });
}

}  // namespace
}  // namespace keldrun::components
