/*
 * Checks the parameter readers that builders use and their error texts, the document record's JSON
 * form, and the registry. The registry builds a component by kind name and wraps it as a graph
 * node handler. Each reader takes the kind name for its message, the whole parameter value and a
 * member name. A parameter value that is not an object reads as having no members.
 */
#include "components/params.h"

#include <gtest/gtest.h>

#include "component_test_support.h"
#include "async/task.h"
#include "components/registry.h"
#include "graph/state.h"

namespace keldrun::components {
namespace {

using testing::parse_or_fail;

// Turns a result into "ok" or its message, so success and each failure compare as one string.
template <class T>
std::string error_of(const Result<T>& r) {
  return r ? std::string("ok") : r.error().message();
}

TEST(ComponentError, DisplayTexts) {
  EXPECT_EQ(ComponentError::unknown_kind("bogus").message(), "unknown component kind: bogus");
  EXPECT_EQ(ComponentError::missing("k", "p").message(), "component k: missing required param `p`");
  EXPECT_EQ(ComponentError::invalid("k", "p", "why").message(), "component k: param `p` is invalid: why");
}

// Required readers treat null like an absent member. The optional ones return an empty optional
// for both and keep an empty string as present.
TEST(Params, ScalarHelpers) {
  const char* missing = "component c: missing required param `p`";
  auto str = [](const char* params) { return error_of(require_string("c", parse_or_fail(params), "p")); };
  EXPECT_EQ(str(R"({"p":"x"})"), "ok");
  EXPECT_EQ(str(R"({})"), missing);
  EXPECT_EQ(str(R"({"p":null})"), missing);
  EXPECT_EQ(str(R"({"p":1})"), "component c: param `p` is invalid: expected a string");
  EXPECT_EQ(str(R"(["p"])"), missing);

  auto opt_str = [](const char* params) { return optional_string("c", parse_or_fail(params), "p"); };
  EXPECT_EQ(opt_str(R"({"p":null})").value(), std::nullopt);
  EXPECT_EQ(opt_str(R"({"p":""})").value(), std::optional<std::string>(""));
  EXPECT_EQ(error_of(opt_str(R"({"p":[]})")), "component c: param `p` is invalid: expected a string");

  auto usize = [](const char* params) { return require_usize("c", parse_or_fail(params), "p"); };
  EXPECT_EQ(usize(R"({"p":0})").value(), 0u);
  EXPECT_EQ(usize(R"({"p":18446744073709551615})").value(), 18446744073709551615ull);
  // Only JSON integers count: 2.0 and 1e2 are refused though whole. The range ends at the largest
  // 64-bit unsigned value, and one above it is refused.
  for (const char* bad : {R"({"p":-1})", R"({"p":2.0})", R"({"p":1e2})", R"({"p":"3"})",
                          R"({"p":18446744073709551616})"}) {
    EXPECT_EQ(error_of(usize(bad)), "component c: param `p` is invalid: expected a non-negative integer")
        << bad;
  }
  EXPECT_EQ(error_of(usize(R"({"p":null})")), missing);
  EXPECT_EQ(optional_usize("c", parse_or_fail(R"({"p":null})"), "p").value(), std::nullopt);
  EXPECT_EQ(optional_usize("c", json::Value(json::Object{{"p", json::Value(7)}}), "p").value(),
            std::optional<size_t>(7));

  // The default passed in is returned for null or absent.
  auto boolean = [](const char* params, bool d) { return optional_bool("c", parse_or_fail(params), "p", d); };
  EXPECT_TRUE(boolean(R"({"p":null})", true).value());
  EXPECT_FALSE(boolean(R"({"p":false})", true).value());
  EXPECT_EQ(error_of(boolean(R"({"p":"yes"})", false)), "component c: param `p` is invalid: expected a boolean");

  // Any JSON number is accepted, integers and exponent forms alike.
  auto f64 = [](const char* params) { return optional_f64("c", parse_or_fail(params), "p"); };
  EXPECT_EQ(f64(R"({"p":-3})").value(), std::optional<double>(-3.0));
  EXPECT_EQ(f64(R"({"p":1e-3})").value(), std::optional<double>(0.001));
  EXPECT_EQ(f64(R"({})").value(), std::nullopt);
  EXPECT_EQ(error_of(f64(R"({"p":"1"})")), "component c: param `p` is invalid: expected a number");
}

// Unlike the scalar readers, a required array that is null is invalid rather than missing. An
// empty array is accepted, and entry indexes count from 0.
TEST(Params, StringArrays) {
  auto req = [](const char* params) { return error_of(require_string_array("c", parse_or_fail(params), "p")); };
  EXPECT_EQ(req(R"({"p":[]})"), "ok");
  EXPECT_EQ(req(R"({})"), "component c: missing required param `p`");
  EXPECT_EQ(req(R"({"p":null})"), "component c: param `p` is invalid: expected an array of strings");
  EXPECT_EQ(req(R"({"p":"a"})"), "component c: param `p` is invalid: expected an array of strings");
  EXPECT_EQ(req(R"({"p":["a",3]})"), "component c: param `p` is invalid: entry 1 is not a string");
  auto list = require_string_array("c", parse_or_fail(R"({"p":["x","y"]})"), "p");
  EXPECT_EQ(list.value(), (std::vector<std::string>{"x", "y"}));

  auto opt = [](const char* params) { return optional_string_array("c", parse_or_fail(params), "p"); };
  EXPECT_EQ(opt(R"({"p":null})").value(), std::nullopt);
  EXPECT_EQ(opt(R"({"p":["a"]})").value(), std::optional<std::vector<std::string>>({"a"}));
  EXPECT_EQ(error_of(opt(R"({"p":{}})")), "component c: param `p` is invalid: expected an array of strings");
  EXPECT_EQ(error_of(opt(R"({"p":["a",1]})")), "component c: param `p` is invalid: entry 1 is not a string");
}

// require_docs always reads the member `docs`. Each entry must be an object with a string id and
// content, and a bad entry is reported by its index.
TEST(Params, Docs) {
  auto docs = [](const char* params) { return require_docs("r", parse_or_fail(params)); };
  auto err = [&](const char* params) { return error_of(docs(params)); };
  EXPECT_EQ(err(R"({})"), "component r: missing required param `docs`");
  EXPECT_EQ(err(R"({"docs":null})"), "component r: param `docs` is invalid: expected an array of { id, content }");
  EXPECT_EQ(err(R"({"docs":{}})"), "component r: param `docs` is invalid: expected an array of { id, content }");
  EXPECT_EQ(err(R"({"docs":[{"id":"a","content":"x"},{"id":1,"content":"y"}]})"),
            "component r: param `docs` is invalid: doc 1 is missing a string `id`");
  EXPECT_EQ(err(R"({"docs":["s"]})"), "component r: param `docs` is invalid: doc 0 is missing a string `id`");
  EXPECT_EQ(err(R"({"docs":[{"id":"a"}]})"), "component r: param `docs` is invalid: doc 0 is missing a string `content`");
  auto ok = docs(R"({"docs":[{"id":"a","content":"x","metadata":{"k":1},"embedding":[1]}]})");
  ASSERT_TRUE(ok);
  ASSERT_EQ(ok->size(), 1u);
  EXPECT_EQ((*ok)[0], Document::new_doc("a", "x"));  // other members are ignored
}

// to_value writes only set members, in sorted order. document_from_value keeps only numeric
// embedding entries, reading 1 as 1.0, and fails without content.
TEST(DocumentRecord, JsonForm) {
  Document d = Document::new_doc("a", "x");
  EXPECT_EQ(json::to_string(to_value(d)), R"({"content":"x","id":"a"})");
  auto back = document_from_value(parse_or_fail(R"({"id":"a","content":"x","embedding":[1,"s",2.5],"metadata":{"k":1}})"));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->embedding, (std::vector<double>{1.0, 2.5}));
  EXPECT_EQ(json::to_string(to_value(*back)), R"({"content":"x","embedding":[1.0,2.5],"id":"a","metadata":{"k":1}})");
  EXPECT_FALSE(document_from_value(parse_or_fail(R"({"id":"a"})")));
}

// The table has 31 kinds. Building each buildable kind from a default value must fail, if at all,
// on a parameter. Kind names match exactly, case and trailing space included.
TEST(Registry, KindTableAndDispatch) {
  auto kinds = component_kinds();
  ASSERT_EQ(kinds.size(), 31u);
  EXPECT_EQ(kinds.front(), "promptBuilder");
  EXPECT_EQ(kinds[18], "bm25Retriever");
  EXPECT_EQ(kinds.back(), "councilAggregate");
  // Every buildable kind is in the table, in table order, and builds or reports a param error.
  auto buildable = buildable_kinds();
  // at only moves forward, so a buildable kind listed out of table order runs it past the end.
  size_t at = 0;
  for (std::string_view kind : buildable) {
    while (at < kinds.size() && kinds[at] != kind) ++at;
    ASSERT_LT(at, kinds.size()) << kind << " is out of table order";
    auto fn = build_component(kind, json::Value());
    if (!fn) {
      EXPECT_NE(fn.error().kind, ComponentError::Kind::UnknownKind) << kind;
    }
  }
  EXPECT_EQ(testing::build_error("bogus", "{}"), "unknown component kind: bogus");
  EXPECT_EQ(testing::build_error("TextCleaner", "{}"), "unknown component kind: TextCleaner");
  EXPECT_EQ(testing::build_error("textCleaner ", "{}"), "unknown component kind: textCleaner ");
}

// build_handler reports the same errors as building the component. The handler is called twice on
// one state. Each call's task is ready at once, and its output carries only the update, with
// error, goto_, interrupt, wake_at and awaiting_signal all unset.
TEST(Registry, BuildHandlerWrapsTheComponent) {
  auto bad = ComponentRegistry::build_handler("bogus", json::Value());
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message(), "unknown component kind: bogus");
  auto missing = ComponentRegistry::build_handler("truncator", json::Value());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "component truncator: missing required param `from`");

  auto handler = ComponentRegistry::build_handler(
      "truncator", testing::parse_or_fail(R"({"from":"t","into":"u","maxChars":2})"));
  ASSERT_TRUE(handler);
  graph::GraphState state;
  state.channels = testing::parse_or_fail(R"({"t":"abc"})").as_object();
  // One handler serves any number of calls; each completes at once with only the update.
  for (int i = 0; i < 2; ++i) {
    auto task = (**handler)(state);
    ASSERT_TRUE(task.await_ready());
    runtime::NodeOutput out = async::sync_wait(std::move(task));
    EXPECT_EQ(json::to_string(json::Value(out.update_)), R"({"u":"a…"})");
    EXPECT_FALSE(out.error || out.goto_ || out.interrupt || out.wake_at || out.awaiting_signal);
  }
}

}  // namespace
}  // namespace keldrun::components
