// The description table against the builders: every kind described, every parameter read in the
// described order with the described type, required ones missed and defaults taken as described.
#include "components/catalog.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "component_test_support.h"
#include "components/registry.h"
#include "json/reader.h"
#include "json/writer.h"

namespace keldrun::components {
namespace {

using testing::parse_or_fail;

// A value the builder must refuse for a parameter of this type; nothing for a type that takes
// anything.
std::optional<json::Value> wrong_value(ParamType type) {
  switch (type) {
    case ParamType::Boolean:
    case ParamType::Number: return json::Value("x");
    case ParamType::Integer: return json::Value(-1);
    case ParamType::Any: return std::nullopt;
    default: return json::Value(5);
  }
}

// The parameter a wrong value of `p` is reported under: an object with fixed members that is not
// an object has no members, so its first member is the one found missing.
std::string_view reported_as(const ParamSpec& p) {
  return (p.type == ParamType::Object && !p.members.empty()) ? p.members.front().name : p.name;
}

json::Object example_params(const ComponentSpec& spec) {
  return parse_or_fail(spec.example_params).as_object();
}

Result<ComponentFn> build(const ComponentSpec& spec, json::Object params) {
  return build_component(spec.kind, json::Value(std::move(params)));
}

// The update with the time of discarded items taken out, which differs from call to call.
std::string stable_text(const json::Value& v) {
  if (v.is_array()) {
    json::Array items;
    for (const json::Value& item : v.as_array()) items.push_back(parse_or_fail(stable_text(item)));
    return json::to_string(json::Value(std::move(items)));
  }
  if (v.is_object()) {
    json::Object out;
    for (const json::Member& m : v.as_object()) {
      if (m.name() != "discardedAt") out.insert_or_assign(m.name(), parse_or_fail(stable_text(m.value)));
    }
    return json::to_string(json::Value(std::move(out)));
  }
  return json::to_string(v);
}

std::string run_example(const ComponentSpec& spec, json::Object params) {
  auto fn = build(spec, std::move(params));
  if (!fn) return "error: " + fn.error().message();
  json::Value channels = parse_or_fail(spec.example_channels);
  return stable_text(json::Value((*fn)(channels.as_object())));
}

TEST(Catalog, DescribesEveryKindOnceAndEveryKindBuilds) {
  std::set<std::string_view> seen;
  for (const ComponentSpec& spec : component_specs()) {
    EXPECT_TRUE(seen.insert(spec.kind).second) << spec.kind;
    EXPECT_FALSE(spec.summary.empty()) << spec.kind;
    EXPECT_EQ(find_component_spec(spec.kind), &spec);
    for (const ParamSpec& p : spec.params) EXPECT_FALSE(p.meaning.empty()) << spec.kind << "." << p.name;
  }
  EXPECT_EQ(seen.size(), 31u);
  auto kinds = component_kinds();
  auto buildable = buildable_kinds();
  EXPECT_TRUE(std::equal(kinds.begin(), kinds.end(), buildable.begin(), buildable.end()));
  EXPECT_EQ(find_component_spec("TextCleaner"), nullptr);
}

TEST(Catalog, ExamplesBuildAndWriteTheirOutputChannels) {
  for (const ComponentSpec& spec : component_specs()) {
    json::Object params = example_params(spec);
    auto fn = build(spec, params);
    ASSERT_TRUE(fn) << spec.kind << ": " << fn.error().message();
    json::Value channels = parse_or_fail(spec.example_channels);
    Update update = (*fn)(channels.as_object());
    std::set<std::string> outputs;
    for (const ParamSpec& p : spec.params) {
      const json::Value* v = params.find(p.name);
      if (p.role == ParamRole::Output && v != nullptr) {
        outputs.insert(std::string(v->as_string()));
        EXPECT_TRUE(update.contains(v->as_string())) << spec.kind << " did not write " << p.name;
      }
    }
    for (const json::Member& m : update) {
      std::string key(m.name());
      bool discarded = key.ends_with("Discarded") && outputs.contains(key.substr(0, key.size() - 9));
      EXPECT_TRUE(outputs.contains(key) || discarded) << spec.kind << " wrote " << key;
    }
  }
}

// Parameters before i hold the example's values and those from i on hold wrong ones: the build
// must fail on parameter i, which proves each is read, in the table's order, with its type.
TEST(Catalog, BuildersReadTheParametersInTableOrder) {
  for (const ComponentSpec& spec : component_specs()) {
    json::Object example = example_params(spec);
    for (size_t i = 0; i < spec.params.size(); ++i) {
      const ParamSpec& target = spec.params[i];
      if (!wrong_value(target.type)) continue;
      json::Object params;
      for (size_t j = 0; j < spec.params.size(); ++j) {
        const ParamSpec& p = spec.params[j];
        if (j < i) {
          if (const json::Value* v = example.find(p.name)) params.insert_or_assign(p.name, *v);
        } else if (auto wrong = wrong_value(p.type)) {
          params.insert_or_assign(p.name, *wrong);
        }
      }
      auto fn = build(spec, params);
      ASSERT_FALSE(fn) << spec.kind << " built with a wrong " << target.name;
      EXPECT_EQ(fn.error().param, reported_as(target))
          << spec.kind << ": " << fn.error().message() << " (expected a fault on " << target.name << ")";
      EXPECT_NE(fn.error().kind, ComponentError::Kind::UnknownKind);
    }
  }
}

TEST(Catalog, RequiredParametersAreMissedAndOptionalOnesAreNot) {
  for (const ComponentSpec& spec : component_specs()) {
    for (const ParamSpec& p : spec.params) {
      json::Object params = example_params(spec);
      params.erase(p.name);
      auto fn = build(spec, params);
      if (p.required) {
        ASSERT_FALSE(fn) << spec.kind << " built without " << p.name;
        EXPECT_EQ(fn.error().kind, ComponentError::Kind::MissingParam) << spec.kind << "." << p.name;
        EXPECT_EQ(fn.error().param, p.name) << spec.kind;
      } else if (!p.required_when.empty()) {
        EXPECT_TRUE(fn || fn.error().param == p.name) << spec.kind << ": " << fn.error().message();
      } else {
        EXPECT_TRUE(fn) << spec.kind << " without " << p.name << ": " << fn.error().message();
      }
      EXPECT_FALSE(p.required && !p.default_json.empty()) << spec.kind << "." << p.name;
    }
  }
}

TEST(Catalog, DefaultsAreWhatAnAbsentParameterMeans) {
  for (const ComponentSpec& spec : component_specs()) {
    for (const ParamSpec& p : spec.params) {
      if (p.default_json.empty()) continue;
      json::Object absent = example_params(spec);
      absent.erase(p.name);
      json::Object given = absent;
      given.insert_or_assign(p.name, parse_or_fail(p.default_json));
      EXPECT_EQ(run_example(spec, given), run_example(spec, absent)) << spec.kind << "." << p.name;
    }
  }
  // The defaults also change nothing in the one place where they show in an update.
  const ComponentSpec* bm25 = find_component_spec("bm25Retriever");
  EXPECT_NE(run_example(*bm25, example_params(*bm25)).find("k1=1.2,b=0.75"), std::string::npos);
}

TEST(Catalog, ChoicesAreTheAcceptedStrings) {
  for (const ComponentSpec& spec : component_specs()) {
    for (const ParamSpec& p : spec.params) {
      if (p.choices.empty()) continue;
      json::Object params = example_params(spec);
      for (std::string_view choice : p.choices) {
        params.insert_or_assign(p.name, json::Value(choice));
        auto fn = build(spec, params);
        // A choice may need other parameters (a numeric test needs a number); it is never the
        // choice itself that is refused.
        EXPECT_TRUE(fn || fn.error().param != p.name) << spec.kind << ": " << fn.error().message();
      }
      params.insert_or_assign(p.name, json::Value("bogus"));
      auto fn = build(spec, params);
      ASSERT_FALSE(fn) << spec.kind << " accepted " << p.name << " bogus";
      EXPECT_EQ(fn.error().param, p.name);
      EXPECT_NE(fn.error().message().find("bogus"), std::string::npos) << fn.error().message();
    }
  }
}

TEST(Catalog, DescriptionJson) {
  auto parsed = json::parse(describe_components_json());
  ASSERT_TRUE(parsed);
  const json::Array& kinds = parsed->as_array();
  ASSERT_EQ(kinds.size(), 31u);
  EXPECT_EQ(json::to_string(kinds[13]),
            R"({"example":{"channels":{"text":"A rather long sentence"},"params":{"from":"text",)"
            R"("into":"short","maxChars":12}},"kind":"truncator","params":[)"
            R"({"meaning":"Channel to read.","name":"from","required":true,"role":"input","type":"string"},)"
            R"({"meaning":"Channel to write the result to.","name":"into","required":true,"role":"output","type":"string"},)"
            R"({"meaning":"Most characters to keep, the ellipsis included.","name":"maxChars","required":true,"role":"setting","type":"integer"},)"
            R"({"default":"…","meaning":"Text put at the end of a shortened text.","name":"ellipsis","required":false,"role":"setting","type":"string"}],)"
            R"("summary":"Shorten a text to a number of characters."})");
  EXPECT_EQ(run_example(component_specs()[13], example_params(component_specs()[13])),
            R"({"short":"A rather lo…"})");
}

}  // namespace
}  // namespace keldrun::components
