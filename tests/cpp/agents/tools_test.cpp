#include <gtest/gtest.h>

#include "agents/react_agent.h"
#include "agents/todos.h"
#include "support.h"
#include "text/sha256.h"

namespace keldrun::agents {
namespace {

using namespace testing;

// With false, the key is the bare name and the arguments are ignored. With true, it is the name,
// "#", and the hex SHA-256 of the arguments written canonically with keys sorted at every depth.
TEST(ApprovalKey, NameAloneOrNameWithDigestOfCanonicalArguments) {
  EXPECT_EQ(approval_key("refund", false, js(R"({"a":1})")), "refund");
  const std::string key = approval_key("refund", true, js(R"({"b":1,"a":{"d":2,"c":[3]}})"));
  // The nested keys are reordered too: {"d":2,"c":[3]} is written as {"c":[3],"d":2} before
  // hashing.
  EXPECT_EQ(key, "refund#" + text::sha256_hex(R"({"a":{"c":[3],"d":2},"b":1})"));
  EXPECT_EQ(key.size(), std::string("refund#").size() + 64);
  // Key order in the input does not change the key; a different value does.
  EXPECT_EQ(approval_key("refund", true, js(R"({"a":{"c":[3],"d":2},"b":1})")), key);
  EXPECT_NE(approval_key("refund", true, js(R"({"a":2})")), key);
  // Digests fixed by an outside implementation of SHA-256 over the canonical text.
  EXPECT_EQ(approval_key("refund", true, js(R"({"b":1,"a":2})")),
            "refund#d3626ac30a87e6f7a6428233b3c68299976865fa5508e4267c5415c76af7a772");
  // The escaped and literal forms of the same character go through the same canonical writer. The
  // fixed digest pins down how non-ASCII text, fractions and null are written.
  EXPECT_EQ(approval_key("refund", true, js(R"({"z":{"\u00e9":1,"y":true},"a":[1.5,null,"é"]})")),
            "refund#c733f933d7d922de6d24bb0684cd687e6ac69603e75bf78269c1fae3e4d1f67a");
}

// Registering an existing name replaces that entry, so the size stays 2. Lookup is exact and
// case-sensitive.
TEST(ToolRegistry, ReplacesByNameAndMatchesExactly) {
  InMemoryToolRegistry registry;
  registry.register_tool(tool_def("a"), answering("1"));
  registry.register_tool(tool_def("b"), answering("2"));
  ToolDefinition second = tool_def("a");
  second.description = "second";
  registry.register_tool(second, answering("3"));
  ASSERT_EQ(registry.size(), 2u);
  ASSERT_NE(registry.resolve("a"), nullptr);
  EXPECT_EQ(registry.resolve("a")->definition.description, "second");
  EXPECT_EQ(registry.resolve("A"), nullptr);
  // The handler is held by pointer, and calling it gives a task that sync_wait drives.
  ToolResult r = async::sync_wait((*registry.resolve("a")->handler)(json::Value()));
  EXPECT_EQ(text(*r), "3");
}

// "refund" is gated by name only. "wire" is gated with its input included, so only a key carrying
// the argument digest approves it. "search" is not gated.
std::shared_ptr<const InMemoryToolRegistry> gated_tools() {
  auto registry = std::make_shared<InMemoryToolRegistry>();
  registry->register_tool(tool_def("refund", true), answering(R"({"refunded":true})"));
  registry->register_tool(tool_def("wire", true, true), answering(R"({"sent":true})"));
  registry->register_tool(tool_def("search"), answering(R"({"ok":true})"));
  return registry;
}

TEST(Approvals, UnapprovedCallStopsTheRunAndLaterCallsDoNotRun) {
  // Both calls arrive in one response. The gated call comes first, so the search after it must
  // never run.
  auto gateway = script({calls({{"c1", "refund", R"({"amount":5})"}, {"c2", "search"}}, "refunding")});
  AgentRunResult result = run(agent_on(gateway).with_tools(gated_tools()));
  ASSERT_TRUE(result.has_value());
  // One request only: the stop ends the run before another model call.
  EXPECT_EQ(gateway->requests.size(), 1u);
  // The trace ends on the approval observation, with no final line and nothing for c2.
  EXPECT_EQ(result->reasoning, "thought:refunding\nobservation:approval_required:refund");
  EXPECT_TRUE(result->requires_human_review);
  EXPECT_EQ(text(to_value(*result)["approvalRequests"]),
            R"([{"reason":"Tool 'refund' requires human approval before execution.","subject":"tool:refund"}])");
}

TEST(Approvals, ApprovedNameRunsTheToolAndInputKeysApproveOnlyTheirArguments) {
  const std::string wire_args = R"({"to":"x","amount":5})";
  const std::string wire_key = approval_key("wire", true, js(wire_args));
  struct Case {
    const char* name;
    std::string tool;
    std::string arguments;
    ApprovedSet approved;
    bool runs;
  };
  // The reordered wire arguments canonicalise to the same text as wire_args, so wire_key approves
  // them. A bare "wire" does not, because wire's key carries a digest.
  const Case cases[] = {
      {"name approved", "refund", "{}", {"refund"}, true},
      {"other name approved", "refund", "{}", {"wire"}, false},
      {"exact input key", "wire", R"({"amount":5,"to":"x"})", {wire_key}, true},
      {"plain name does not approve an input tool", "wire", wire_args, {"wire"}, false},
      {"other arguments", "wire", R"({"to":"y","amount":5})", {wire_key}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto gateway = script({calls({{"c1", c.tool, c.arguments}}), reply("FINAL: ok")});
    AgentRunResult result = run(agent_on(gateway).with_tools(gated_tools()), {}, c.approved);
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->requires_human_review, !c.runs);
    // A run that executes the tool reaches the second scripted reply; a stopped run sends only one
    // request.
    EXPECT_EQ(gateway->requests.size(), c.runs ? 2u : 1u);
    // For a stopped wire call, the approval item carries the key for the arguments actually sent,
    // plus a copy of those arguments.
    if (!c.runs && c.tool == "wire") {
      const ApprovalRequestItem& item = result->approval_requests.at(0);
      EXPECT_EQ(item.approval_key, approval_key("wire", true, js(c.arguments)));
      EXPECT_EQ(text(*item.input), text(js(c.arguments)));
    }
  }
}

TEST(Approvals, StopAddsNoMessageSoTheConversationEndsWithTheAsk) {
  // Through the text protocol the stop is the same: no observation message follows.
  auto gateway = script({reply("ACTION: refund {}")});
  ReActAgent agent = agent_on(gateway).with_tools(gated_tools());
  ApprovedSet approved;
  // Only the agent and the approved set are given; the other members start empty.
  AgentRun state{agent, approved, {}, {}, {}, {}, {}, {}, {}, {}};
  state.messages.push_back(llm::LlmMessage{"assistant", "ACTION: refund {}", {}, {}, {}, {}});
  // nullopt stands for the absent native call id, as on the text path. The result is true when the
  // run must stop.
  auto stop = async::sync_wait(execute_tool_call(state, std::nullopt, "refund", js("{}")));
  ASSERT_TRUE(stop.has_value());
  EXPECT_TRUE(*stop);
  // No observation message is added, so the conversation still ends with the assistant's ask.
  EXPECT_EQ(state.messages.size(), 1u);
  EXPECT_EQ(state.trace, std::vector<std::string>{"observation:approval_required:refund"});
}

TEST(Todos, NormalizeCleansTheList) {
  struct Case {
    const char* arguments;
    const char* todos;
  };
  const Case cases[] = {
      {R"({"todos":[{"text":"  a  "},{"text":""},{"id":" ","text":"c","status":"done"}]})",
       R"([{"id":"todo-1","status":"pending","text":"a"},{"id":"todo-3","status":"pending","text":"c"}])"},
      {R"({"todos":[{"id":"x1 ","text":"t","status":"completed"},{"text":"u","status":"COMPLETED"},)"
       R"({"text":"v","status":"in_progress"},7,{"text":5}]})",
       R"([{"id":"x1 ","status":"completed","text":"t"},{"id":"todo-2","status":"pending","text":"u"},)"
       R"({"id":"todo-3","status":"in_progress","text":"v"}])"},
      {"{}", "[]"},
      {R"({"todos":{}})", "[]"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(text(todos_to_value(normalize_todos(js(c.arguments)))), c.todos) << c.arguments;
  }
}

TEST(Todos, LastPlanWinsAndAnEmptyPlanStillReplaces) {
  auto registry = std::make_shared<InMemoryToolRegistry>();
  RegisteredTool todos = write_todos_tool();
  EXPECT_EQ(todos.definition.name, "writeTodos");
  EXPECT_FALSE(todos.definition.requires_approval);
  // The schema is written with sorted keys, which is why "additionalProperties" comes first.
  EXPECT_EQ(text(*todos.definition.parameters),
            R"({"additionalProperties":false,"properties":{"todos":{"items":{"properties":{"id":{"type":"string"},)"
            R"("status":{"enum":["pending","in_progress","completed"],"type":"string"},"text":{"type":"string"}},)"
            R"("required":["text","status"],"type":"object"},"type":"array"}},"required":["todos"],"type":"object"})");
  registry->register_tool(todos.definition, todos.handler);

  auto gateway = script({calls({{"c1", "writeTodos", R"({"todos":[{"text":"a"}]})"}}),
                         calls({{"c2", "writeTodos", R"({"todos":[{"text":"b","status":"completed"}]})"}}),
                         reply("FINAL: planned")});
  AgentRunResult result = run(agent_on(gateway).with_tools(registry));
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(text(to_value(*result)["todos"]), R"([{"id":"todo-1","status":"completed","text":"b"}])");

  gateway = script({calls({{"c1", "writeTodos", R"({"todos":[{"text":"a"}]})"}}),
                    calls({{"c2", "writeTodos", "{}"}}), reply("FINAL: none")});
  result = run(agent_on(gateway).with_tools(registry));
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(text(to_value(*result)["todos"]), "[]");

  // No successful plan write: no "todos" key at all.
  gateway = script({reply("FINAL: x")});
  result = run(agent_on(gateway).with_tools(registry));
  EXPECT_EQ(to_value(*result).find("todos"), nullptr);
}

TEST(Memory, RememberCallsWithAKeyAreCollectedInOrder) {
  auto registry = std::make_shared<InMemoryToolRegistry>();
  // The handler returns a key for most texts. "nokey" returns an object without a key, and "fails"
  // returns an error.
  registry->register_tool(tool_def("rememberMemory"), sync_tool([](json::Value args) -> ToolResult {
                            if (args["text"].as_string() == "nokey") return js(R"({"id":"k"})");
                            if (args["text"].as_string() == "fails") return std::unexpected("full");
                            return json::Value(json::Object{{"key", json::Value("k-" + std::string(args["text"].as_string()))}});
                          }));
  // Of five calls, only "one" and "two" give a key, so only they are collected, in call order with
  // their text and the "remember" op.
  auto gateway = script({calls({{"c1", "rememberMemory", R"({"text":"one"})"},
                                {"c2", "rememberMemory", R"({"text":"nokey"})"},
                                {"c3", "rememberMemory", R"({"text":"fails"})"},
                                {"c4", "rememberMemory", R"({"text":7})"},
                                {"c5", "rememberMemory", R"({"text":"two"})"}}),
                         reply("FINAL: kept")});
  AgentRunResult result = run(agent_on(gateway).with_tools(registry));
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(text(to_value(*result)["memoryWrites"]),
            R"([{"key":"k-one","op":"remember","text":"one"},{"key":"k-two","op":"remember","text":"two"}])");

  // When no call yields a key, "memoryWrites" is left out entirely.
  gateway = script({calls({{"c1", "rememberMemory", R"({"text":"nokey"})"}}), reply("FINAL: x")});
  result = run(agent_on(gateway).with_tools(registry));
  EXPECT_EQ(to_value(*result).find("memoryWrites"), nullptr);
}

}  // namespace
}  // namespace keldrun::agents
