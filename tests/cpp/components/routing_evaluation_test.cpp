/*
 * Exercises the router, conditionalRouter, evaluator, councilAnonymize and councilAggregate
 * components through run_cases. Each case pairs a component name, params JSON and channels JSON
 * with the exact output or error line expected. Router cases pin first-match rule order, substring
 * and equality tests and the default route. conditionalRouter cases pin dotted field paths and
 * each comparison operator. Evaluator cases pin the exact, overlap and token-F1 scores and the
 * pass flag, and council cases pin the seeded shuffle, the labels and a Borda tally of reviews.
 */
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "component_test_support.h"
#include "components/routing_evaluation.h"

namespace keldrun::components {
namespace {

using testing::run_cases;

TEST(Router, FirstMatchingRuleWins) {
  // "exact" has contains null, which acts as if absent, so it matches on equals alone. "second"
  // repeats greet's test and is never reached.
  const std::string_view params =
      R"({"from":"t","into":"r","defaultRoute":"other","rules":[{"route":"greet","contains":"hello"},{"route":"both","equals":"a","contains":"b"},{"route":"never"},{"route":"exact","equals":"a","contains":null},{"route":"five","equals":"5"},{"route":"second","contains":"hello"}]})";
  // "Hello" fails because contains is case-sensitive. The number 5 matches equals "5", and an
  // absent channel falls through to the default route.
  run_cases({
      {"router", params, R"({"t":"say hello"})", R"({"r":"greet"})"},
      {"router", params, R"({})", R"({"r":"other"})"},
      // Both conditions must hold, so this rule never matches "a"; a rule with no condition
      // never matches at all.
      {"router", params, R"({"t":"a"})", R"({"r":"exact"})"},
      {"router", params, R"({"t":"Hello"})", R"({"r":"other"})"},
      {"router", params, R"({"t":5})", R"({"r":"five"})"},
      {"router", params, R"({"t":{"reasoning":"hm. final: say hello"}})", R"({"r":"greet"})"},
  });
}

TEST(Router, ContainsMatchesSubstringsExactly) {
  // A needle of many "a"s then "b" against a long run of "a"s is what makes a naive search
  // quadratic; the answers must stay those of a plain substring test.
  const std::string needle = std::string(3000, 'a') + "b";
  // The long rule comes before the empty one, so "empty" wins only when the long needle is absent.
  const std::string params = R"({"from":"t","into":"r","defaultRoute":"none","rules":[{"route":"long","contains":")" +
                             needle + R"("},{"route":"empty","contains":""}]})";
  const std::string run_of_a(10000, 'a');
  run_cases({
      {"router", params, R"({"t":")" + run_of_a + R"("})", R"({"r":"empty"})"},
      {"router", params, R"({"t":")" + run_of_a + R"(b"})", R"({"r":"long"})"},
      {"router", params, R"({"t":"b)" + run_of_a + R"("})", R"({"r":"empty"})"},
      // The empty needle is in every text, the empty text of an absent channel included.
      {"router", params, R"({})", R"({"r":"empty"})"},
  });
}

TEST(Router, RuleErrors) {
  // Builds the full error line for an invalid rules param from its reason.
  auto err = [](std::string_view reason) {
    return "error: component router: param `rules` is invalid: " + std::string(reason);
  };
  const std::string base = R"({"from":"t","into":"r","defaultRoute":"d","rules":)";
  // An object and null are both rejected as non-arrays, and rule indices in messages are
  // zero-based. With rules set to 5, the missing defaultRoute is reported, so defaultRoute is read
  // before rules is validated.
  run_cases({
      {"router", base + "{}}", "{}", err("expected an array of rules")},
      {"router", base + "null}", "{}", err("expected an array of rules")},
      {"router", base + R"([{"equals":"x"}]})", "{}", err("rule 0 is missing a string `route`")},
      {"router", base + R"([{"route":"a"},"x"]})", "{}", err("rule 1 is missing a string `route`")},
      {"router", base + R"([{"route":"a","equals":5}]})", "{}", err("rule 0 `equals` must be a string")},
      {"router", base + R"([{"route":"a","equals":"x","contains":[]}]})", "{}",
       err("rule 0 `contains` must be a string")},
      {"router", R"({"from":"t","into":"r","defaultRoute":"d"})", "{}",
       "error: component router: missing required param `rules`"},
      {"router", R"({"from":"t","into":"r","rules":5})", "{}",
       "error: component router: missing required param `defaultRoute`"},
  });
}

TEST(ConditionalRouter, OperatorsOverPathsIntoTheChannels) {
  // Builds a single-branch router that yields "yes" on a match and "no" otherwise.
  auto params = [](std::string_view when) {
    return R"({"into":"r","defaultRoute":"no","branches":[{"route":"yes","when":)" +
           std::string(when) + "}]}";
  };
  // gte compares numbers: 18.0 passes as equal to 18, while the string "21" and a missing path
  // fail.
  const std::string adult = params(R"({"field":"user.age","op":"gte","value":18})");
  // exists is true even for a null value, and absent is false for it.
  const std::string exists = params(R"({"field":"flag","op":"exists"})");
  const std::string absent = params(R"({"field":"user.name","op":"absent"})");
  // As tested, value 1 matches the string "1" but not 1.0.
  const std::string equals = params(R"({"field":"n","op":"equals","value":1})");
  // notEquals holds when the field is missing.
  const std::string not_equals = params(R"({"field":"a.b","op":"notEquals","value":"x"})");
  // contains is a case-sensitive substring test, and an array holding "hello" also matches.
  const std::string contains = params(R"({"field":"t","op":"contains","value":"ell"})");
  // The empty value matches an empty string but not a missing field.
  const std::string contains_empty = params(R"({"field":"t","op":"contains","value":""})");
  const std::string contains_long =
      params(R"({"field":"t","op":"contains","value":")" + std::string(3000, 'a') + R"(b"})");
  const std::string lt = params(R"({"field":"x","op":"lt","value":3})");
  // A string comparison value makes gt false for the number 5.
  const std::string gt_text = params(R"({"field":"x","op":"gt","value":"1"})");
  // "a..b" splits into a, "" and b, so an empty key is a real step in the path.
  const std::string empty_segment = params(R"({"field":"a..b","op":"equals","value":"v"})");
  run_cases({
      {"conditionalRouter", adult, R"({"user":{"age":21}})", R"({"r":"yes"})"},
      {"conditionalRouter", adult, R"({"user":{"age":18.0}})", R"({"r":"yes"})"},
      {"conditionalRouter", adult, R"({"user":{"age":"21"}})", R"({"r":"no"})"},
      {"conditionalRouter", adult, R"({"user":{"age":17}})", R"({"r":"no"})"},
      {"conditionalRouter", adult, R"({})", R"({"r":"no"})"},
      {"conditionalRouter", exists, R"({"flag":null})", R"({"r":"yes"})"},
      {"conditionalRouter", exists, R"({})", R"({"r":"no"})"},
      {"conditionalRouter", absent, R"({"user":{"age":1}})", R"({"r":"yes"})"},
      {"conditionalRouter", absent, R"({"user":{"name":null}})", R"({"r":"no"})"},
      {"conditionalRouter", equals, R"({"n":"1"})", R"({"r":"yes"})"},
      {"conditionalRouter", equals, R"({"n":1.0})", R"({"r":"no"})"},
      {"conditionalRouter", not_equals, R"({})", R"({"r":"yes"})"},
      {"conditionalRouter", not_equals, R"({"a":{"b":"x"}})", R"({"r":"no"})"},
      {"conditionalRouter", not_equals, R"({"a":{"b":"y"}})", R"({"r":"yes"})"},
      {"conditionalRouter", contains, R"({"t":"hello"})", R"({"r":"yes"})"},
      {"conditionalRouter", contains, R"({"t":["hello"]})", R"({"r":"yes"})"},
      {"conditionalRouter", contains, R"({"t":"help"})", R"({"r":"no"})"},
      {"conditionalRouter", contains, R"({"t":"HELLO"})", R"({"r":"no"})"},
      {"conditionalRouter", contains_empty, R"({"t":""})", R"({"r":"yes"})"},
      {"conditionalRouter", contains_empty, R"({})", R"({"r":"no"})"},
      {"conditionalRouter", contains_long, R"({"t":")" + std::string(10000, 'a') + R"("})", R"({"r":"no"})"},
      {"conditionalRouter", contains_long, R"({"t":")" + std::string(10000, 'a') + R"(b"})", R"({"r":"yes"})"},
      {"conditionalRouter", lt, R"({"x":2.5})", R"({"r":"yes"})"},
      {"conditionalRouter", lt, R"({"x":-4})", R"({"r":"yes"})"},
      {"conditionalRouter", lt, R"({"x":3})", R"({"r":"no"})"},
      {"conditionalRouter", gt_text, R"({"x":5})", R"({"r":"no"})"},
      {"conditionalRouter", empty_segment, R"({"a":{"":{"b":"v"}}})", R"({"r":"yes"})"},
  });
}

TEST(ConditionalRouter, FirstMatchingBranchWins) {
  // "a" is present, so absent fails. Both later branches match, and the earlier "two" wins. Empty
  // branches go straight to the default route.
  run_cases({
      {"conditionalRouter",
       R"({"into":"r","defaultRoute":"d","branches":[{"route":"one","when":{"field":"a","op":"absent"}},{"route":"two","when":{"field":"b","op":"exists"}},{"route":"three","when":{"field":"b","op":"exists"}}]})",
       R"({"a":1,"b":2})", R"({"r":"two"})"},
      {"conditionalRouter", R"({"into":"r","defaultRoute":"d","branches":[]})", R"({"a":1})", R"({"r":"d"})"},
  });
}

TEST(ConditionalRouter, BranchErrors) {
  auto err = [](std::string_view reason) {
    return "error: component conditionalRouter: param `branches` is invalid: " + std::string(reason);
  };
  const std::string base = R"({"into":"r","defaultRoute":"d","branches":)";
  // Messages use zero-based branch indices. route is checked before when, a non-object when
  // reports a missing field, and op names are case-sensitive, so "GT" is unknown.
  run_cases({
      {"conditionalRouter", base + R"({"when":{}}})", "{}", err("expected an array of { when, route }")},
      {"conditionalRouter", base + R"(null})", "{}", err("expected an array of { when, route }")},
      {"conditionalRouter", base + R"([{"when":{"field":"a","op":"exists"}}]})", "{}",
       err("branch 0 is missing a string `route`")},
      {"conditionalRouter", base + R"([{"route":"x"}]})", "{}", err("branch 0 is missing a `when` predicate")},
      {"conditionalRouter", base + R"([{"route":"x","when":3}]})", "{}",
       err("branch 0 `when` is missing a string `field`")},
      {"conditionalRouter", base + R"([{"route":"x","when":{"field":"a","op":"exists"}},{"route":"y","when":{"field":"a"}}]})",
       "{}", err("branch 1 `when` is missing a string `op`")},
      {"conditionalRouter", base + R"([{"route":"x","when":{"field":"a","op":"matches"}}]})", "{}",
       err("branch 0 `when` has unknown op `matches`")},
      {"conditionalRouter", base + R"([{"route":"x","when":{"field":"a","op":"GT"}}]})", "{}",
       err("branch 0 `when` has unknown op `GT`")},
      {"conditionalRouter", R"({"into":"r","defaultRoute":"d"})", "{}",
       "error: component conditionalRouter: missing required param `branches`"},
  });
}

TEST(Evaluator, Metrics) {
  auto params = [](std::string_view extra) {
    return R"({"expectedFrom":"e","actualFrom":"a","into":"s")" + std::string(extra) + "}";
  };
  // exact trims surrounding spaces but keeps case. Two absent channels compare as equal and score
  // 1.
  const std::string exact = params(R"(,"metric":"exact")");
  // overlap is shared distinct lower-cased tokens over their union: {b} of {a,b,c} gives 1/3, and
  // {b} of {a,b} gives 1/2. No tokens on either side scores 1, and one empty side scores 0.
  const std::string overlap = params(R"(,"metric":"overlap")");
  // Without a metric, tokenF1 applies. "the cat sat" against "The cat!" shares 2 tokens, giving
  // precision 1 and recall 2/3, so F1 is 0.8. "a a a" against "a a b" matches 2, so P = R = 2/3.
  const std::string f1 = params("");
  run_cases({
      {"evaluator", exact, R"({"e":"Paris","a":" Paris "})", R"({"s":1.0})"},
      {"evaluator", exact, R"({"e":"Paris","a":"paris"})", R"({"s":0.0})"},
      {"evaluator", exact, R"({})", R"({"s":1.0})"},
      {"evaluator", overlap, R"({"e":"a b","a":"b c"})", R"({"s":0.3333333333333333})"},
      {"evaluator", overlap, R"({"e":"A a b","a":"b B"})", R"({"s":0.5})"},
      {"evaluator", overlap, R"({"e":"!!","a":"?"})", R"({"s":1.0})"},
      {"evaluator", overlap, R"({"e":"x","a":""})", R"({"s":0.0})"},
      {"evaluator", f1, R"({"e":"the cat sat","a":"The cat!"})", R"({"s":0.8})"},
      {"evaluator", f1, R"({"e":"","a":""})", R"({"s":1.0})"},
      {"evaluator", f1, R"({"e":"","a":"x"})", R"({"s":0.0})"},
      {"evaluator", f1, R"({"e":"x","a":"..."})", R"({"s":0.0})"},
      {"evaluator", f1, R"({"e":"x","a":"y"})", R"({"s":0.0})"},
      // Each actual token consumes one expected token.
      {"evaluator", f1, R"({"e":"a a b","a":"a a a"})", R"({"s":0.6666666666666666})"},
  });
}

TEST(Evaluator, PassFlagAndParameterErrors) {
  // passInto gets true when the score reaches the threshold. The default lets 0.5 pass, 0.51
  // rejects it, and -1 passes 0. threshold and passInto are both read before metric is checked.
  run_cases({
      {"evaluator", R"({"expectedFrom":"e","actualFrom":"a","into":"s","metric":"overlap","passInto":"ok"})",
       R"({"e":"a b","a":"a"})", R"({"ok":true,"s":0.5})"},
      {"evaluator", R"({"expectedFrom":"e","actualFrom":"a","into":"s","metric":"overlap","passInto":"ok","threshold":0.51})",
       R"({"e":"a b","a":"a"})", R"({"ok":false,"s":0.5})"},
      {"evaluator", R"({"expectedFrom":"e","actualFrom":"a","into":"s","passInto":"ok","threshold":-1})",
       R"({"e":"a","a":"b"})", R"({"ok":true,"s":0.0})"},
      {"evaluator", R"({"expectedFrom":"e","actualFrom":"a","into":"s","metric":"bleu"})", "{}",
       "error: component evaluator: param `metric` is invalid: expected \"tokenF1\", \"overlap\" or "
       "\"exact\", got \"bleu\""},
      // The metric is checked only after threshold has been read.
      {"evaluator", R"({"expectedFrom":"e","actualFrom":"a","into":"s","metric":"bleu","threshold":"x"})", "{}",
       "error: component evaluator: param `threshold` is invalid: expected a number"},
      {"evaluator", R"({"expectedFrom":"e","actualFrom":"a","into":"s","metric":"bleu","passInto":3})", "{}",
       "error: component evaluator: param `passInto` is invalid: expected a string"},
      {"evaluator", R"({"actualFrom":"a","into":"s"})", "{}",
       "error: component evaluator: missing required param `expectedFrom`"},
  });
}

// A string channel becomes the content as is. An object gives its string content, else its string
// output, and anything else gives "". Labels A, B and C follow the shuffled order, and entry
// indices in errors are zero-based.
TEST(CouncilAnonymize, ShufflesBySeedAndLabels) {
  // FNV-1a of "council:<name>" orders alice, carol, bob; of "other:<name>" carol, bob, alice.
  run_cases({
      {"councilAnonymize", R"({"into":"c","fromChannels":["alice","bob","carol"]})",
       R"({"alice":"hi","bob":{"output":"x"},"carol":42})",
       R"({"c":[{"content":"hi","label":"A","memberId":"alice"},{"content":"","label":"B","memberId":"carol"},)"
       R"({"content":"x","label":"C","memberId":"bob"}]})"},
      {"councilAnonymize", R"({"into":"c","seed":"other","fromChannels":["alice","bob","carol"]})",
       R"({"alice":{"content":"c","output":"o"},"bob":{"content":5,"output":"o"}})",
       R"({"c":[{"content":"","label":"A","memberId":"carol"},{"content":"o","label":"B","memberId":"bob"},)"
       R"({"content":"c","label":"C","memberId":"alice"}]})"},
      {"councilAnonymize", R"({"into":"c","fromChannels":[]})", "{}", R"({"c":[]})"},
      {"councilAnonymize", R"({"into":"c","seed":1,"fromChannels":[]})", "{}",
       "error: component councilAnonymize: param `seed` is invalid: expected a string"},
      {"councilAnonymize", R"({"into":"c","fromChannels":["a",2]})", "{}",
       "error: component councilAnonymize: param `fromChannels` is invalid: entry 1 is not a string"},
  });
}

TEST(CouncilAnonymize, LabelsBeyondTheAlphabet) {
  std::string names;
  // Names m00 to m27 are zero-padded to two digits.
  for (int i = 0; i < 28; ++i) {
    names += (i ? ",\"m" : "\"m") + std::string(i < 10 ? "0" : "") + std::to_string(i) + "\"";
  }
  // No channels exist, so every content is empty.
  std::string out = testing::run("councilAnonymize", R"({"into":"c","fromChannels":[)" + names + "]}", "{}");
  // Seats 25, 26 and 27 of the "council" shuffle are m20, m23 and m22.
  EXPECT_NE(out.find(R"({"content":"","label":"Z","memberId":"m20"},)"
                     R"({"content":"","label":"M26","memberId":"m23"},)"
                     R"({"content":"","label":"M27","memberId":"m22"}]})"),
            std::string::npos)
      << out;
  // rfind at position 0 is a prefix test: m14 takes the first seat. Seats past Z are labelled "M"
  // plus their zero-based seat number.
  EXPECT_EQ(out.rfind(R"({"c":[{"content":"","label":"A","memberId":"m14"},)", 0), 0u) << out;
}

TEST(CouncilAnonymize, Fnv1aReferenceValues) {
  // Fixed reference hashes guard the shuffle order that the anonymize tests depend on.
  EXPECT_EQ(fnv1a_32(""), 0x811c9dc5u);
  EXPECT_EQ(fnv1a_32("a"), 0xe40c292cu);
}

TEST(CouncilAggregate, BordaCountOverReviews) {
  const std::string_view params = R"({"into":"rank","fieldFrom":"entries","reviewsFrom":["r1","r2"]})";
  const std::string_view abc = R"([{"label":"A"},{"label":"B"},{"label":"C"}])";
  auto channels = [&](std::string_view r1, std::string_view r2) {
    return R"({"entries":)" + std::string(abc) + R"(,"r1":)" + std::string(r1) + R"(,"r2":)" +
           std::string(r2) + "}";
  };
  // In the third case the object's output "b" gives B 2 points, the number review adds nothing,
  // and A and C tie at 0 in entry order. A non-array entries value yields no labels and an empty
  // rank.
  run_cases({
      // "Response" yields R and "best" yields B: A 1+2, B 2+1, C 0.
      {"councilAggregate", params, channels(R"("B > A")", R"("Response A is best")"),
       R"({"rank":["A","B","C"]})"},
      // Lower case counts after upper-casing; a label is ranked once per review.
      {"councilAggregate", params, channels(R"("c then a, then c again")", R"({"content":"C"})"),
       R"({"rank":["C","A","B"]})"},
      {"councilAggregate", params, channels(R"({"output":"b"})", "7"), R"({"rank":["B","A","C"]})"},
      {"councilAggregate", params, R"({"entries":"none","r1":"A"})", R"({"rank":[]})"},
  });
}

TEST(CouncilAggregate, LabelsComeFromStringLabelMembers) {
  // Labels in first-occurrence order are M26, S and B. "SS B" ranks S first (2 points) and B
  // second (1), and M26 scores 0. A string reviewsFrom is rejected, and a missing fieldFrom is
  // reported.
  run_cases({
      // Full upper-casing: "ß" becomes "SS", whose run yields S. Multi-letter labels never score;
      // entries without a string label are skipped; a repeated label is tallied once.
      {"councilAggregate", R"({"into":"rank","fieldFrom":"e","reviewsFrom":["r"]})",
       R"({"e":[{"label":"M26"},{"label":"S"},{"label":7},"A",{"label":"B"},{"label":"S"}],"r":"ß b"})",
       R"({"rank":["S","B","M26"]})"},
      {"councilAggregate", R"({"into":"rank","fieldFrom":"e","reviewsFrom":"r"})", "{}",
       "error: component councilAggregate: param `reviewsFrom` is invalid: expected an array of strings"},
      {"councilAggregate", R"({"into":"rank","reviewsFrom":[]})", "{}",
       "error: component councilAggregate: missing required param `fieldFrom`"},
  });
}

}  // namespace
}  // namespace keldrun::components
