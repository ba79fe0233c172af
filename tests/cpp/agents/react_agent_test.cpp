/*
 * Tests the ReAct agent loop against the scripted gateway from support.h, which replays canned
 * model responses and records every request it receives. Each test builds an agent with agent_on,
 * may attach a tool registry with with_tools, and drives one run to completion with run. It then
 * checks the reasoning trace, the number of model calls, and the recorded requests. Further tests
 * cover usage totals, gateway errors, streaming, the media channel and parse_action on its own.
 */
#include <gtest/gtest.h>

#include "agents/react_agent.h"
#include "support.h"

namespace keldrun::agents {
namespace {

using namespace testing;

// search answers {"ok":true}; fail fails with "boom"; plain has no schema.
std::shared_ptr<const InMemoryToolRegistry> common_tools() {
  auto registry = std::make_shared<InMemoryToolRegistry>();
  registry->register_tool(tool_def("search"), answering(R"({"ok":true})"));
  registry->register_tool(tool_def("fail"),
                          sync_tool([](json::Value) -> ToolResult { return std::unexpected("boom"); }));
  // Resetting parameters leaves "plain" without a schema. Later cases expect it to be reachable
  // through the text ACTION protocol but never offered to the model as a native tool definition.
  ToolDefinition plain = tool_def("plain");
  plain.parameters.reset();
  registry->register_tool(plain, answering(R"("plain done")"));
  return registry;
}

// The ids of native tool calls that no later tool message answers. Providers refuse a
// conversation that leaves a call of theirs unanswered, so no request may have any.
std::vector<std::string> unanswered_calls(const llm::LlmRequest& request) {
  std::vector<std::string> open;
  for (const llm::LlmMessage& m : request.messages) {
    if (m.tool_calls) {
      // Every call id is collected in message order, so ids from several assistant turns can all
      // be open at once.
      for (const llm::LlmToolCall& c : *m.tool_calls) open.push_back(c.id);
    }
    // std::erase drops every open entry with this id, so one tool reply answers duplicate ids. A
    // reply that comes before its call removes nothing, and the later call stays open.
    if (m.role == "tool" && m.tool_call_id) std::erase(open, *m.tool_call_id);
  }
  return open;
}

// One row of the loop table: the canned responses, the exact expected trace, and how many requests
// the gateway must record.
struct LoopCase {
  const char* name;
  std::vector<llm::LlmResult> script;
  // The expected trace: "thought:", "observation:" and "final:" lines joined by newlines, with no
  // trailing newline.
  std::string reasoning;
  size_t model_calls;
  // When false, the agent runs with no registry, so every tool lookup fails.
  bool with_tools = true;
};

TEST(ReActAgent, LoopOutcomes) {
  // The rows show several parsing rules. The answer is the trimmed text after the first upper-case
  // "FINAL:", so "Done. FINAL: a FINAL: b" gives "a FINAL: b". A reply with neither marker is the
  // answer as a whole, trimmed. A lower-case "action:" is not an action. Each native call gives
  // one observation, in call order. A failing tool's observation is the JSON string
  // "tool_error:boom", while an unknown tool's is bare text.
  const LoopCase cases[] = {
      {"final at once", {reply("FINAL: 42")}, "thought:FINAL: 42\nfinal:42", 1},
      {"answer without marker", {reply("  The answer is 7.\n")},
       "thought:The answer is 7.\nfinal:The answer is 7.", 1},
      {"first marker wins", {reply("Done. FINAL: a FINAL: b")},
       "thought:Done. FINAL: a FINAL: b\nfinal:a FINAL: b", 1},
      {"lower-case action is an answer", {reply("action: search")},
       "thought:action: search\nfinal:action: search", 1},
      {"empty reply", {reply("")}, "thought:\nfinal:", 1},
      {"empty tool call list is text", {calls({}, "FINAL: x")}, "thought:FINAL: x\nfinal:x", 1},
      {"native call then answer",
       {calls({{"c1", "search", R"({"q":"x"})"}}, " looking "), reply("FINAL: found")},
       "thought:looking\nobservation:{\"ok\":true}\nthought:FINAL: found\nfinal:found", 2},
      {"two native calls in one response",
       {calls({{"c1", "search"}, {"c2", "fail"}}), reply("FINAL: ok")},
       "thought:\nobservation:{\"ok\":true}\nobservation:\"tool_error:boom\"\nthought:FINAL: "
       "ok\nfinal:ok",
       2},
      {"text action", {reply("ACTION: search {\"q\":\"x\"}"), reply("FINAL: y")},
       "thought:ACTION: search {\"q\":\"x\"}\nobservation:{\"ok\":true}\nthought:FINAL: y\nfinal:y",
       2},
      {"text action reaches a tool without schema", {reply("ACTION: plain"), reply("done")},
       "thought:ACTION: plain\nobservation:\"plain done\"\nthought:done\nfinal:done", 2},
      {"unknown tool, loop goes on", {reply("ACTION: nope {}"), reply("FINAL: z")},
       "thought:ACTION: nope {}\nobservation:tool_not_found:nope\nthought:FINAL: z\nfinal:z", 2},
      {"unknown native tool, loop goes on",
       {calls({{"c1", "nope"}, {"c2", "search"}}), reply("FINAL: z")},
       "thought:\nobservation:tool_not_found:nope\nobservation:{\"ok\":true}\nthought:FINAL: "
       "z\nfinal:z",
       2},
      {"no registry: not found", {reply("ACTION: search"), reply("FINAL: z")},
       "thought:ACTION: search\nobservation:tool_not_found:search\nthought:FINAL: z\nfinal:z", 2,
       false},
  };
  for (const LoopCase& c : cases) {
    SCOPED_TRACE(c.name);
    auto gateway = script(c.script);
    ReActAgent agent = agent_on(gateway);
    // with_tools takes the agent as an rvalue and returns a new one, so the result is assigned
    // back to the same variable.
    if (c.with_tools) agent = std::move(agent).with_tools(common_tools());
    AgentRunResult result = run(agent);
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->reasoning, c.reasoning);
    // One request per model turn: a final answer on turn one means exactly one call.
    EXPECT_EQ(gateway->requests.size(), c.model_calls);
    EXPECT_FALSE(result->requires_human_review);
    // This is checked on every request, not only the last, because each request is sent to the
    // provider on its own.
    for (const llm::LlmRequest& r : gateway->requests) {
      EXPECT_EQ(unanswered_calls(r), std::vector<std::string>{});
      // A conversation that ends on the model's own turn asks it to continue that turn.
      EXPECT_NE(r.messages.back().role, "assistant");
    }
  }
}

TEST(ReActAgent, UnknownNativeToolIsAnsweredWithItsObservation) {
  auto gateway = script({calls({{"c1", "nope"}}), reply("FINAL: z")});
  ASSERT_TRUE(run(agent_on(gateway).with_tools(common_tools())).has_value());
  // Request 1 is the second model call. Its last message must be the tool reply that answers the
  // unknown call c1.
  const llm::LlmMessage& answer = gateway->requests.at(1).messages.back();
  EXPECT_EQ(answer.role, "tool");
  EXPECT_EQ(answer.tool_call_id, "c1");
  EXPECT_EQ(answer.name, "nope");
  EXPECT_EQ(answer.content, "tool_not_found:nope");
}

TEST(ReActAgent, ToolOnEveryTurnStopsAfterMaxTurnsWithoutFinalLine) {
  // The gateway repeats the last script entry, so every turn asks for search again and no answer
  // ever comes.
  auto gateway = script({calls({{"c", "search"}})});
  ReActAgent agent = agent_on(gateway).with_tools(common_tools());
  AgentRunResult result = run(agent);
  ASSERT_TRUE(result.has_value());
  // Six requests is the default turn limit seen here. The run still succeeds, but its trace stops
  // on the last observation with no final line.
  EXPECT_EQ(gateway->requests.size(), 6u);
  EXPECT_EQ(result->reasoning.find("final:"), std::string::npos);
  EXPECT_TRUE(result->reasoning.ends_with("observation:{\"ok\":true}"));

  agent.max_turns = 2;
  // Clearing requests also resets the gateway's position in its script, because the next response
  // is chosen by the number of recorded requests.
  gateway->requests.clear();
  ASSERT_TRUE(run(agent).has_value());
  EXPECT_EQ(gateway->requests.size(), 2u);
}

TEST(ReActAgent, RequestsCarryTheConversationAndSettings) {
  // Three turns mix the protocols: a native call with the thought "t1", then a text action, then
  // the final answer.
  auto gateway = script({calls({{"c1", "search", R"({"q":"x"})"}}, "t1"),
                         reply("ACTION: search"), reply("FINAL: done")});
  ReActAgent agent = agent_on(gateway).with_tools(common_tools());
  agent.system_prompt = "be brief";
  // Arguments after the agent are the channels, the approved set and the scope. The scope is
  // expected back as the request annotation.
  ASSERT_TRUE(run(agent, obj(R"({"b":[1],"a":"x"})"), {}, "scope-7").has_value());
  ASSERT_EQ(gateway->requests.size(), 3u);

  const llm::LlmRequest& first = gateway->requests[0];
  EXPECT_EQ(first.provider, llm::LlmProvider::Mock);
  EXPECT_EQ(first.model, "m1");
  EXPECT_EQ(first.system, "be brief");
  EXPECT_EQ(first.annotation, "scope-7");
  EXPECT_FALSE(first.temperature || first.max_tokens || first.response_format);
  ASSERT_EQ(first.messages.size(), 1u);
  EXPECT_EQ(first.messages[0].role, "user");
  // The state text writes the channels with sorted keys: {"b":[1],"a":"x"} becomes
  // {"a":"x","b":[1]}. The run's input is a JSON null.
  EXPECT_EQ(first.messages[0].content, "Input: null\nState: {\"a\":\"x\",\"b\":[1]}");
  // Only tools with a schema are offered, in registration order.
  ASSERT_TRUE(first.tools.has_value());
  // Only two of the three registered tools are offered, because "plain" has no schema.
  ASSERT_EQ(first.tools->size(), 2u);
  EXPECT_EQ((*first.tools)[0].name, "search");
  EXPECT_EQ((*first.tools)[1].name, "fail");

  const std::vector<llm::LlmMessage>& m = gateway->requests[2].messages;
  // The five messages of the third request are: the user prompt, the assistant turn carrying
  // native call c1, the tool reply, the assistant text action, and its user observation.
  ASSERT_EQ(m.size(), 5u);
  EXPECT_EQ(m[1].role, "assistant");
  EXPECT_EQ(m[1].content, "t1");
  ASSERT_TRUE(m[1].tool_calls.has_value());
  EXPECT_EQ((*m[1].tool_calls)[0].id, "c1");
  EXPECT_EQ(m[2].role, "tool");
  EXPECT_EQ(m[2].content, "{\"ok\":true}");
  EXPECT_EQ(m[2].tool_call_id, "c1");
  EXPECT_EQ(m[2].name, "search");
  EXPECT_EQ(m[3].role, "assistant");
  EXPECT_FALSE(m[3].tool_calls.has_value());
  // A text-protocol observation returns as a user message with an "observation:" prefix and no
  // call id or name, unlike a native tool reply.
  EXPECT_EQ(m[4].role, "user");
  EXPECT_EQ(m[4].content, "observation:{\"ok\":true}");
  EXPECT_FALSE(m[4].tool_call_id || m[4].name);
}

TEST(ReActAgent, NoToolDefinitionsWithoutSchemasOrRegistry) {
  // The single entry repeats, so both runs below get "FINAL: x" from the same gateway.
  auto gateway = script({reply("FINAL: x")});
  ASSERT_TRUE(run(agent_on(gateway)).has_value());
  auto only_plain = std::make_shared<InMemoryToolRegistry>();
  ToolDefinition plain = tool_def("plain");
  plain.parameters.reset();
  only_plain->register_tool(plain, answering("1"));
  ASSERT_TRUE(run(agent_on(gateway).with_tools(only_plain)).has_value());
  // With no registry, and with only schema-less tools, the tools field is absent rather than an
  // empty list.
  EXPECT_FALSE(gateway->requests[0].tools.has_value());
  EXPECT_FALSE(gateway->requests[1].tools.has_value());
}

TEST(ReActAgent, UsageTotalsAddUpAndCacheCountsStayAbsentUntilReported) {
  // A native-call response with usage set directly, since calls() builds it with zero counts.
  auto gateway = script({[] {
                      llm::LlmResponse r = calls({{"c", "search"}});
                      r.usage.prompt_tokens = 10;
                      r.usage.completion_tokens = 5;
                      return llm::LlmResult(r);
                    }(),
                    reply("FINAL: x", 7, 3)});
  AgentRunResult result = run(agent_on(gateway).with_tools(common_tools()));
  ASSERT_TRUE(result.has_value());
  // Totals per turn: prompt 10+7=17 and completion 5+3=8. No cache count was reported, so no cache
  // key appears.
  EXPECT_EQ(text(to_value(*result)["usage"]), R"({"completionTokens":8,"promptTokens":17})");

  // A prompt count of 0xFFFFFFFF plus 2 on the next turn wraps to 1 in 32 bits. Completion is
  // 1+0=1.
  llm::LlmResponse cached = reply("ACTION: search", 0xFFFFFFFFu, 1);
  cached.usage.cache_read_tokens = 4;
  gateway = script({cached, reply("FINAL: x", 2, 0)});
  result = run(agent_on(gateway).with_tools(common_tools()));
  ASSERT_TRUE(result.has_value());
  // 32-bit sums wrap; a cache count reported once stays in the totals.
  EXPECT_EQ(text(to_value(*result)["usage"]),
            R"({"cacheReadTokens":4,"completionTokens":1,"promptTokens":1})");
}

TEST(ReActAgent, GatewayErrorEndsTheRunWithThatError) {
  // The native call runs, and then the second model call fails.
  auto gateway = script({calls({{"c", "search"}}), std::unexpected(llm::LlmError::provider_error("down"))});
  AgentRunResult result = run(agent_on(gateway).with_tools(common_tools()));
  ASSERT_FALSE(result.has_value());
  // The run returns the gateway's error itself; no partial result is kept.
  EXPECT_EQ(result.error().to_string(), "provider error: down");
}

TEST(ReActAgent, StreamSinkReceivesDeltasLabelledByTurn) {
  auto gateway = script({reply("ACTION: search"), reply("FINAL: ab")});
  ReActAgent agent = agent_on(gateway).with_tools(common_tools());
  std::vector<std::string> seen;
  // Setting a sink makes the agent call stream instead of complete. The sink gets a label, the
  // turn number and each text piece.
  agent.stream_sink = std::make_shared<const StreamSink>(
      [&seen](std::string_view label, uint32_t turn, std::string_view delta) {
        seen.push_back(std::string(label) + "/" + std::to_string(turn) + ":" + std::string(delta));
      });
  AgentRunResult result = run(agent);
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(gateway->streamed, 2);
  // The gateway splits each text at half its length. "ACTION: search" (14 chars) becomes "ACTION:"
  // and " search", and "FINAL: ab" (9 chars) becomes "FINA" and "L: ab". Labels are "turn-" plus
  // the 0-based turn.
  EXPECT_EQ(seen, (std::vector<std::string>{"turn-0/0:ACTION:", "turn-0/0: search",
                                            "turn-1/1:FINA", "turn-1/1:L: ab"}));
  // The final answer is parsed from the whole streamed text, not from either piece.
  EXPECT_EQ(result->reasoning.substr(result->reasoning.rfind('\n') + 1), "final:ab");
}

TEST(ReActAgent, MediaChannelGoesWithTheFirstMessageAndLeavesTheStateText) {
  auto gateway = script({reply("FINAL: seen")});
  ReActAgent agent = agent_on(gateway);
  // The channel named here becomes content blocks of the first message instead of part of the
  // state text.
  agent.media_channel = "pics";
  json::Object channels = obj(
      R"({"pics":[{"type":"image","source":{"kind":"url","url":"http://x/a.png"}}],"q":1})");
  ASSERT_TRUE(run(agent, channels).has_value());
  const llm::LlmMessage& first = gateway->requests[0].messages[0];
  ASSERT_TRUE(first.blocks.has_value());
  ASSERT_EQ(first.blocks->size(), 2u);
  // The text block comes first and holds the state without the "pics" key. The image block follows
  // it.
  EXPECT_EQ((*first.blocks)[0].text, "Input: null\nState: {\"q\":1}");
  EXPECT_EQ((*first.blocks)[1].kind, llm::ContentBlock::Kind::Image);

  // A value that is not a list of blocks is ignored, and still kept out of the state text.
  ASSERT_TRUE(run(agent, obj(R"({"pics":[{"type":"nonsense"}],"q":1})")).has_value());
  // The second run on the same gateway is request 1, and the repeated script again answers "FINAL:
  // seen".
  const llm::LlmMessage& plain = gateway->requests[1].messages[0];
  EXPECT_FALSE(plain.blocks.has_value());
  EXPECT_EQ(plain.content, "Input: null\nState: {\"q\":1}");
}

// parse_action splits an action into a name and arguments. Leading whitespace is skipped, and the
// name ends at the first whitespace, including U+3000. The rest is used as JSON when it parses, so
// "[1,2]" and "5" are kept. Otherwise the arguments are "{}". Empty text gives an empty name.
TEST(ParseAction, NameAndArguments) {
  struct Case {
    const char* text;
    const char* name;
    const char* arguments;
  };
  const Case cases[] = {
      {R"(search {"q":"x"})", "search", R"({"q":"x"})"},
      {"search please", "search", "{}"},
      {"  search", "search", "{}"},
      {"search\t  ", "search", "{}"},
      {"search [1,2]", "search", "[1,2]"},
      {"search 5", "search", "5"},
      {"search\xe3\x80\x80{\"a\":1} ", "search", R"({"a":1})"},  // U+3000 separates
      {"", "", "{}"},
  };
  for (const Case& c : cases) {
    auto [name, arguments] = parse_action(c.text);
    EXPECT_EQ(name, c.name) << c.text;
    EXPECT_EQ(text(arguments), c.arguments) << c.text;
  }
}

}  // namespace
}  // namespace keldrun::agents
