/*
 * Tests the order and the effects of agent middleware hooks. Recorder logs each hook call as
 * "name.hook" into a log shared by all recorders, and can stop the run, decide on tool calls or
 * fail a chosen hook. Stack builds an agent with an echo tool, recorders a and b in the first
 * middleware group and c in the second. The expected logs show that before-hooks, stop checks and
 * reviews run in the order a, b, c, while after-hooks run c, b, a.
 */
#include <gtest/gtest.h>

#include "agents/middleware.h"
#include "support.h"

namespace keldrun::agents {
namespace {

using namespace testing;

// Writes "{name}.{hook}" into a shared log for every hook, and acts on a few settings.
class Recorder : public AgentMiddleware {
 public:
  Recorder(std::string name, std::vector<std::string>& log) : name_(std::move(name)), log_(log) {}

  // When set, before_run ends the run with this reason before any model call.
  std::optional<std::string> stop_before_run;
  // check_stop returns "enough" when the thought equals this text.
  std::optional<std::string> stop_at_thought;
  // The review decision; when unset, review allows the call.
  std::optional<ToolDecision> decision;
  // The hook that fails with the error "hook".
  std::string fail_in;

  async::Task<StopResult> before_run(const std::vector<llm::LlmMessage>&) const override {
    note("before_run");
    if (fail_in == "before_run") co_return std::unexpected(failure());
    // A coroutine, as a real hook that waits on something would be.
    co_return stop_before_run;
  }
  async::Task<HookResult> before_model(const llm::LlmRequest&) const override {
    note("before_model");
    return async::ready_task(outcome("before_model"));
  }
  async::Task<HookResult> after_model(const llm::LlmResponse&) const override {
    note("after_model");
    return async::ready_task(outcome("after_model"));
  }
  async::Task<std::expected<ToolDecision, llm::LlmError>> review_tool_call(
      std::string_view tool, const json::Value&) const override {
    note("review:" + std::string(tool));
    if (fail_in == "review") {
      return async::ready_task(
          std::expected<ToolDecision, llm::LlmError>(std::unexpected(failure())));
    }
    return async::ready_task(
        std::expected<ToolDecision, llm::LlmError>(decision.value_or(ToolDecision::allow())));
  }
  async::Task<HookResult> after_tool(std::string_view tool, const json::Value& arguments,
                                     const json::Value& result) const override {
    note("after_tool:" + std::string(tool) + ":" + text(arguments) + "->" + text(result));
    return async::ready_task(outcome("after_tool"));
  }
  std::optional<std::string> check_stop(uint32_t turn, std::string_view thought) const override {
    note("check_stop:" + std::to_string(turn));
    if (stop_at_thought && thought == *stop_at_thought) return "enough";
    return std::nullopt;
  }
  async::Task<HookResult> after_run(const AgentResult&) const override {
    note("after_run");
    return async::ready_task(outcome("after_run"));
  }

 private:
  static llm::LlmError failure() { return llm::LlmError::provider_error("hook"); }
  // Fails only when fail_in names this hook; review compares fail_in with "review" on its own.
  HookResult outcome(std::string_view hook) const {
    if (fail_in == hook) return std::unexpected(failure());
    return {};
  }
  void note(std::string what) const { log_.push_back(name_ + "." + what); }
  std::string name_;
  // A reference into Stack::log, so the log must outlive the recorder.
  std::vector<std::string>& log_;
};

struct Stack {
  std::vector<std::string> log;
  // Declared after log, so each Recorder binds to an already constructed vector.
  std::shared_ptr<Recorder> a = std::make_shared<Recorder>("a", log);
  std::shared_ptr<Recorder> b = std::make_shared<Recorder>("b", log);
  std::shared_ptr<Recorder> c = std::make_shared<Recorder>("c", log);

  ReActAgent agent(std::shared_ptr<const llm::LlmGateway> gateway) {
    auto registry = std::make_shared<InMemoryToolRegistry>();
    registry->register_tool(tool_def("echo"), sync_tool([](json::Value args) -> ToolResult {
                              return args;
                            }));
    ReActAgent agent = agent_on(std::move(gateway)).with_tools(registry);
    // a and b form the first group and c the second; the logs show all three running as one chain
    // a, b, c.
    agent.middleware.first = {a, b};
    agent.middleware.second = {c};
    return agent;
  }
};

TEST(Middleware, HooksRunForwardsAndOutcomeHooksBackwards) {
  Stack s;
  auto gateway = script({calls({{"c1", "echo", R"({"x":1})"}}), reply("FINAL: ok")});
  ASSERT_TRUE(run(s.agent(gateway)).has_value());
  // Echo returns its arguments, so after_tool logs {"x":1} as both arguments and result.
  // check_stop counts turns from 0, and each tool call is reviewed after the stop check and before
  // the tool runs.
  const std::vector<std::string> expected = {
      "a.before_run", "b.before_run", "c.before_run",
      "a.before_model", "b.before_model", "c.before_model",
      "c.after_model", "b.after_model", "a.after_model",
      "a.check_stop:0", "b.check_stop:0", "c.check_stop:0",
      "a.review:echo", "b.review:echo", "c.review:echo",
      "c.after_tool:echo:{\"x\":1}->{\"x\":1}", "b.after_tool:echo:{\"x\":1}->{\"x\":1}",
      "a.after_tool:echo:{\"x\":1}->{\"x\":1}",
      "a.before_model", "b.before_model", "c.before_model",
      "c.after_model", "b.after_model", "a.after_model",
      "a.check_stop:1", "b.check_stop:1", "c.check_stop:1",
      "c.after_run", "b.after_run", "a.after_run",
  };
  EXPECT_EQ(s.log, expected);
}

TEST(Middleware, StopsDecisionsAndErrors) {
  {
    SCOPED_TRACE("stop before the run: no model call, later hooks skipped");
    Stack s;
    s.b->stop_before_run = "closed";
    auto gateway = script({reply("FINAL: x")});
    AgentRunResult r = run(s.agent(gateway));
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->reasoning, "stopped:closed");
    EXPECT_TRUE(gateway->requests.empty());
    // b's stop skips c.before_run, yet after_run still runs for all three in reverse.
    EXPECT_EQ(s.log, (std::vector<std::string>{"a.before_run", "b.before_run", "c.after_run",
                                               "b.after_run", "a.after_run"}));
  }
  {
    SCOPED_TRACE("stop check after a thought");
    Stack s;
    s.a->stop_at_thought = "ACTION: echo";
    auto gateway = script({reply("ACTION: echo"), reply("FINAL: never")});
    AgentRunResult r = run(s.agent(gateway));
    ASSERT_TRUE(r.has_value());
    // The stop check comes after the thought is recorded, so the trace holds the thought and then
    // the stop reason, and only one request is made.
    EXPECT_EQ(r->reasoning, "thought:ACTION: echo\nstopped:enough");
    EXPECT_EQ(gateway->requests.size(), 1u);
  }
  {
    SCOPED_TRACE("deny becomes an observation; later reviews are skipped");
    Stack s;
    s.b->decision = ToolDecision::deny("policy");
    auto gateway = script({calls({{"c1", "echo"}}), reply("FINAL: ok")});
    AgentRunResult r = run(s.agent(gateway));
    ASSERT_TRUE(r.has_value());
    // b's deny is sent back to the model as a tool message, and the run goes on to its final
    // answer.
    EXPECT_EQ(r->reasoning,
              "thought:\nobservation:tool_error:denied:policy\nthought:FINAL: ok\nfinal:ok");
    const llm::LlmMessage& observed = gateway->requests[1].messages.back();
    EXPECT_EQ(observed.role, "tool");
    EXPECT_EQ(observed.content, "tool_error:denied:policy");
    // Once b denies, c's review is skipped.
    EXPECT_EQ(std::count(s.log.begin(), s.log.end(), "c.review:echo"), 0);
  }
  {
    SCOPED_TRACE("replacement arguments reach the tool");
    Stack s;
    s.a->decision = ToolDecision::allow(js(R"({"y":2})"));
    auto gateway = script({reply("ACTION: echo {\"x\":1}"), reply("FINAL: ok")});
    AgentRunResult r = run(s.agent(gateway));
    ASSERT_TRUE(r.has_value());
    // a's replacement {"y":2} takes the place of the model's {"x":1}; echo returns it, which shows
    // the tool received the new arguments.
    EXPECT_NE(r->reasoning.find("observation:{\"y\":2}"), std::string::npos);
  }
  {
    SCOPED_TRACE("a review can ask for approval of an ungated tool");
    Stack s;
    s.a->decision = ToolDecision{ToolDecision::Kind::RequireApproval, {}, {}, {}};
    auto gateway = script({reply("ACTION: echo"), reply("FINAL: never")});
    AgentRunResult r = run(s.agent(gateway));
    ASSERT_TRUE(r.has_value());
    EXPECT_TRUE(r->requires_human_review);
    // With RequireApproval the run ends after the observation, flagged for human review, with one
    // approval request for echo.
    EXPECT_EQ(r->reasoning, "thought:ACTION: echo\nobservation:approval_required:echo");
    EXPECT_EQ(r->approval_requests, std::vector{ApprovalRequestItem::for_tool("echo", {}, {})});
  }
  // An error of any hook ends the run with it, and no later hook of that kind runs.
  for (const char* hook : {"before_run", "before_model", "after_model", "review", "after_tool",
                           "after_run"}) {
    SCOPED_TRACE(hook);
    Stack s;
    s.b->fail_in = hook;
    // The first reply's action drives review and after_tool, and the second ends the run, so every
    // hook in the list gets its turn.
    auto gateway = script({reply("ACTION: echo"), reply("FINAL: done")});
    AgentRunResult r = run(s.agent(gateway));
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().to_string(), "provider error: hook");
    const std::string last = s.log.back();
    // Nothing is logged after b's failing hook, not even an after_run.
    EXPECT_TRUE(last.starts_with("b." + std::string(hook))) << last;
  }
}

}  // namespace
}  // namespace keldrun::agents
