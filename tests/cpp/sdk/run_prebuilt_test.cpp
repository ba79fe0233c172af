/*
 * Tests run_prebuilt_with, which takes a prebuilt agent name, input JSON text, optional override
 * JSON text and an adapter source, and returns either the run's result as JSON text or an error
 * string. FakeAdapters supplies that source: each request is logged as "provider/model" and is
 * answered with a MockAdapter built from the fake's script, or with no adapter at all. The tests
 * then check which model was resolved, what the result channels hold, and whether validation
 * failed before any adapter was requested.
 */
#include "sdk/run_prebuilt.h"

#include <gtest/gtest.h>

#include "../llm/env_guard.h"
#include "json/reader.h"
#include "json/writer.h"
#include "llm/mock_adapter.h"

namespace keldrun::sdk {
namespace {

// With a tool name, adds exactly one tool call, with id "c1", that name and empty object
// arguments.
llm::LlmResponse answer(std::string text, std::optional<std::string> tool = std::nullopt) {
  llm::LlmResponse r;
  r.text = std::move(text);
  r.model = "fake";
  if (tool) r.tool_calls = std::vector<llm::LlmToolCall>{{"c1", *tool, json::Value(json::Object{})}};
  return r;
}

// Serves every provider from a script and remembers what it was asked for.
struct FakeAdapters {
  explicit FakeAdapters(std::vector<llm::LlmResponse> s = {}, bool c = true)
      : script(std::move(s)), configured(c) {}
  std::vector<llm::LlmResponse> script;
  std::vector<std::string> asked;
  bool configured;

  // The lambda captures this, so the FakeAdapters must outlive the returned source. The request is
  // logged before the configured check, so a refused request still appears in asked.
  AdapterSource source() {
    return [this](llm::LlmProvider p, const std::string& model) -> std::unique_ptr<llm::LlmProviderAdapter> {
      asked.push_back(std::string(llm::to_string(p)) + "/" + model);
      if (!configured) return nullptr;
      return std::make_unique<llm::MockAdapter>(p, script);
    };
  }
};

// On failure this records the error text and returns a default Value. On success it parses the
// returned text and dereferences the result without checking it.
json::Value result_of(const std::expected<std::string, std::string>& r) {
  EXPECT_TRUE(r.has_value()) << (r ? "" : r.error());
  return r ? *json::parse(*r) : json::Value();
}

// The source hands back no adapter, yet the run still completes. With only "openai" in the
// override, the requested and reported model is gpt-4o-mini.
TEST(RunPrebuilt, UnconfiguredProviderGetsTheScriptedModel) {
  llm::testing::EnvGuard env;
  FakeAdapters fake({}, false);
  json::Value r = result_of(run_prebuilt_with("summarizer", R"({"text":"hi"})", R"({"provider":"openai"})",
                                              fake.source()));
  EXPECT_EQ(fake.asked, std::vector<std::string>{"openai/gpt-4o-mini"});
  EXPECT_EQ(json::to_string(r["resolvedModel"]), R"({"model":"gpt-4o-mini","provider":"openai"})");
  EXPECT_EQ(r["status"].as_string(), "completed");
  EXPECT_EQ(r["channels"]["summary"]["reasoning"].as_string(), "thought:FINAL: done\nfinal:done");
  EXPECT_EQ(json::to_string(r["channels"]["input"]), R"({"text":"hi"})");
}

// The script's one answer requests the "refund" tool. The run stops as suspended, and the decision
// channel carries one approval request for that tool.
TEST(RunPrebuilt, GatedToolRequestSuspendsTheRun) {
  llm::testing::EnvGuard env;
  FakeAdapters fake({answer("refunding", "refund")});
  json::Value r = result_of(run_prebuilt_with("refundApprover", R"("order 7")", std::nullopt, fake.source()));
  EXPECT_EQ(r["status"].as_string(), "suspended");
  const json::Value& decision = r["channels"]["refundDecision"];
  EXPECT_TRUE(decision["requiresHumanReview"].as_bool());
  EXPECT_EQ(json::to_string(decision["approvalRequests"]),
            R"([{"reason":"Tool 'refund' requires human approval before execution.","subject":"tool:refund"}])");
}

TEST(RunPrebuilt, ErrorsInOrder) {
  llm::testing::EnvGuard env;
  FakeAdapters fake;
  struct Case {
    const char* name;
    const char* input;
    std::optional<std::string_view> options;
    const char* error;
  };
  // Each case passes every check before the one it fails, which fixes the order of validation:
  // agent name first, then input JSON, then override shape, then provider name.
  const Case cases[] = {
      {"nobody", "{", "[", "unknown prebuilt agent 'nobody'"},
      {"summarizer", "{", "[", "invalid input JSON: EOF while parsing an object at line 1 column 1"},
      {"summarizer", "{}", "[1]", "override must be a JSON object"},
      {"summarizer", "{}", R"({"provider":"Gemini"})", "unknown provider 'Gemini'"},
  };
  for (const Case& c : cases) {
    auto r = run_prebuilt_with(c.name, c.input, c.options, fake.source());
    ASSERT_FALSE(r.has_value()) << c.name;
    EXPECT_EQ(r.error(), c.error);
  }
  // No case gets far enough to ask the source for an adapter.
  EXPECT_TRUE(fake.asked.empty());
}

// The failing model call does not fail the run. Its error is stored as an object in the label
// channel, and the status stays completed.
TEST(RunPrebuilt, ModelErrorIsAnOutputNotAFailure) {
  llm::testing::EnvGuard env;
  FakeAdapters fake;  // a mock without answers fails every call
  json::Value r = result_of(run_prebuilt_with("classifier", "1", std::nullopt, fake.source()));
  EXPECT_EQ(r["status"].as_string(), "completed");
  EXPECT_EQ(json::to_string(r["channels"]["label"]), R"({"error":"provider error: mock adapter has no responses"})");
}

}  // namespace
}  // namespace keldrun::sdk
