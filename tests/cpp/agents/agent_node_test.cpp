#include <gtest/gtest.h>

#include "agents/agent_node.h"
#include "agents/todos.h"
#include "runtime/graph_runtime.h"
#include "support.h"

namespace keldrun::agents {
namespace {

using namespace testing;

// A "fork" segment is dropped together with the segment after it only when that segment is all
// ASCII digits, wherever the pair occurs. A non-digit, missing or empty number, or an Arabic-Indic
// digit keeps the pair.
TEST(LogicalRunId, DropsForkSegmentPairs) {
  const std::pair<const char*, const char*> cases[] = {
      {"r1:fork:2", "r1"},        {"r1:fork:2:sub", "r1:sub"}, {"r1:fork:x", "r1:fork:x"},
      {"r1:fork", "r1:fork"},     {"r1:fork:", "r1:fork:"},    {"fork:1:fork:22:a", "a"},
      {"r1::fork:3", "r1:"},      {"", ""},                    {"r1:fork:٣", "r1:fork:٣"},
  };
  for (const auto& [id, expected] : cases) EXPECT_EQ(logical_run_id(id), expected) << id;
}

TEST(AgentNode, ApprovedToolNamesAreTheStringElements) {
  EXPECT_EQ(approved_tool_names(obj(R"({"__approvedTools":["refund",3,null,"x"]})")),
            (ApprovedSet{"refund", "x"}));
  EXPECT_TRUE(approved_tool_names(obj(R"({"__approvedTools":"refund"})")).empty());
  EXPECT_TRUE(approved_tool_names(obj("{}")).empty());
}

// One agent node "agent" between the channels "input" and "out", with a refund tool that needs
// approval and a memory tool. As a branch, the agent is the one fan-out target of a node "fork"
// that joins at "done".
struct AgentGraph {
  std::shared_ptr<ScriptedGateway> gateway;
  // Counts calls into the refund tool's handler; the tests use it to show that the gated tool did
  // not run while approval was pending.
  int refunds = 0;
  runtime::GraphRuntime runtime;

  AgentGraph(std::vector<llm::LlmResult> steps, bool suspend, std::optional<std::string> todos = {},
             bool branch = false)
      : gateway(script(std::move(steps))),
        runtime(definition(branch), registry(suspend, todos, branch), {}) {}

  graph::GraphDefinition definition(bool branch) {
    graph::GraphDefinition def;
    def.id = "g";
    def.version = "1";
    def.name = "agent graph";
    graph::ChannelDefinition json_channel;
    json_channel.type = "json";
    def.channels["input"] = json_channel;
    def.channels["out"] = json_channel;
    graph::NodeDefinition node;
    node.id = "agent";
    node.type = graph::NodeType::Agent;
    node.label = "agent";
    def.nodes.push_back(node);
    def.entry_node_id = "agent";
    // In the branch layout the same node object is reused and turned into Action nodes "done" and
    // "fork". Only "fork" gets the fan-out to "agent" joining at "done", and it becomes the entry.
    if (branch) {
      node.type = graph::NodeType::Action;
      node.id = node.label = "done";
      def.nodes.push_back(node);
      node.id = node.label = "fork";
      node.fan_out = graph::FanOut{{"agent"}, "done"};
      def.nodes.push_back(node);
      def.entry_node_id = "fork";
    }
    return def;
  }

  runtime::InMemoryNodeRegistry registry(bool suspend, std::optional<std::string> todos,
                                         bool branch) {
    auto tools = std::make_shared<InMemoryToolRegistry>();
    // The second tool_def argument marks refund as needing approval; its handler counts calls
    // through this.
    tools->register_tool(tool_def("refund", true), sync_tool([this](json::Value) -> ToolResult {
                           ++refunds;
                           return js(R"({"refunded":true})");
                         }));
    tools->register_tool(tool_def("rememberMemory"), answering(R"({"key":"m1"})"));
    RegisteredTool plan = write_todos_tool();
    tools->register_tool(plan.definition, plan.handler);
    auto agent = std::make_shared<const ReActAgent>(agent_on(gateway).with_tools(tools));
    runtime::InMemoryNodeRegistry nodes;
    nodes.register_handler("agent", agent_node_handler(agent, "out", suspend, std::move(todos)));
    if (branch) {
      for (const char* id : {"fork", "done"}) {
        nodes.register_handler(id, runtime::sync_handler([](graph::GraphState) {
                                 return runtime::NodeOutput::update({});
                               }));
      }
    }
    return nodes;
  }

  runtime::RunResult start(std::string run_id = "run-a") {
    return async::sync_wait(runtime.start(std::move(run_id), obj(R"({"input":{"q":1}})")));
  }
};

TEST(AgentNode, ApprovalSuspendsTheGraphAndResumingWithTheToolApprovedCompletesIt) {
  // The resumed agent starts over and asks for the refund again.
  AgentGraph g({calls({{"c1", "refund"}}), calls({{"c1", "refund"}}), reply("FINAL: refunded")},
               true);
  runtime::RunResult first = g.start("run-a:fork:1");
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(first->status, graph::GraphStatus::Suspended);
  EXPECT_EQ(g.refunds, 0);
  EXPECT_TRUE((*first->channels.find("out"))["requiresHumanReview"].as_bool());
  // The run id carries a fork segment, yet the request is annotated "run-a": the fork pair is
  // stripped before the id reaches the model.
  EXPECT_EQ(g.gateway->requests[0].annotation, "run-a");
  std::vector<std::string> reasons;
  for (const runtime::RunEvent& e : g.runtime.event_bus().events()) {
    // Collects node and reason of each RunSuspended event; exactly one is expected.
    if (auto* s = std::get_if<runtime::RunSuspended>(&e.kind)) reasons.push_back(s->node_id + ":" + s->reason);
  }
  EXPECT_EQ(reasons, std::vector<std::string>{"agent:agent-approval-required"});

  // A caller grants the approval in the stored state and resumes.
  runtime::Checkpoint saved = *g.runtime.checkpointer().load("run-a:fork:1");
  saved.state.channels.insert_or_assign("__approvedTools", js(R"(["refund"])"));
  g.runtime.checkpointer().save(saved);
  runtime::RunResult resumed = async::sync_wait(g.runtime.resume("run-a:fork:1"));
  ASSERT_TRUE(resumed.has_value());
  EXPECT_EQ(resumed->status, graph::GraphStatus::Completed);
  EXPECT_EQ(g.refunds, 1);
  const json::Value& out = *resumed->channels.find("out");
  EXPECT_FALSE(out["requiresHumanReview"].as_bool());
  // The agent started its conversation afresh: its first request shows the granted channel.
  EXPECT_NE(g.gateway->requests[1].messages[0].content.find("\"__approvedTools\":[\"refund\"]"),
            std::string::npos);
  // The trace holds only the resumed attempt: an empty thought for the tool call, the refund
  // observation, then the final answer without its "FINAL: " prefix.
  EXPECT_EQ(out["reasoning"].as_string(),
            "thought:\nobservation:{\"refunded\":true}\nthought:FINAL: refunded\nfinal:refunded");
}

TEST(AgentNode, WithoutSuspendTheNodeCompletesShowingTheReviewFlag) {
  AgentGraph g({calls({{"c1", "refund"}})}, false);
  runtime::RunResult r = g.start();
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->status, graph::GraphStatus::Completed);
  EXPECT_TRUE((*r->channels.find("out"))["requiresHumanReview"].as_bool());
}

TEST(AgentNode, AsAFanOutBranchTheResultOfARunAwaitingApprovalStillReachesItsChannel) {
  // Branches do not suspend the graph, so the suspension is lost; the result must not be.
  AgentGraph g({calls({{"c1", "refund"}})}, true, {}, true);
  runtime::RunResult r = g.start();
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->status, graph::GraphStatus::Completed);
  // No refund ran: the gated tool is still held back even though the branch did not suspend the
  // graph.
  EXPECT_EQ(g.refunds, 0);
  const json::Value* out = r->channels.find("out");
  ASSERT_NE(out, nullptr);
  EXPECT_TRUE((*out)["requiresHumanReview"].as_bool());
}

TEST(AgentNode, GatewayErrorIsWrittenToTheOutputAndTheGraphCompletes) {
  AgentGraph g({std::unexpected(llm::LlmError::no_adapter(llm::LlmProvider::OpenAi))}, true);
  runtime::RunResult r = g.start();
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->status, graph::GraphStatus::Completed);
  // The gateway error becomes an {"error":...} object on "out" instead of failing the run, and no
  // memory-write channel is written.
  EXPECT_EQ(text(*r->channels.find("out")),
            R"({"error":"no adapter registered for provider 'Openai'"})");
  EXPECT_EQ(r->channels.find("__memoryWrites__"), nullptr);
}

TEST(AgentNode, TodosAndMemoryWritesGoToTheirChannels) {
  AgentGraph g({calls({{"c1", "writeTodos", R"({"todos":[{"text":"a"}]})"},
                       {"c2", "rememberMemory", R"({"text":"note"})"}}),
                reply("FINAL: ok")},
               true, "plan");
  runtime::RunResult r = g.start();
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->status, graph::GraphStatus::Completed);
  EXPECT_EQ(text(*r->channels.find("plan")), R"([{"id":"todo-1","status":"pending","text":"a"}])");
  EXPECT_EQ(text(*r->channels.find("__memoryWrites__")),
            R"([{"key":"m1","op":"remember","text":"note"}])");

  // Without a todos channel the plan stays in the result only.
  AgentGraph h({calls({{"c1", "writeTodos", R"({"todos":[{"text":"a"}]})"}}), reply("FINAL: ok")},
               true);
  r = h.start();
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->channels.find("plan"), nullptr);
  EXPECT_EQ(r->channels.find("__memoryWrites__"), nullptr);
  EXPECT_EQ(text((*r->channels.find("out"))["todos"]),
            R"([{"id":"todo-1","status":"pending","text":"a"}])");
}

}  // namespace
}  // namespace keldrun::agents
