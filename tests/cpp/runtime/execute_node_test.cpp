/*
 * Runs a single node's execution through the Harness runtime and checks attempts, error edges,
 * goto routing, gates, timers and signals, interrupts, injected inputs, fan-out branches and the
 * order of clock readings. Handlers come from scripted, a fixed list of outputs, or failing, an
 * output that carries an error message. Each test compares the run result with the event lines
 * from h.events and with the checkpoint ids or history. The tests show that failed attempts are
 * neither checkpointed nor counted in the version, that a Failed run is still a value while a
 * missing handler is an error, and that a fan-out node with its branches makes one step.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <deque>

#include "async/event.h"
#include "support.h"

namespace keldrun::runtime {
namespace {

using testing::G;
using testing::Harness;
using testing::js;
using testing::Lines;
using testing::obj;
using testing::text;

// A handler that answers from a script, one output per call, the last repeating.
SharedNodeHandler scripted(std::vector<NodeOutput> outputs, int* calls = nullptr) {
  // The script is shared so that copies of the handler answer from the same list.
  auto script = std::make_shared<const std::vector<NodeOutput>>(std::move(outputs));
  return sync_handler([script, calls](graph::GraphState) {
    size_t i = 0;
    // Without a counter every call returns the first output. With one, call n gets output n
    // clamped to the last: with three outputs the fifth call reads index min(4, 2) = 2. The
    // counter is held by raw pointer and must outlive the handler.
    if (calls != nullptr) i = static_cast<size_t>((*calls)++);
    return (*script)[std::min(i, script->size() - 1)];
  });
}

NodeOutput failing(std::string message,
                   std::optional<graph::FailureCategory> category = std::nullopt,
                   std::string_view update = "{}") {
  // A failing output still carries an update. The tests show it is never applied: x stays 0 and
  // "bad" never appears.
  NodeOutput out = NodeOutput::update(obj(update));
  out.error = std::move(message);
  out.category = category;
  return out;
}

G with_retries(uint32_t attempts) {
  G g = G("a").node("a");
  // last() is the node just added, "a".
  g.last().retry_policy = graph::RetryPolicy{attempts, 5000};
  return g;
}

TEST(Attempts, FailuresAreRetriedAtOnceAndOnlyTheSuccessCounts) {
  Harness h(with_retries(3));
  int calls = 0;
  // The first two attempts fail with different categories and their own updates. Only the third's
  // update lands, and version goes to 1 once, not once per attempt.
  h.on("a", scripted({failing("one", graph::FailureCategory::Transient, R"({"bad":1})"),
                      failing("two", graph::FailureCategory::Permanent, R"({"bad":2})"),
                      NodeOutput::update(obj(R"({"good":3})"))},
                     &calls));
  RunResult r = h.start("r");
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->status, graph::GraphStatus::Completed);
  EXPECT_EQ(text(r->channels), R"({"good":3})");
  EXPECT_EQ(r->version, 1u);
  EXPECT_EQ(h.events("r"), (Lines{"started a", "failed a #1 one (transient)",
                                  "failed a #2 two (permanent)", R"(completed a {"good":3})",
                                  "run completed"}));
  EXPECT_EQ(h.checkpoint_ids("r"), (Lines{"r:0", "r:1"}));  // attempts are not checkpointed
}

TEST(Attempts, NumberOfAttempts) {
  struct Case {
    std::optional<uint32_t> max_attempts;
    int calls;
  } cases[] = {{std::nullopt, 1}, {0, 1}, {1, 1}, {4, 4}};
  for (const Case& c : cases) {
    G g = G("a").node("a");
    if (c.max_attempts) g.last().retry_policy = graph::RetryPolicy{*c.max_attempts, 0};
    Harness h(g);
    int calls = 0;
    h.on("a", scripted({failing("no")}, &calls));
    RunResult r = h.start("r");
    ASSERT_TRUE(r.has_value());
    // Every attempt fails, so each case ends Failed.
    EXPECT_EQ(r->status, graph::GraphStatus::Failed);
    EXPECT_EQ(calls, c.calls);
  }
}

TEST(Attempts, ExhaustedFailureFollowsTheErrorEdge) {
  // a has a plain edge to b and two error edges. The error edge to fix, declared first, is taken;
  // the plain edge is not followed after a failure.
  G g = with_retries(2).node("b").node("fix").edge("a", "b").error_edge("a", "fix").error_edge(
      "a", "b");
  Harness h(g);
  int calls = 0;
  h.on("a", scripted({failing("first"), failing("last", graph::FailureCategory::Transient)}, &calls));
  h.returns("fix", R"({"fixed":true})");
  // The old string in __lastError is replaced by the record of the final attempt: number 2,
  // transient, "last".
  RunResult r = h.start("r", R"({"__lastError":"old"})");
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->status, graph::GraphStatus::Completed);
  EXPECT_EQ(r->current_node_id, "fix");
  EXPECT_EQ(text(r->channels),
            R"({"__lastError":{"attempt":2,"category":"transient","message":"last","nodeId":"a"},"fixed":true})");
  EXPECT_EQ(h.events("r"),
            (Lines{"started a", "failed a #1 first (unknown)", "failed a #2 last (transient)",
                   "routed a via e2 to fix: last (transient)", "started fix",
                   R"(completed fix {"fixed":true})", "run completed"}));
  // The routed step is checkpointed with its own version.
  std::vector<Checkpoint> history = h.rt->checkpointer().history("r");
  // Three checkpoints: start, the routed step, and completion. The routed step bumps the version
  // to 1 even though a's attempts all failed.
  ASSERT_EQ(history.size(), 3u);
  EXPECT_EQ(history[1].state.current_node_id, "fix");
  EXPECT_EQ(history[1].state.status, graph::GraphStatus::Running);
  EXPECT_EQ(history[1].state.version, 1u);
}

TEST(Attempts, ExhaustedFailureWithoutErrorEdgeFailsTheRun) {
  Harness h(G("a").node("a").node("b").edge("a", "b"));
  h.on("a", scripted({failing("broken", std::nullopt, R"({"x":1})")}));
  RunResult r = h.start("r", R"({"x":0})");
  ASSERT_TRUE(r.has_value());  // a failed run is a result, not an error
  EXPECT_EQ(r->status, graph::GraphStatus::Failed);
  EXPECT_EQ(r->current_node_id, "a");
  EXPECT_EQ(r->version, 1u);
  // The failed attempt's {"x":1} is not applied.
  EXPECT_EQ(text(r->channels), R"({"x":0})");
  EXPECT_EQ(h.events("r"), (Lines{"started a", "failed a #1 broken (unknown)", "run failed broken"}));
  EXPECT_EQ(h.checkpoint_ids("r"), (Lines{"r:0", "r:1"}));
}

TEST(Attempts, MissingHandlerIsAnErrorNotAFailure) {
  // The error edge exists but is not taken, and no retry happens: the events stop after "started
  // a".
  G g = with_retries(3).node("fix").error_edge("a", "fix");
  Harness h(g);
  RunResult r = h.start("r");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message(), "no node handler registered for 'a'");
  EXPECT_EQ(h.events("r"), (Lines{"started a"}));
}

TEST(Attempts, HandlerIsLookedUpByNodeIdNotType) {
  Harness h(G("a").node("a", graph::NodeType::Agent).node("t", graph::NodeType::Tool).edge("a", "t"));
  h.returns("a", R"({"a":1})");
  h.returns("t", R"({"t":1})");
  // The handler registered under the type name "agent" is never called, so "wrong" never appears.
  h.returns("agent", R"({"wrong":1})");
  RunResult r = h.start("r");
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(text(r->channels), R"({"a":1,"t":1})");
}

TEST(Routing, GotoOverridesEdges) {
  struct Case {
    // go is the goto list, started the nodes expected to start, and stop the node the run ends at.
    std::vector<graph::NodeId> go;
    Lines started;
    const char* stop;
  } cases[] = {
      {{"z", "y"}, {"a", "z"}, "z"},
      {{}, {"a"}, "a"},
  };
  for (const Case& c : cases) {
    Harness h(G("a").node("a").node("b").node("y").node("z").edge("a", "b"));
    NodeOutput out;
    out.goto_ = c.go;
    h.on("a", scripted({out}));
    for (const char* n : {"b", "y", "z"}) h.returns(n, "{}");
    RunResult r = h.start("r");
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->status, graph::GraphStatus::Completed);
    EXPECT_EQ(r->current_node_id, c.stop);
    Lines started;
    for (const std::string& e : h.events("r")) {
      // Collects the node names from "started X" lines.
      if (e.rfind("started ", 0) == 0) started.push_back(e.substr(8));
    }
    // With {"z","y"} only z starts and the run ends there, so y is never started and the edge to b
    // is ignored. An empty goto list ends the run at a.
    EXPECT_EQ(started, c.started);
  }
}

TEST(Suspension, HumanGateChangesOnlyTheStatus) {
  // The gate changes the status only: version stays 0, channels stay as given, and one checkpoint
  // is added for the suspension.
  Harness h(G("g").gate("g").node("b").edge("g", "b"));
  RunResult r = h.start("r", R"({"k":1})");
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->status, graph::GraphStatus::Suspended);
  EXPECT_EQ(r->current_node_id, "g");
  EXPECT_EQ(r->version, 0u);
  EXPECT_EQ(text(r->channels), R"({"k":1})");
  EXPECT_EQ(h.events("r"), (Lines{"started g", "suspended g human-gate"}));
  EXPECT_EQ(h.checkpoint_ids("r"), (Lines{"r:0", "r:1"}));
}

TEST(Suspension, TimersAndSignals) {
  struct Case {
    std::optional<std::string> wake_at;
    std::optional<std::string> signal;
    const char* reason;
    const char* suspend;
  } cases[] = {
      {"1700000000000", std::nullopt, "timer", R"({"reason":"timer","wakeAt":"1700000000000"})"},
      {std::nullopt, "approve", "signal", R"({"awaitingSignal":"approve","reason":"signal"})"},
      {"5", "approve", "signal", R"({"awaitingSignal":"approve","reason":"signal","wakeAt":"5"})"},
  };
  // wake_at alone gives reason "timer"; a signal gives "signal" whether or not wake_at is also
  // set. The record holds only the fields provided.
  for (const Case& c : cases) {
    // "pin" is no-log, to show redaction in events but not in the state.
    Harness h(G("a").channel("pin", graph::ChannelReducer::Replace, std::nullopt, true)
                  .node("a").node("b").edge("a", "b"));
    NodeOutput out = NodeOutput::update(obj(R"({"pin":"1234","x":1})"));
    out.wake_at = c.wake_at;
    out.awaiting_signal = c.signal;
    h.on("a", scripted({out}));
    h.returns("b", R"({"y":1})");
    RunResult r = h.start("r");
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->status, graph::GraphStatus::Suspended);
    EXPECT_EQ(r->version, 1u);
    EXPECT_EQ(text(r->channels),
              std::string(R"({"__suspend":)") + c.suspend + R"(,"pin":"1234","x":1})");
    // The completed event masks pin, but the channels keep "1234".
    EXPECT_EQ(h.events("r"),
              (Lines{"started a", R"(completed a {"pin":"[REDACTED_NO_LOG]","x":1})",
                     std::string("suspended a ") + c.reason}));
    // Resuming moves past the node and drops the suspension record.
    RunResult done = h.resume("r");
    ASSERT_TRUE(done.has_value());
    EXPECT_EQ(done->status, graph::GraphStatus::Completed);
    EXPECT_EQ(done->current_node_id, "b");
    // After resuming, "__suspend" is gone and b's update is added.
    EXPECT_EQ(text(done->channels), R"({"pin":"1234","x":1,"y":1})");
  }
}

TEST(Suspension, InterruptAppliesOnlyItsOwnUpdate) {
  Harness h(G("a").node("a").node("b").edge("a", "b"));
  NodeOutput out = NodeOutput::update(obj(R"({"y":2})"));
  // The interrupt outranks both goto and wake_at. Its own update {"x":1} is applied, the node's
  // {"y":2} is not, and its reason names the suspension.
  out.interrupt = Interrupt{"agent-approval-required", obj(R"({"x":1})")};
  out.goto_ = std::vector<graph::NodeId>{"b"};
  out.wake_at = "9";
  h.on("a", scripted({out}));
  RunResult r = h.start("r");
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->status, graph::GraphStatus::Suspended);
  EXPECT_EQ(r->current_node_id, "a");
  EXPECT_EQ(r->version, 1u);
  EXPECT_EQ(text(r->channels), R"({"x":1})");
  EXPECT_EQ(h.events("r"), (Lines{"started a", "suspended a agent-approval-required"}));
}

TEST(Injection, OneValueServesEveryAttemptAndStaysOutOfTheState) {
  Harness h(with_retries(2));
  std::vector<std::string> seen;
  // Records what each attempt sees. The first attempt errors to force a retry.
  h.on("a", sync_handler([&](graph::GraphState s) {
         const json::Value* v = s.channels.find("__injected__");
         seen.push_back(v != nullptr ? text(*v) : "none");
         NodeOutput out;
         if (seen.size() == 1) out.error = "retry";
         return out;
       }));
  // Inputs queue per run and node: two for r/a and one for other/a, which this run never sees.
  h.rt->enqueue_injected_input("r", "a", js(R"({"answer":"yes"})"));
  h.rt->enqueue_injected_input("r", "a", js("2"));
  h.rt->enqueue_injected_input("other", "a", js("3"));
  RunResult r = h.start("r");
  ASSERT_TRUE(r.has_value());
  // Both attempts get the same first value, so a retry takes nothing new from the queue.
  EXPECT_EQ(seen, (std::vector<std::string>{R"({"answer":"yes"})", R"({"answer":"yes"})"}));
  // The injected value is never written into the run's channels.
  EXPECT_EQ(r->channels.find("__injected__"), nullptr);
  // The second value waits for the next execution; nothing was queued for a third.
  ASSERT_TRUE(h.resume("r").has_value());
  ASSERT_TRUE(h.resume("r").has_value());
  EXPECT_EQ(seen, (std::vector<std::string>{R"({"answer":"yes"})", R"({"answer":"yes"})", "2",
                                            "none"}));
}

// The branch "ghost" has no node or handler, yet it only shows "started ghost": it neither
// completes nor fails the run.
TEST(FanOut, BranchesRunAfterTheNodeAndJoin) {
  G g = G("a").channel("log", graph::ChannelReducer::Append)
            .node("a").node("b").node("c").node("d").node("e").edge("a", "e");
  // nodes[0] is "a"; its branches are b, ghost and c, and d is the join.
  g.def.nodes[0].fan_out = graph::FanOut{{"b", "ghost", "c"}, "d"};
  Harness h(g);
  h.returns("a", R"({"log":"a","who":"a"})");
  h.returns("b", R"({"log":"b","who":"b"})");
  // A branch's error, routing and suspension requests are ignored; only its update counts.
  NodeOutput c_out = failing("ignored", std::nullopt, R"({"log":"c","who":"c"})");
  c_out.goto_ = std::vector<graph::NodeId>{"e"};
  c_out.interrupt = Interrupt{"nope", obj(R"({"x":1})")};
  h.on("c", scripted({c_out}));
  h.returns("d", R"({"log":"d"})");
  h.returns("e", R"({"log":"e"})");
  RunResult r = h.start("r");
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->status, graph::GraphStatus::Completed);
  EXPECT_EQ(r->current_node_id, "d");
  // The log appends a, b, c, d in list order. "who" replaces and keeps c's value, the last branch.
  // c's error, goto and interrupt have no effect, and the edge to e is not taken.
  EXPECT_EQ(text(r->channels), R"({"log":["a","b","c","d"],"who":"c"})");
  EXPECT_EQ(h.events("r"),
            (Lines{"started a", R"(completed a {"log":"a","who":"a"})", "started b", "started ghost",
                   "started c", R"(completed b {"log":"b","who":"b"})",
                   R"(completed c {"log":"c","who":"c"})", "started d", R"(completed d {"log":"d"})",
                   "run completed"}));
  // One step, one version, one checkpoint for the node and its branches.
  EXPECT_EQ(h.checkpoint_ids("r"), (Lines{"r:0", "r:1", "r:2"}));
  std::vector<Checkpoint> history = h.rt->checkpointer().history("r");
  EXPECT_EQ(history[1].state.version, 1u);
  // The checkpoint after the step already names the join d as current, with version 1.
  EXPECT_EQ(history[1].state.current_node_id, "d");
}

TEST(FanOut, BranchesAreNotSteps) {
  // The limit of 2 allows a with its branches as one step and d as the second; if branches
  // counted, the run would exceed the limit.
  G g = G("a").limit(2).node("a").node("b").node("c").node("d");
  g.def.nodes[0].fan_out = graph::FanOut{{"b", "c"}, "d"};
  Harness h(g);
  for (const char* n : {"a", "b", "c", "d"}) h.returns(n, "{}");
  RunResult r = h.start("r");
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->status, graph::GraphStatus::Completed);
}

// Branches receive the state after the fanning node's own update (without its injected value and
// without consulting the inbox themselves), are called as handlers whatever their node type, and
// the fanning node's own routing request is ignored.
TEST(FanOut, BranchesSeeTheNodesResultAndOnlyJoin) {
  G g = G("a").node("a").gate("g").node("b").node("d").node("z").edge("a", "z");
  g.def.nodes[0].fan_out = graph::FanOut{{"g", "b"}, "d"};
  Harness h(g);
  NodeOutput a_out = NodeOutput::update(obj(R"({"x":1})"));
  // a's goto to z is ignored: z never starts and its update never lands.
  a_out.goto_ = std::vector<graph::NodeId>{"z"};
  h.on("a", scripted({a_out}));
  Lines seen;
  for (const char* n : {"g", "b"}) {
    h.on(n, sync_handler([&seen, n](graph::GraphState s) {
           seen.push_back(std::string(n) + " v" + std::to_string(s.version) + " " +
                          text(s.channels));
           return NodeOutput::update(json::Object{{n, json::Value(true)}});
         }));
  }
  h.returns("d", "{}");
  h.returns("z", R"({"z":1})");
  h.rt->enqueue_injected_input("r", "a", js("1"));
  h.rt->enqueue_injected_input("r", "b", js("2"));
  RunResult r = h.start("r");
  ASSERT_TRUE(r.has_value());
  // Both branches see version 1 and x:1 with no "__injected__", although a had a queued value.
  EXPECT_EQ(seen, (Lines{R"(g v1 {"x":1})", R"(b v1 {"x":1})"}));
  EXPECT_EQ(r->status, graph::GraphStatus::Completed);
  EXPECT_EQ(r->current_node_id, "d");
  EXPECT_EQ(text(r->channels), R"({"b":true,"g":true,"x":1})");
  EXPECT_EQ(h.events("r"),
            (Lines{"started a", R"(completed a {"x":1})", "started g", "started b",
                   R"(completed g {"g":true})", R"(completed b {"b":true})", "started d",
                   "completed d {}", "run completed"}));
  // b's queued input was not consumed by its branch run.
  EXPECT_EQ(h.rt->consume_injected_input("r", "b"), js("2"));  // still waiting for "b"
}

// Branches that wait interleave on the executor; their results are still applied in list
// order. Here "b" waits for "c" to finish, which would deadlock if branches ran one by one.
TEST(FanOut, WaitingBranchesInterleaveAndApplyInListOrder) {
  G g = G("a").node("a").node("b").node("c").node("d");
  g.def.nodes[0].fan_out = graph::FanOut{{"b", "c"}, "d"};
  Harness h(g);
  // One event shared by both handlers. b suspends on it until c sets it.
  auto c_done = std::make_shared<async::Event>();
  auto log = std::make_shared<std::vector<std::string>>();
  h.returns("a", "{}");
  h.on("b", make_handler([c_done, log](graph::GraphState) -> async::Task<NodeOutput> {
         log->push_back("b waits");
         co_await *c_done;
         log->push_back("b resumes");
         co_return NodeOutput::update(obj(R"({"last":"b","b":1})"));
       }));
  h.on("c", make_handler([c_done, log](graph::GraphState) -> async::Task<NodeOutput> {
         log->push_back("c runs");
         c_done->set();
         co_return NodeOutput::update(obj(R"({"last":"c","c":1})"));
       }));
  h.returns("d", "{}");
  RunResult r = h.start("r");
  ASSERT_TRUE(r.has_value());
  // b suspended at co_await, c ran and set the event, then b resumed.
  EXPECT_EQ(*log, (std::vector<std::string>{"b waits", "c runs", "b resumes"}));
  // b finished last, yet its update is applied first, so "last" ends as c's value.
  EXPECT_EQ(text(r->channels), R"({"b":1,"c":1,"last":"c"})");
  Lines events = h.events("r");
  // Indices 0 to 3 are "started a", "completed a", "started b" and "started c". The completed
  // events also follow list order.
  EXPECT_EQ(events[4], R"(completed b {"b":1,"last":"b"})");
  EXPECT_EQ(events[5], R"(completed c {"c":1,"last":"c"})");
}

// Every timestamp is its own clock reading, so the counting clock shows the order in which a
// step updates the state, saves its checkpoint and emits its events.
TEST(Lifecycle, ClockReadingsFollowTheOrderOfEachStep) {
  Harness h(G("a").node("a").gate("g").node("b").edge("a", "g").edge("g", "b"));
  h.returns("a", "{}");
  h.returns("b", "{}");
  ASSERT_TRUE(h.start("r").has_value());
  ASSERT_TRUE(h.resume("r").has_value());
  Lines log;
  for (const Checkpoint& c : h.rt->checkpointer().history("r")) {
    // Each line starts with its clock reading, so sorting restores the order of the calls.
    log.push_back(c.created_at + " saved " + c.checkpoint_id + " updatedAt " + c.state.updated_at);
  }
  for (const RunEvent& e : h.rt->event_bus().events()) {
    log.push_back(e.timestamp + " " + testing::describe(e));
  }
  std::sort(log.begin(), log.end(), [](const std::string& x, const std::string& y) {
    // stoi reads only the leading digits.
    return std::stoi(x) < std::stoi(y);
  });
  // For r:1 the state is stamped at 5 and saved at 6, after "completed a" at 4. "resumed b" at 12
  // falls between the updatedAt at 11 and the save at 13. "run completed" at 18 follows the last
  // save.
  EXPECT_EQ(log, (Lines{"2 saved r:0 updatedAt 1", "3 started a", "4 completed a {}",
                        "6 saved r:1 updatedAt 5", "7 started g", "9 saved r:2 updatedAt 8",
                        "10 suspended g human-gate", "12 resumed b", "13 saved r:3 updatedAt 11",
                        "14 started b", "15 completed b {}", "17 saved r:4 updatedAt 16",
                        "18 run completed"}));
}

// Per step kind: what changes in the state, and that exactly one checkpoint is saved.
TEST(Lifecycle, VersionAndUpdatedAtMoveTogether) {
  Harness h(G("a").node("a").gate("g").node("b").edge("a", "g").edge("g", "b"));
  h.returns("a", R"({"x":1})");
  h.returns("b", R"({"y":1})");
  RunResult suspended = h.start("r");
  ASSERT_TRUE(suspended.has_value());
  std::vector<Checkpoint> history = h.rt->checkpointer().history("r");
  ASSERT_EQ(history.size(), 3u);
  const graph::GraphState& start = history[0].state;
  const graph::GraphState& after_a = history[1].state;
  const graph::GraphState& at_gate = history[2].state;
  EXPECT_EQ(start.version, 0u);
  // At start the state is stamped once for both times.
  EXPECT_EQ(start.created_at, start.updated_at);
  EXPECT_EQ(after_a.version, 1u);
  EXPECT_NE(after_a.updated_at, start.updated_at);
  EXPECT_EQ(at_gate.version, 1u);  // the gate changes the status only ...
  EXPECT_NE(at_gate.updated_at, after_a.updated_at);  // ... and the suspension time
  // The gate leaves the channels exactly as after a.
  EXPECT_EQ(at_gate.channels, after_a.channels);
  for (const Checkpoint& c : history) {
    // Each saved state carries its own checkpoint id, and created_at stays the run's first
    // reading.
    EXPECT_EQ(c.state.checkpoint_id, c.checkpoint_id);
    EXPECT_EQ(c.run_id, "r");
    EXPECT_EQ(c.state.created_at, start.created_at);
  }
}

}  // namespace
}  // namespace keldrun::runtime
