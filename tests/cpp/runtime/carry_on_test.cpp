// Runs carried on across runtimes through a shared checkpoint store, resumes with a decision or
// from an earlier checkpoint, handlers and conditions that throw, per-graph handlers, and the
// JSON forms of checkpoints and events.
#include <gtest/gtest.h>

#include <stdexcept>

#include "runtime/channels.h"
#include "support.h"

namespace keldrun::runtime {
namespace {

using testing::G;
using testing::Harness;
using testing::Lines;
using testing::obj;
using testing::text;

// The gate suspends the first run after two steps, a and gate. Both harnesses share one
// InMemoryCheckpointer, so the second finds run "r" there without starting it.
TEST(CarryOn, ASecondRuntimeCountsOnFromTheStoredCheckpoints) {
  auto store = std::make_shared<InMemoryCheckpointer>();
  G g = G("a").node("a").gate("gate").node("b").edge("a", "gate").edge("gate", "b").limit(3);
  Harness first(g);
  first.rt->set_checkpointer(store);
  first.returns("a", R"({"x":1})");
  ASSERT_EQ(first.start("r")->status, graph::GraphStatus::Suspended);  // steps: a, gate

  // A fresh runtime (another process, in effect) resumes: ids go on after the stored ones and
  // the two steps already taken count against the limit of 3.
  Harness second(g);
  second.rt->set_checkpointer(store);
  second.returns("b", R"({"y":2})");
  RunResult r = second.resume("r");
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->status, graph::GraphStatus::Completed);
  // first reads the shared store, so it lists all five ids: r:0 to r:2 saved by the first runtime
  // and r:3, r:4 saved by the second.
  EXPECT_EQ(first.checkpoint_ids("r"), (Lines{"r:0", "r:1", "r:2", "r:3", "r:4"}));
  // steps counts node executions, not checkpoints: a, gate and b make 3, exactly the limit, while
  // five checkpoints were saved.
  EXPECT_EQ(store->load("r")->steps, 3u);

  // One more step would be the fourth.
  Harness third(g);
  third.rt->set_checkpointer(store);
  third.returns("b", "{}");
  // Running b again would be a fourth step, so resume returns recursion_limit_exceeded as an error
  // value instead of a Failed run.
  EXPECT_EQ(third.resume("r").error(), RuntimeError::recursion_limit_exceeded("r"));
}

TEST(CarryOn, ResumeWithADecisionOrFromAnEarlierCheckpoint) {
  G g = G("gate")
            .gate("gate")
            .node("yes")
            .node("no")
            .when("gate", "yes", "ok")
            .edge("gate", "no")
            .channel("log", graph::ChannelReducer::Append);
  // The "approved" channel is never declared, so it is missing until a resume update sets it. When
  // it is missing or false the condition fails and the unconditional edge sends the run to "no".
  Conditions conditions{{"ok", [](const graph::GraphState& s) {
                           const json::Value* v = s.channels.find("approved");
                           return v && v->as_bool();
                         }}};
  Harness h(g, conditions);
  h.returns("yes", R"({"log":"yes"})");
  h.returns("no", R"({"log":"no"})");
  ASSERT_EQ(h.start("r", R"({"log":["start"]})")->status, graph::GraphStatus::Suspended);
  // The latest checkpoint now is the one at the gate. Its id lets the second resume return there
  // after the run has completed.
  std::string gate_checkpoint = *h.rt->checkpointer().load("r")->state.checkpoint_id;

  ResumeOptions decide;
  // The update goes through the reducers before routing: "approved" is undeclared and simply set,
  // while "log" appends. That gives start, decided, yes, with the decision entered before "yes"
  // runs.
  decide.update = obj(R"({"approved":true,"log":"decided"})");
  RunResult r = async::sync_wait(h.rt->resume("r", decide));
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(text(r->channels), R"({"approved":true,"log":["start","decided","yes"]})");

  // Back to the gate: this time without approval.
  ResumeOptions again;
  again.checkpoint_id = gate_checkpoint;
  // Resuming from the gate checkpoint restores its channels, so "approved" and "decided" are gone
  // and the run takes the edge to "no".
  r = async::sync_wait(h.rt->resume("r", again));
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(text(r->channels), R"({"log":["start","no"]})");
  Lines ids = h.checkpoint_ids("r");
  // Going back adds new checkpoints instead of reusing ids from the later branch. The set being as
  // large as the list proves no id repeats.
  EXPECT_EQ(std::set<std::string>(ids.begin(), ids.end()).size(), ids.size());

  ResumeOptions unknown;
  // An id absent from the store yields checkpoint_not_found naming both the id and the run.
  unknown.checkpoint_id = "r:99";
  EXPECT_EQ(async::sync_wait(h.rt->resume("r", unknown)).error(),
            RuntimeError::checkpoint_not_found("r:99", "r"));
}

TEST(CarryOn, ThrowingHandlersAndConditionsFailTheirNode) {
  // The handler throws twice, then succeeds: retried like any failure.
  G g = G("a").node("a").node("b").node("fix").when("a", "b", "explodes").error_edge("a", "fix");
  // nodes[0] is "a", the first declared node, which gets three attempts.
  g.def.nodes[0].retry_policy = graph::RetryPolicy{3, 0};
  int calls = 0;
  // The exception's message becomes the failure message, with category unknown.
  Conditions conditions{{"explodes", [](const graph::GraphState&) -> bool {
                           throw std::runtime_error("ValueError: bad route");
                         }}};
  Harness h(g, conditions);
  h.on("a", sync_handler([&](graph::GraphState) -> NodeOutput {
         if (++calls < 3) throw std::runtime_error("KeyError: 'x'");
         return NodeOutput::update(obj(R"({"a":1})"));
       }));
  h.returns("fix", "{}");
  RunResult r = h.start("r");
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->status, graph::GraphStatus::Completed);
  EXPECT_EQ(r->current_node_id, "fix");
  // Calls 1 and 2 throw, and call 3 completes with {"a":1}. The "explodes" condition then throws
  // while routing out of a and counts as failure #3 of the same node. That uses up the three
  // attempts, so the error edge e2 to fix is taken.
  EXPECT_EQ(h.events("r"), (Lines{"started a", "failed a #1 KeyError: 'x' (unknown)",
                                  "failed a #2 KeyError: 'x' (unknown)", R"(completed a {"a":1})",
                                  "failed a #3 ValueError: bad route (unknown)",
                                  "routed a via e2 to fix: ValueError: bad route (unknown)",
                                  "started fix", "completed fix {}", "run completed"}));
  // __lastError records the failure that caused the routing, the condition's, not the handler's
  // earlier ones.
  EXPECT_EQ(text(*r->channels.find("__lastError")),
            R"({"attempt":3,"category":"unknown","message":"ValueError: bad route","nodeId":"a"})");
}

TEST(CarryOn, EachGraphHasItsOwnHandlers) {
  // Parent and child both have a node "a"; each runs its own handler.
  auto parent_handlers = std::make_shared<InMemoryNodeRegistry>();
  parent_handlers->register_handler("a", sync_handler([](graph::GraphState) {
                                      return NodeOutput::update(obj(R"({"parent":true})"));
                                    }));
  auto child_handlers = std::make_shared<InMemoryNodeRegistry>();
  child_handlers->register_handler("a", sync_handler([](graph::GraphState) {
                                     return NodeOutput::update(obj(R"({"child":true})"));
                                   }));
  auto none = std::make_shared<const Conditions>();
  G parent = G("s").subgraph("s", "child").node("a").edge("s", "a");
  // Each GraphContext carries its own registry, so node "a" in the child resolves in
  // child_handlers even though the parent registers an "a" too.
  GraphRuntime rt(GraphContext(parent.def, parent_handlers, none));
  rt.register_subgraph("child", GraphContext(G("a", "child").node("a").def, child_handlers, none));
  RunResult r = async::sync_wait(rt.start("r", {}));
  ASSERT_TRUE(r.has_value());
  // Both flags end in the parent's channels: the subgraph's update reaches the parent state, and
  // the parent's own "a" then runs over the edge from s.
  EXPECT_EQ(r->channels.find("child")->as_bool(), true);
  EXPECT_EQ(r->channels.find("parent")->as_bool(), true);
}

TEST(CarryOn, CheckpointsAndEventsAsJson) {
  Harness h(G("a").node("a").channel("secret", graph::ChannelReducer::Replace, std::nullopt, true));
  h.returns("a", R"({"secret":"pw"})");
  ASSERT_TRUE(h.start("r").has_value());
  // load gives the latest checkpoint, saved after the single node ran, hence one step.
  Checkpoint last = *h.rt->checkpointer().load("r");
  EXPECT_EQ(last.steps, 1u);
  json::Value value = to_value(last);
  // Converting to JSON and back yields an equal checkpoint.
  EXPECT_EQ(checkpoint_from_value(value), last);
  // A value with only checkpointId lacks the other fields, so parsing yields nothing.
  EXPECT_FALSE(checkpoint_from_value(testing::js(R"({"checkpointId":"x"})")).has_value());
  // Only a plain number after the run prefix counts. An id with more segments or an empty tail
  // yields nullopt.
  EXPECT_EQ(checkpoint_sequence("r:12"), 12u);
  EXPECT_EQ(checkpoint_sequence("r:m:0:sub-seed"), std::nullopt);
  EXPECT_EQ(checkpoint_sequence("r:"), std::nullopt);

  std::vector<RunEvent> events = h.rt->event_bus().events();
  ASSERT_EQ(events.size(), 3u);
  json::Value completed = to_value(events[1]);
  EXPECT_EQ(completed["type"].as_string(), "nodeCompleted");
  // The event's update shows the no-log channel redacted.
  EXPECT_EQ(text(completed["update"]), R"({"secret":"[REDACTED_NO_LOG]"})");
  EXPECT_EQ(to_value(events[2])["type"].as_string(), "runCompleted");
  // The fields are node id, error, attempt and category, and RunEvent adds run id and timestamp.
  // The JSON puts all of them flat beside "type".
  NodeFailed failed{"a", "boom", 2, graph::FailureCategory::Transient};
  EXPECT_EQ(
      text(to_value(RunEvent{"r", "7", failed})),
      R"({"attempt":2,"category":"transient","error":"boom","nodeId":"a","runId":"r","timestamp":"7","type":"nodeFailed"})");
}

}  // namespace
}  // namespace keldrun::runtime
