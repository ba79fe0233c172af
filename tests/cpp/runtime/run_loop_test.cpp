/*
 * Drives the runtime's step loop through the test Harness: starting runs, routing between nodes
 * along edges and conditions, step limits, and resuming suspended, failed or finished runs. Each
 * test builds a graph with G, scripts what each handler returns, then checks the returned state,
 * the event lines for a run and the ids of the checkpoints it saved. Events and checkpoints are
 * read back after the call, so the asserted order is the order in which the runtime produced them.
 * Checkpoint ids come from one counter that the runtime shares across runs, and several
 * expectations depend on that.
 */
#include <gtest/gtest.h>

#include "support.h"

namespace keldrun::runtime {
namespace {

using testing::G;
using testing::Harness;
using testing::Lines;
using testing::obj;
using testing::text;

TEST(RunLoop, EntryWithoutEdgesRunsOnceAndCompletes) {
  Harness h(G("a").node("a"));
  h.returns("a", R"({"x":1})");
  RunResult r = h.start("r", R"({"in":true})");
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->status, graph::GraphStatus::Completed);
  EXPECT_EQ(r->current_node_id, "a");
  EXPECT_EQ(r->graph_id, "g");
  // The version is 1 after a's single step.
  EXPECT_EQ(r->version, 1u);
  // a's update is merged into the input channels, and the text lists keys in sorted order.
  EXPECT_EQ(text(r->channels), R"({"in":true,"x":1})");
  EXPECT_EQ(h.events("r"), (Lines{"started a", R"(completed a {"x":1})", "run completed"}));
  // The first checkpoint of a fresh runtime is "{runId}:0", the one after the first step ":1".
  EXPECT_EQ(h.checkpoint_ids("r"), (Lines{"r:0", "r:1"}));
  EXPECT_EQ(r->checkpoint_id, "r:1");
  // The latest stored checkpoint holds exactly the state that was returned.
  EXPECT_EQ(h.rt->checkpointer().load("r")->state, *r);
  // Clock readings: createdAt is the first, updatedAt moved with the step.
  EXPECT_EQ(r->created_at, "1");
  EXPECT_NE(r->updated_at, r->created_at);
}

TEST(RunLoop, CheckpointSequenceIsSharedByAllRuns) {
  Harness h(G("a").node("a").node("b").edge("a", "b"));
  h.returns("a", "{}");
  h.returns("b", "{}");
  ASSERT_TRUE(h.start("r").has_value());
  ASSERT_TRUE(h.start("s").has_value());
  EXPECT_EQ(h.checkpoint_ids("r"), (Lines{"r:0", "r:1", "r:2"}));
  // Each run saves a start checkpoint and one per step, three in all, so the second run's ids
  // continue at 3 from the counter the runtime shares.
  EXPECT_EQ(h.checkpoint_ids("s"), (Lines{"s:3", "s:4", "s:5"}));
}

TEST(RunLoop, UndeclaredEntryFailsAfterTheStartCheckpoint) {
  Harness h(G("ghost").node("a"));
  RunResult r = h.start("r");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), RuntimeError::node_not_declared("ghost"));
  EXPECT_EQ(h.checkpoint_ids("r"), (Lines{"r:0"}));
  // There is not even a start event: the failure comes before any node is started.
  EXPECT_TRUE(h.events().empty());
}

// Routing: which node runs after "a", given its outgoing edges and the registered conditions.
TEST(RunLoop, RoutingAlongEdges) {
  struct Case {
    const char* name;
    G graph;
    Lines started;
  };
  // Each case starts from nodes a, b and c, with routes added only out of a; b and c have no
  // edges, so the run ends after the second node at the latest.
  auto base = [] { return G("a").node("a").node("b").node("c"); };
  // Outgoing edges are tried in declaration order, and the first default edge or true registered
  // condition wins. Error edges, conditionals without a name and unknown condition names never
  // match, and when nothing matches the run completes at a.
  Case cases[] = {
      {"two defaults: first wins", base().edge("a", "b").edge("a", "c"), {"a", "b"}},
      {"unregistered condition is skipped", base().when("a", "b", "nope"), {"a"}},
      {"false condition falls through", base().when("a", "b", "no").edge("a", "c"), {"a", "c"}},
      {"true condition is taken", base().when("a", "b", "yes").edge("a", "c"), {"a", "b"}},
      {"default before conditional shadows it", base().edge("a", "c").when("a", "b", "yes"),
       {"a", "c"}},
      {"error edges are not routes", base().error_edge("a", "b"), {"a"}},
      {"conditional without a name is skipped", base().edge("a", "b", graph::EdgeType::Conditional),
       {"a"}},
      {"condition reads the state", base().when("a", "b", "x is 1").edge("a", "c"), {"a", "b"}},
  };
  for (Case& c : cases) {
    // The conditions are rebuilt for each case because the Harness takes them by move.
    Conditions conditions;
    conditions["yes"] = [](const graph::GraphState&) { return true; };
    conditions["no"] = [](const graph::GraphState&) { return false; };
    conditions["x is 1"] = [](const graph::GraphState& s) {
      const json::Value* x = s.channels.find("x");
      return x != nullptr && *x == json::Value(1);
    };
    Harness h(c.graph, std::move(conditions));
    // Every node writes x as 1, so the "x is 1" condition already sees a's update by the time a's
    // routes are checked.
    for (const char* n : {"a", "b", "c"}) h.returns(n, R"({"x":1})");
    RunResult r = h.start("r");
    ASSERT_TRUE(r.has_value()) << c.name;
    EXPECT_EQ(r->status, graph::GraphStatus::Completed) << c.name;
    Lines started;
    for (const std::string& e : h.events("r")) {
      // Keeps only the started lines and drops the 8-character "started " prefix, so the case
      // lists just the order in which nodes ran.
      if (e.rfind("started ", 0) == 0) started.push_back(e.substr(8));
    }
    EXPECT_EQ(started, c.started) << c.name;
  }
}

TEST(RunLoop, RepeatedNodeIdsRunTheLastDeclaration) {
  // a is declared twice, first as a handler node and then as a gate. The later gate wins, so a is
  // started but suspends, and its handler never runs.
  Harness h(G("a").node("a").gate("a"));
  h.returns("a", R"({"ran":true})");
  RunResult r = h.start("r");
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->status, graph::GraphStatus::Suspended);
  EXPECT_EQ(h.events("r"), (Lines{"started a", "suspended a human-gate"}));
}

TEST(RunLoop, RecursionLimit) {
  struct Case {
    std::optional<uint32_t> limit;
    size_t executions;
  } cases[] = {{3, 3}, {0, 0}, {std::nullopt, 1000}};
  for (const Case& c : cases) {
    // a routes back to itself forever, so only the limit ends the run.
    G g = G("a").node("a").edge("a", "a");
    g.def.recursion_limit = c.limit;
    Harness h(g);
    size_t calls = 0;
    // Counts real handler executions; the empty output never stops the loop on its own.
    h.on("a", sync_handler([&](graph::GraphState) {
           ++calls;
           return NodeOutput{};
         }));
    RunResult r = h.start("loop");
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message(), "recursion limit exceeded for run 'loop'");
    EXPECT_EQ(calls, c.executions);
    // The step that hits the limit starts nothing.
    EXPECT_EQ(h.events("loop").size(), 2 * c.executions);
    // The failing step left no trace: the last checkpoint is that of the last executed step.
    EXPECT_EQ(h.checkpoint_ids("loop").size(), c.executions + 1);
    // Because of that, the stored status is still Running, never Failed.
    EXPECT_EQ(h.rt->checkpointer().load("loop")->state.status, graph::GraphStatus::Running);
  }
}

TEST(RunLoop, StepsCountAcrossSuspensionAndRestart) {
  // With a limit of 2, a and the gate g use up both steps before the run suspends.
  Harness h(G("a").limit(2).node("a").gate("g").node("b").edge("a", "g").edge("g", "b"));
  h.returns("a", "{}");
  h.returns("b", "{}");
  RunResult r = h.start("r");
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->status, graph::GraphStatus::Suspended);
  RunResult resumed = h.resume("r");  // "b" would be the third step
  ASSERT_FALSE(resumed.has_value());
  EXPECT_EQ(resumed.error(), RuntimeError::recursion_limit_exceeded("r"));
  // A new start under a used run id continues its count as well.
  RunResult again = h.start("r");
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error(), RuntimeError::recursion_limit_exceeded("r"));
}

TEST(Resume, NeverStartedRunHasNoCheckpoint) {
  Harness h(G("a").node("a"));
  RunResult r = h.resume("nobody");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message(), "no checkpoint found for run 'nobody'");
}

TEST(Resume, PastAGateWithoutEdgesCompletes) {
  Harness h(G("gate").gate("gate"));
  RunResult r = h.start("r");
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->status, graph::GraphStatus::Suspended);
  // Stopping at a gate leaves the version at 0.
  EXPECT_EQ(r->version, 0u);
  RunResult done = h.resume("r");
  ASSERT_TRUE(done.has_value());
  EXPECT_EQ(done->status, graph::GraphStatus::Completed);
  // With no edge out of the gate, the run completes where it is, still at the gate node.
  EXPECT_EQ(done->current_node_id, "gate");
  EXPECT_EQ(h.events("r"),
            (Lines{"started gate", "suspended gate human-gate", "resumed gate", "run completed"}));
  // The resume adds exactly one checkpoint, r:2, after the start and the suspension.
  EXPECT_EQ(h.checkpoint_ids("r"), (Lines{"r:0", "r:1", "r:2"}));
}

TEST(Resume, PastAGateContinuesAlongItsEdges) {
  Harness h(G("a").node("a").gate("g").node("b").edge("a", "g").edge("g", "b"));
  h.returns("a", R"({"a":1})");
  h.returns("b", R"({"b":1})");
  ASSERT_EQ(h.start("r")->status, graph::GraphStatus::Suspended);
  RunResult done = h.resume("r");
  ASSERT_TRUE(done.has_value());
  EXPECT_EQ(done->status, graph::GraphStatus::Completed);
  EXPECT_EQ(text(done->channels), R"({"a":1,"b":1})");
  // The resume event names b, the node it advanced to, not the gate it left.
  EXPECT_EQ(h.events("r"), (Lines{"started a", R"(completed a {"a":1})", "started g",
                                  "suspended g human-gate", "resumed b", "started b",
                                  R"(completed b {"b":1})", "run completed"}));
}

// A suspension that is not a gate, timer or signal (an agent's interrupt) and any run that is
// not suspended execute their current node again.
TEST(Resume, OtherwiseTheCurrentNodeRunsAgain) {
  Harness h(G("a").node("a"));
  int calls = 0;
  h.on("a", sync_handler([&](graph::GraphState) {
         ++calls;
         NodeOutput out;
         // On the first call the interrupt's reason is none of gate, timer or signal, so a resume
         // must run a again; the second call completes.
         if (calls == 1) out.interrupt = Interrupt{"agent-approval-required", obj(R"({"n":1})")};
         else out = NodeOutput::update(obj(R"({"n":2})"));
         return out;
       }));
  RunResult r = h.start("r");
  ASSERT_EQ(r->status, graph::GraphStatus::Suspended);
  RunResult done = h.resume("r");
  ASSERT_TRUE(done.has_value());
  EXPECT_EQ(done->status, graph::GraphStatus::Completed);
  EXPECT_EQ(text(done->channels), R"({"n":2})");
  // Resuming the completed run executes its last node once more.
  RunResult again = h.resume("r");
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(again->status, graph::GraphStatus::Completed);
  // Three calls in all: the interrupted one, the resumed one, and the resume of the run that had
  // already completed.
  EXPECT_EQ(calls, 3);
  EXPECT_EQ(h.events("r"),
            (Lines{"started a", "suspended a agent-approval-required", "resumed a", "started a",
                   R"(completed a {"n":2})", "run completed", "resumed a", "started a",
                   R"(completed a {"n":2})", "run completed"}));
}

TEST(Resume, AfterAFailedRunTheFailingNodeRunsAgain) {
  Harness h(G("a").node("a"));
  int calls = 0;
  h.on("a", sync_handler([&](graph::GraphState) {
         NodeOutput out;
         // Only the first call fails; resuming the Failed run calls a again, and this time it
         // succeeds.
         if (++calls == 1) out.error = "first time fails";
         return out;
       }));
  // A node error with no error edge still returns a state, with status Failed, rather than a
  // RuntimeError.
  ASSERT_EQ(h.start("r")->status, graph::GraphStatus::Failed);
  RunResult r = h.resume("r");
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->status, graph::GraphStatus::Completed);
  EXPECT_EQ(calls, 2);
}

TEST(Resume, WithAnExplicitContext) {
  // A runtime may resume runs of another definition it is handed, as subgraph nodes do.
  Harness h(G("a").node("a"));
  // This definition has graph id "other" and starts at gate x, which the harness's own graph does
  // not contain.
  GraphContext other(G("x", "other").gate("x").node("y").edge("x", "y").def);
  h.returns("y", R"({"y":true})");
  // start_with_ctx runs the context it is given instead of the runtime's own, and stops at gate x.
  RunResult r = async::sync_wait(h.rt->start_with_ctx("o", obj("{}"), other));
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->graph_id, "other");
  EXPECT_EQ(r->current_node_id, "x");
  RunResult done = async::sync_wait(h.rt->resume_with_ctx("o", other));
  ASSERT_TRUE(done.has_value());
  EXPECT_EQ(done->status, graph::GraphStatus::Completed);
  // Resuming with the same context follows x's edge to y, whose output was registered on the
  // shared harness.
  EXPECT_EQ(done->current_node_id, "y");
}

// Whether a resume moves past the node it stopped at, for every kind of stopped state. The
// state is planted as the run's latest checkpoint, as an earlier call would have left it.
TEST(Resume, AdvancesOnlyPastGatesTimersAndSignalsOfSuspendedRuns) {
  using graph::GraphStatus;
  // Reading the cases: a resume moves along edges only for a Suspended run at a gate node, or one
  // whose __suspend object has the reason text "timer" or "signal"; a timer at a node with no
  // edges completes where it is. Everything else executes the stored node again, including a gate
  // reason at a handler node, a record that is not an object, a Completed run with a timer record,
  // a Failed run at a gate and a Running run.
  struct Case {
    const char* name;
    const char* node;
    GraphStatus status;
    const char* suspend;  // the "__suspend" channel as JSON text, or nullptr
    Lines events;         // of the resume call
    GraphStatus final_status;
    const char* final_node;
  } cases[] = {
      {"suspended at a gate", "g", GraphStatus::Suspended, nullptr,
       {"resumed b", "started b", "completed b {}", "run completed"}, GraphStatus::Completed, "b"},
      {"timer", "a", GraphStatus::Suspended, R"({"reason":"timer","wakeAt":"9"})",
       {"resumed b", "started b", "completed b {}", "run completed"}, GraphStatus::Completed, "b"},
      {"signal", "a", GraphStatus::Suspended, R"({"awaitingSignal":"go","reason":"signal"})",
       {"resumed b", "started b", "completed b {}", "run completed"}, GraphStatus::Completed, "b"},
      {"timer with nowhere to go", "end", GraphStatus::Suspended, R"({"reason":"timer"})",
       {"resumed end", "run completed"}, GraphStatus::Completed, "end"},
      {"timer at an undeclared node follows its edges", "ghost", GraphStatus::Suspended,
       R"({"reason":"timer"})", {"resumed b", "started b", "completed b {}", "run completed"},
       GraphStatus::Completed, "b"},
      {"gate reason at a handler node", "a", GraphStatus::Suspended, R"({"reason":"human-gate"})",
       {"resumed a", "started a", "completed a {}", "started b", "completed b {}", "run completed"},
       GraphStatus::Completed, "b"},
      {"approval interrupt", "a", GraphStatus::Suspended, nullptr,
       {"resumed a", "started a", "completed a {}", "started b", "completed b {}", "run completed"},
       GraphStatus::Completed, "b"},
      {"reason that is not text", "a", GraphStatus::Suspended, R"("timer")",
       {"resumed a", "started a", "completed a {}", "started b", "completed b {}", "run completed"},
       GraphStatus::Completed, "b"},
      {"completed run keeps its timer record", "a", GraphStatus::Completed, R"({"reason":"timer"})",
       {"resumed a", "started a", "completed a {}", "started b", "completed b {}", "run completed"},
       GraphStatus::Completed, "b"},
      {"failed at a gate", "g", GraphStatus::Failed, nullptr,
       {"resumed g", "started g", "suspended g human-gate"}, GraphStatus::Suspended, "g"},
      {"still running", "a", GraphStatus::Running, R"({"reason":"signal"})",
       {"resumed a", "started a", "completed a {}", "started b", "completed b {}", "run completed"},
       GraphStatus::Completed, "b"},
  };
  for (const Case& c : cases) {
    // g is a gate, ghost is undeclared but has an edge to b, and end has no edges; each case picks
    // one of these as the stored node.
    Harness h(G("a").node("a").gate("g").node("b").node("end")
                  .edge("a", "b").edge("g", "b").edge("ghost", "b"));
    for (const char* n : {"a", "b", "end"}) h.returns(n, "{}");
    graph::GraphState planted;
    planted.run_id = "r";
    planted.graph_id = "g";
    planted.current_node_id = c.node;
    planted.status = c.status;
    planted.channels = obj(R"({"keep":1})");
    // Only cases with a record get the __suspend channel; the others depend on status and node
    // kind alone.
    if (c.suspend != nullptr) planted.channels.insert_or_assign("__suspend", testing::js(c.suspend));
    // Version 4 and times of 0 let the checks below tell stored values apart from values the
    // resume writes.
    planted.version = 4;
    planted.checkpoint_id = "r:planted";
    planted.created_at = planted.updated_at = "0";
    // Saved directly as the run's latest checkpoint, under the id r:planted.
    h.rt->checkpointer().save(Checkpoint{"r:planted", "r", planted, "0"});

    RunResult r = h.resume("r");
    ASSERT_TRUE(r.has_value()) << c.name;
    EXPECT_EQ(h.events("r"), c.events) << c.name;
    EXPECT_EQ(r->status, c.final_status) << c.name;
    EXPECT_EQ(r->current_node_id, c.final_node) << c.name;
    EXPECT_EQ(text(r->channels), R"({"keep":1})") << c.name;  // "__suspend" is gone
    // The resume itself is checkpointed before anything runs, without the suspension record
    // and without a new version.
    std::vector<Checkpoint> history = h.rt->checkpointer().history("r");
    ASSERT_GE(history.size(), 2u) << c.name;
    const graph::GraphState& resumed = history[1].state;
    // history[0] is the planted checkpoint. The resume's own comes next and takes r:0, because
    // this runtime's counter has not been used yet.
    EXPECT_EQ(history[1].checkpoint_id, "r:0") << c.name;
    // Its current node is the one named in the resume event, whose "resumed " prefix is 8
    // characters: b when it advances, the stored node otherwise.
    EXPECT_EQ(resumed.current_node_id, c.events.front().substr(8)) << c.name;
    EXPECT_EQ(text(resumed.channels), R"({"keep":1})") << c.name;
    EXPECT_EQ(resumed.version, 4u) << c.name;
    EXPECT_NE(resumed.updated_at, "0") << c.name;
    EXPECT_EQ(resumed.created_at, "0") << c.name;
  }
}

}  // namespace
}  // namespace keldrun::runtime
