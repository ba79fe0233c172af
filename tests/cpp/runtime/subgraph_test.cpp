/*
 * Tests how the runtime runs other graphs from inside a node. It covers the helpers that name
 * child runs and keep their ids and states in reserved parent channels, the input and output
 * mappings, single subgraph nodes, and map nodes that run one child per list element. The tests
 * check what a child sees, what is copied back to the parent, and how suspension and resume pass
 * between parent and children. They also check how state kept in channels seeds a runtime that
 * never saw the child, and how element runs waiting on scripted I/O interleave yet keep element
 * order.
 */
#include "runtime/subgraph.h"

#include <gtest/gtest.h>

#include <deque>
#include <map>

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

// Records the input a handler saw and returns an update computed from it.
struct Recorder {
  // The channel text of each input, in call order.
  std::vector<std::string> inputs;
  // Wraps update as a synchronous handler that logs the channels it receives. The lambda captures
  // this, so the Recorder must outlive every call of the handler.
  SharedNodeHandler handler(std::function<json::Object(const json::Object&)> update) {
    return sync_handler([this, update](graph::GraphState s) {
      inputs.push_back(text(s.channels));
      return NodeOutput::update(update(s.channels));
    });
  }
};

TEST(SubgraphHelpers, RunIdsAndStoredStates) {
  graph::GraphState parent;
  parent.run_id = "p";
  // The default child run id is the parent's run id and the node id joined by a colon.
  EXPECT_EQ(subgraph_run_id(parent, "n"), "p:n");
  set_subgraph_run_id(parent.channels, "n", "custom");
  // An id stored for the node under __subgraphRuns overrides the default.
  EXPECT_EQ(subgraph_run_id(parent, "n"), "custom");
  parent.channels.insert_or_assign("__subgraphRuns", js(R"({"n":5})"));
  // A stored entry that is not text is ignored, and the default comes back.
  EXPECT_EQ(subgraph_run_id(parent, "n"), "p:n");
  parent.channels.insert_or_assign("__subgraphRuns", js("5"));
  set_subgraph_run_id(parent.channels, "m", "x");  // a non-object is replaced
  EXPECT_EQ(text(*parent.channels.find("__subgraphRuns")), R"({"m":"x"})");
  // Map elements also append their index: run p, node n, element 12.
  EXPECT_EQ(map_element_run_id("p", "n", 12), "p:n:12");

  graph::GraphState child;
  child.run_id = "c";
  child.graph_id = "sub";
  child.current_node_id = "x";
  child.created_at = child.updated_at = "1";
  EXPECT_FALSE(get_subgraph_state(parent, "c").has_value());
  set_subgraph_state(parent.channels, "c", child);
  ASSERT_TRUE(get_subgraph_state(parent, "c").has_value());
  // set_subgraph_state stores the child state under its run id, and get reads back an equal state.
  EXPECT_EQ(*get_subgraph_state(parent, "c"), child);
  parent.channels.insert_or_assign("__subgraphStates", js(R"({"c":{"runId":"c"}})"));
  EXPECT_FALSE(get_subgraph_state(parent, "c").has_value());  // does not read back
  // Clearing removes the child's entry but leaves an empty __subgraphStates object behind.
  clear_subgraph_state(parent.channels, "c");
  EXPECT_EQ(text(*parent.channels.find("__subgraphStates")), "{}");
}

TEST(SubgraphHelpers, Mappings) {
  json::Object parent = obj(R"({"question":"q?","other":1})");
  // The input mapping goes from child name to parent name, so q reads the parent's question; a
  // parent channel that does not exist is left out.
  std::map<std::string, std::string> in{{"q", "question"}, {"missing", "nope"}};
  // No mapping passes every parent channel, while an empty mapping passes none.
  EXPECT_EQ(text(apply_input_mapping(parent, std::nullopt)), text(parent));
  EXPECT_EQ(text(apply_input_mapping(parent, in)), R"({"q":"q?"})");
  EXPECT_EQ(text(apply_input_mapping(parent, std::map<std::string, std::string>{})), "{}");

  json::Object child = obj(R"({"result":42,"scratch":true})");
  // The output mapping goes from parent name to child name; unlike on input, a child channel that
  // does not exist becomes null.
  std::map<std::string, std::string> out{{"answer", "result"}, {"note", "absent"}};
  EXPECT_EQ(text(project_output(child, std::nullopt)), text(child));
  EXPECT_EQ(text(project_output(child, out)), R"({"answer":42,"note":null})");
  json::Object target = parent;
  apply_output_mapping(target, child, out);
  // The projected values are merged into the parent channels, and the parent's other channels are
  // kept.
  EXPECT_EQ(text(target), R"({"answer":42,"note":null,"other":1,"question":"q?"})");
  target = parent;
  apply_output_mapping(target, child, std::nullopt);
  // Without a mapping, every child channel is copied across.
  EXPECT_EQ(text(target), R"({"other":1,"question":"q?","result":42,"scratch":true})");
}

TEST(Subgraph, MisconfiguredNodes) {
  G g = G("s").node("s", graph::NodeType::Subgraph);
  Harness no_id(g);
  EXPECT_EQ(no_id.start("r").error(), RuntimeError::subgraph_node_invalid("s"));
  Harness unregistered(G("s").subgraph("s", "child"));
  EXPECT_EQ(unregistered.start("r").error().message(),
            "subgraph 'child' is not registered with the runtime");
}

G parent_with_child_node() {
  // The parent runs the child in node s and then goes on to after; s passes only question, as q,
  // and takes back result, as answer.
  G g = G("s").channel("answer").subgraph("s", "child").node("after").edge("s", "after");
  g.last();  // "after"
  // nodes[0] is s, the first node declared.
  g.def.nodes[0].input_mapping = std::map<std::string, std::string>{{"q", "question"}};
  g.def.nodes[0].output_mapping = std::map<std::string, std::string>{{"answer", "result"}};
  return g;
}

TEST(Subgraph, ChildRunsWithMappedInputAndCopiesResultsBack) {
  Harness h(parent_with_child_node());
  // The child declares secret, so it shows up in the child's first input as null, and its value is
  // masked in event text.
  h.rt->register_subgraph(
      "child", G("work", "child").channel("secret", graph::ChannelReducer::Replace, std::nullopt, true)
                   .node("work").def);
  Recorder rec;
  h.on("work", rec.handler([](const json::Object& in) {
         json::Object u{{"secret", json::Value("pw")}};
         if (const json::Value* q = in.find("q")) u.insert_or_assign("result", *q);
         return u;
       }));
  h.returns("after", R"({"done":true})");
  RunResult r = h.start("r", R"({"question":"why","noise":1})");
  ASSERT_TRUE(r.has_value());
  // The child sees only the mapped q and its own declared channel, not question or noise.
  EXPECT_EQ(rec.inputs, (std::vector<std::string>{R"({"q":"why","secret":null})"}));
  EXPECT_EQ(r->status, graph::GraphStatus::Completed);
  // The parent gets answer from result; the child's q and secret are not copied, and the child's
  // run id is recorded under __subgraphRuns.
  EXPECT_EQ(text(r->channels),
            R"({"__subgraphRuns":{"s":"r:s"},"answer":"why","done":true,"noise":1,"question":"why"})");
  EXPECT_EQ(h.events("r:s"),
            (Lines{"started work", R"(completed work {"result":"why","secret":"[REDACTED_NO_LOG]"})",
                   "run completed"}));
  // The parent's event carries the child's final channels, masked by the child's declarations.
  EXPECT_EQ(h.events("r"),
            (Lines{"started s",
                   R"(completed s {"q":"why","result":"why","secret":"[REDACTED_NO_LOG]"})",
                   "started after", R"(completed after {"done":true})", "run completed"}));
  // The parent's ids skip 1 and 2, which the child's two checkpoints took from the shared counter;
  // the parent saves nothing while s is running.
  EXPECT_EQ(h.checkpoint_ids("r"), (Lines{"r:0", "r:3", "r:4"}));
  EXPECT_EQ(h.checkpoint_ids("r:s"), (Lines{"r:s:1", "r:s:2"}));
}

TEST(Subgraph, MissingMappedChannelsBecomeNullOrAreLeftOut) {
  Harness h(parent_with_child_node());
  h.rt->register_subgraph("child", G("work", "child").node("work").def);
  Recorder rec;
  h.on("work", rec.handler([](const json::Object&) { return json::Object{}; }));
  h.returns("after", "{}");
  // answer starts out as "stale" in the parent.
  RunResult r = h.start("r", R"({"answer":"stale"})");
  ASSERT_TRUE(r.has_value());
  // question is absent, so the mapped q is left out and the child gets an empty object.
  EXPECT_EQ(rec.inputs, (std::vector<std::string>{"{}"}));
  // result is absent in the child, so the mapped answer becomes null and overwrites "stale".
  EXPECT_EQ(*r->channels.find("answer"), json::Value());
}

TEST(Subgraph, ChildFailureAndChildErrors) {
  {
    Harness h(G("s").subgraph("s", "child"));
    h.rt->register_subgraph("child", G("work", "child").node("work").def);
    h.on("work", sync_handler([](graph::GraphState) {
           NodeOutput out;
           // A node error inside the child fails the child run, and the parent reports it as a
           // subgraph failure error rather than as a Failed state.
           out.error = "bad";
           return out;
         }));
    RunResult r = h.start("r");
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message(), "subgraph 'child' failed");
  }
  {
    Harness h(G("s").subgraph("s", "child").node("fix").error_edge("s", "fix"));
    // The child's only node has no handler.
    h.rt->register_subgraph("child", G("unhandled", "child").node("unhandled").def);
    RunResult r = h.start("r");
    ASSERT_FALSE(r.has_value());  // the child's own error, error edges not consulted
    EXPECT_EQ(r.error(), RuntimeError::handler_not_registered("unhandled"));
  }
}

TEST(Subgraph, SuspendedChildSuspendsTheParentAndResumesWithIt) {
  Harness h(G("s").subgraph("s", "child").node("after").edge("s", "after"));
  h.rt->register_subgraph("child",
                          G("w1", "child").node("w1").gate("wait").node("w2").edge("w1", "wait")
                              .edge("wait", "w2").def);
  h.returns("w1", R"({"w1":1})");
  h.returns("w2", R"({"w2":1})");
  h.returns("after", R"({"after":1})");
  RunResult r = h.start("r");
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->status, graph::GraphStatus::Suspended);
  EXPECT_EQ(r->current_node_id, "s");
  // The parent suspends at s itself with version 1, and the child's state is kept in the parent's
  // channels under the child's run id.
  EXPECT_EQ(r->version, 1u);
  ASSERT_TRUE(get_subgraph_state(*r, "r:s").has_value());
  EXPECT_EQ(get_subgraph_state(*r, "r:s")->current_node_id, "wait");
  EXPECT_EQ(text(*r->channels.find("__subgraphRuns")), R"({"s":"r:s"})");
  // The parent's event gives the reason human-gate for the suspension at s.
  EXPECT_EQ(h.events("r"), (Lines{"started s", "suspended s human-gate"}));

  // Resuming the parent runs s again, which resumes the child past its gate; the parent then goes
  // on to after.
  RunResult done = h.resume("r");
  ASSERT_TRUE(done.has_value());
  EXPECT_EQ(done->status, graph::GraphStatus::Completed);
  EXPECT_EQ(done->current_node_id, "after");
  // With no output mapping, all of the child's channels come back; its kept state is cleared,
  // which leaves __subgraphStates empty.
  EXPECT_EQ(text(done->channels),
            R"({"__subgraphRuns":{"s":"r:s"},"__subgraphStates":{},"after":1,"w1":1,"w2":1})");
  EXPECT_EQ(h.events("r:s"),
            (Lines{"started w1", R"(completed w1 {"w1":1})", "started wait",
                   "suspended wait human-gate", "resumed w2", "started w2",
                   R"(completed w2 {"w2":1})", "run completed"}));
}

// The child's run id stays recorded, so executing the node again (a loop) resumes that child
// run, which executes its last node again, instead of starting a new one.
TEST(Subgraph, LaterExecutionsOfTheNodeResumeTheSameChildRun) {
  // s loops to itself with a step limit of 3, so it executes three times before the fourth step is
  // refused.
  Harness h(G("s").limit(3).subgraph("s", "child").edge("s", "s"));
  h.rt->register_subgraph("child", G("w", "child").node("w").def);
  h.returns("w", R"({"n":1})");
  RunResult r = h.start("r");
  ASSERT_FALSE(r.has_value());  // the parent loops until its step limit
  EXPECT_EQ(r.error(), RuntimeError::recursion_limit_exceeded("r"));
  EXPECT_EQ(h.rt->checkpointer().load("r")->state.version, 3u);
  EXPECT_EQ(text(*h.rt->checkpointer().load("r")->state.channels.find("__subgraphRuns")),
            R"({"s":"r:s"})");
  // The child starts once and is resumed twice; each round saves two checkpoints, six in all.
  Lines once{"started w", R"(completed w {"n":1})", "run completed"};
  Lines again{"resumed w", "started w", R"(completed w {"n":1})", "run completed"};
  Lines expected = once;
  expected.insert(expected.end(), again.begin(), again.end());
  expected.insert(expected.end(), again.begin(), again.end());
  EXPECT_EQ(h.events("r:s"), expected);
  EXPECT_EQ(h.checkpoint_ids("r:s").size(), 6u);
}

// A parent state carried to a fresh runtime (whose checkpointer never saw the child) resumes
// the child from the state kept in the parent's channels.
TEST(Subgraph, ChildResumesFromTheStoredStateWhenItsCheckpointIsGone) {
  // Each call builds a fresh harness with the same graphs, so the second one starts with an empty
  // checkpointer.
  auto build = [] {
    auto h = std::make_unique<Harness>(G("s").subgraph("s", "child"));
    h->rt->register_subgraph("child",
                             G("wait", "child").gate("wait").node("w").edge("wait", "w").def);
    h->returns("w", R"({"w":1})");
    return h;
  };
  auto first = build();
  RunResult suspended = first->start("r");
  ASSERT_TRUE(suspended.has_value());
  // The child's checkpoint id as it is kept inside the parent's channels.
  std::string stored_checkpoint = *get_subgraph_state(*suspended, "r:s")->checkpoint_id;

  auto second = build();
  // The second runtime gets only the parent's suspended state, saved as its latest checkpoint.
  second->rt->checkpointer().save(
      Checkpoint{*suspended->checkpoint_id, "r", *suspended, "0"});
  // No checkpoint exists for the child here, so the resume first seeds it from the state kept in
  // the parent's channels.
  RunResult done = second->resume("r");
  ASSERT_TRUE(done.has_value());
  EXPECT_EQ(done->status, graph::GraphStatus::Completed);
  Lines child_checkpoints = second->checkpoint_ids("r:s");
  ASSERT_FALSE(child_checkpoints.empty());
  EXPECT_EQ(child_checkpoints[0], stored_checkpoint);  // the seed keeps the stored id
  EXPECT_EQ(second->events("r:s"),
            (Lines{"resumed w", "started w", R"(completed w {"w":1})", "run completed"}));
}

TEST(Subgraph, SeedWithoutCheckpointIdUsesTheSubSeedId) {
  Harness h(G("s").subgraph("s", "child"));
  h.rt->register_subgraph("child", G("w", "child").node("w").def);
  h.returns("w", "{}");
  graph::GraphState stored;
  stored.run_id = "r:s";
  stored.graph_id = "child";
  stored.current_node_id = "w";
  stored.status = graph::GraphStatus::Suspended;
  stored.created_at = stored.updated_at = "0";
  // The child state is planted through the start input itself, under the child's default run id
  // r:s, and it has no checkpoint id.
  RunResult r = h.start("r", std::string(R"({"__subgraphStates":{"r:s":)") +
                                 text(graph::to_value(stored)) + "}}");
  ASSERT_TRUE(r.has_value());
  // With no stored id, the seed checkpoint takes the run id with ":sub-seed" appended.
  EXPECT_EQ(h.checkpoint_ids("r:s").front(), "r:s:sub-seed");
}

TEST(Subgraph, NestingWithoutEndIsCutOff) {
  Harness h(G("s", "loop").subgraph("s", "loop"));
  // The subgraph registered as loop is the runtime's own definition, so s keeps starting itself
  // with no end.
  h.rt->register_subgraph("loop", h.rt->definition());
  RunResult r = h.start("r");
  ASSERT_FALSE(r.has_value());
  // The nesting ends in a recursion limit error.
  EXPECT_EQ(r.error().kind, RuntimeError::Kind::RecursionLimitExceeded);
}

// Elements get no parent channels unless a test asks for them.
G map_parent(std::optional<std::map<std::string, std::string>> input_mapping =
                 std::map<std::string, std::string>{}) {
  // m maps over items and writes the list of element results to results, then after runs.
  G g = G("m").channel("results").subgraph("m", "each").node("after").edge("m", "after");
  // nodes[0] is m; items is the list that is read and results the channel that is written.
  g.def.nodes[0].map_subgraph = graph::MapSubgraph{"items", "results"};
  g.def.nodes[0].input_mapping = std::move(input_mapping);
  return g;
}

TEST(Map, ElementInputsRunIdsAndResults) {
  G g = map_parent(std::map<std::string, std::string>{{"k", "k"}});
  g.def.nodes[0].output_mapping = std::map<std::string, std::string>{{"out", "seen"}};
  Harness h(g);
  h.rt->register_subgraph("each", G("work", "each").node("work").def);
  Recorder rec;
  h.on("work", rec.handler([](const json::Object& in) {
         return json::Object{{"seen", json::Value(in)}};
       }));
  h.returns("after", "{}");
  // Each element's channels are the element object plus the mapped k from the parent. A non-object
  // element such as "a" adds nothing, and an element's own k (9) wins over the parent's (0).
  RunResult r = h.start("r", R"({"items":["a",{"x":1,"k":9}],"k":0})");
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(rec.inputs, (std::vector<std::string>{R"({"k":0})", R"({"k":9,"x":1})"}));
  // Each result is the output mapping applied to that element's final channels, so out is taken
  // from seen.
  EXPECT_EQ(text(*r->channels.find("results")),
            R"([{"out":{"k":0}},{"out":{"k":9,"x":1}}])");
  // Element runs are named r:m:0 and r:m:1, and each saves a start checkpoint and a step
  // checkpoint.
  EXPECT_EQ(h.checkpoint_ids("r:m:0").size(), 2u);
  EXPECT_EQ(h.checkpoint_ids("r:m:1").size(), 2u);
  EXPECT_EQ(h.events("r")[1], R"(completed m {"results":[{"out":{"k":0}},{"out":{"k":9,"x":1}}]})");
  EXPECT_EQ(r->current_node_id, "after");
  // Version 2, one for m and one for after, no matter how many element runs there were.
  EXPECT_EQ(r->version, 2u);
}

TEST(Map, NothingToMapOverWritesAnEmptyList) {
  // When items is text or absent, results is still written, as an empty list, and the parent goes
  // on.
  for (const char* input : {R"({"items":"text"})", "{}"}) {
    Harness h(map_parent());
    h.rt->register_subgraph("each", G("work", "each").node("work").def);
    h.returns("after", "{}");
    RunResult r = h.start("r", input);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(text(*r->channels.find("results")), "[]");
  }
}

TEST(Map, ElementErrorsBecomeEntries) {
  Harness h(map_parent());
  h.rt->register_subgraph("each", G("work", "each").node("work").def);
  h.on("work", sync_handler([](graph::GraphState s) {
         NodeOutput out = NodeOutput::update(obj(R"({"ok":true})"));
         // Element 1 returns an update but also an error, so that element's run fails.
         if (*s.channels.find("n") == json::Value(1)) out.error = "no";
         return out;
       }));
  h.returns("after", "{}");
  RunResult r = h.start("r", R"({"items":[{"n":0},{"n":1}]})");
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->status, graph::GraphStatus::Completed);
  // Element 0 keeps all of its channels because no output mapping is set; element 1 becomes an
  // error entry, and the parent still completes.
  EXPECT_EQ(text(*r->channels.find("results")),
            R"([{"n":0,"ok":true},{"error":"subgraph 'each' failed"}])");

  // A run error of an element (no handler at all) is an entry too.
  Harness missing(map_parent());
  missing.rt->register_subgraph("each", G("work", "each").node("work").def);
  missing.returns("after", "{}");
  RunResult m = missing.start("r", R"({"items":[1]})");
  ASSERT_TRUE(m.has_value());
  EXPECT_EQ(text(*m->channels.find("results")),
            R"([{"error":"no node handler registered for 'work'"}])");
}

TEST(Map, SuspendedElementSuspendsTheParentUntilResumed) {
  Harness h(map_parent());
  h.rt->register_subgraph("each", G("work", "each").node("work").def);
  h.on("work", sync_handler([](graph::GraphState s) {
         NodeOutput out = NodeOutput::update(obj(R"({"done":true})"));
         // Element 1 asks for approval the first time it runs.
         if (*s.channels.find("n") == json::Value(1) && !s.channels.contains("asked")) {
           // The interrupt's object ends up in the element's channels, which is what lets the
           // second execution complete.
           out.interrupt = Interrupt{"approval", obj(R"({"asked":true})")};
         }
         return out;
       }));
  h.returns("after", "{}");
  RunResult r = h.start("r", R"({"items":[{"n":0},{"n":1}],"results":"untouched"})");
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->status, graph::GraphStatus::Suspended);
  // While the parent is suspended, results keeps its old value; nothing is written until every
  // element has finished.
  EXPECT_EQ(text(*r->channels.find("results")), R"("untouched")");
  const json::Value& states = *r->channels.find("__subgraphStates");
  // Only the waiting element's state is kept; element 0 finished and is not.
  EXPECT_EQ(states.size(), 1u);
  ASSERT_NE(states.find("r:m:1"), nullptr);
  EXPECT_EQ(h.events("r").back(), "suspended m human-gate");

  // Resuming executes the map node again: element 0 is resumed (its last node runs again),
  // element 1 re-executes its interrupted node, which now completes.
  RunResult done = h.resume("r");
  ASSERT_TRUE(done.has_value());
  EXPECT_EQ(done->status, graph::GraphStatus::Completed);
  EXPECT_EQ(text(*done->channels.find("results")),
            R"([{"done":true,"n":0},{"asked":true,"done":true,"n":1}])");
  EXPECT_EQ(text(*done->channels.find("__subgraphStates")), "{}");
  EXPECT_EQ(h.events("r:m:0"), (Lines{"started work", R"(completed work {"done":true})",
                                      "run completed", "resumed work", "started work",
                                      R"(completed work {"done":true})", "run completed"}));
}

// A finished subgraph or map node continues along its edges: a "fanOut" on it plays no part.
// Its event hides what the subgraph's declarations mark noLog, not what the parent's do.
// The event of a finished subgraph or map node hides what either graph declares noLog: "secret"
// is the child's, "seen" the parent's (copied back under its own name).
TEST(Subgraph, FinishedNodesFollowEdgesAndMaskByBothGraphsDeclarations) {
  for (bool map : {false, true}) {
    // The parent declares out and seen with the noLog flag; the child declares out and secret.
    G g = G("s").channel("out", graph::ChannelReducer::Replace, std::nullopt, true)
              .channel("seen", graph::ChannelReducer::Replace, std::nullopt, true)
              .subgraph("s", "child").node("branch").node("join").node("next").edge("s", "next");
    // The fan-out on s is ignored: branch and join never start, and s goes straight to next.
    g.def.nodes[0].fan_out = graph::FanOut{{"branch"}, "join"};
    // An empty input mapping gives the child no parent channels.
    g.def.nodes[0].input_mapping = std::map<std::string, std::string>{};
    // In map mode, items holds one empty element, and its results go to out.
    if (map) g.def.nodes[0].map_subgraph = graph::MapSubgraph{"items", "out"};
    Harness h(g);
    h.rt->register_subgraph(
        "child", G("w", "child").channel("out", graph::ChannelReducer::Replace, std::nullopt, true)
                     .channel("secret", graph::ChannelReducer::Replace, std::nullopt, true)
                     .node("w").def);
    h.returns("w", R"({"secret":"pw","seen":1})");
    for (const char* n : {"branch", "join", "next"}) h.returns(n, "{}");
    RunResult r = h.start("r", R"({"items":[{}]})");
    ASSERT_TRUE(r.has_value()) << map;
    EXPECT_EQ(r->status, graph::GraphStatus::Completed) << map;
    EXPECT_EQ(r->current_node_id, "next") << map;
    Lines events = h.events("r");
    ASSERT_EQ(events.size(), 5u) << map;
    // Plain mode copies every child channel back, each one masked; map mode writes only the out
    // list, masked as a single value.
    EXPECT_EQ(
        events[1],
        map ? R"(completed s {"out":"[REDACTED_NO_LOG]"})"
            : R"(completed s {"out":"[REDACTED_NO_LOG]","secret":"[REDACTED_NO_LOG]","seen":"[REDACTED_NO_LOG]"})")
        << map;
    EXPECT_EQ(events[2], "started next") << map;
  }
}

// A map node's element states kept in the parent's channels carry over to a runtime that never
// saw the element runs: each is seeded as a checkpoint and resumed, the others are started.
TEST(Map, ElementsResumeFromStoredStatesInAFreshRuntime) {
  Harness h(map_parent());
  h.rt->register_subgraph("each", G("wait", "each").gate("wait").node("w").edge("wait", "w").def);
  Recorder rec;
  h.on("w", rec.handler([](const json::Object& in) {
         return json::Object{{"n", *in.find("n")}};
       }));
  h.returns("after", "{}");
  graph::GraphState stored;
  stored.run_id = "r:m:1";
  stored.graph_id = "each";
  stored.current_node_id = "wait";
  stored.status = graph::GraphStatus::Suspended;
  // The stored channels differ from the item, so the handler's input shows which one element 1
  // started from.
  stored.channels = obj(R"({"n":"from stored state"})");
  stored.created_at = stored.updated_at = "0";
  // The stored state is carried in the start input under the element's run id r:m:1.
  std::string input = R"({"items":[{"n":0},{"n":1}],"__subgraphStates":{"r:m:1":)" +
                      text(graph::to_value(stored)) + "}}";
  RunResult r = h.start("r", input);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->status, graph::GraphStatus::Suspended);  // element 0 started and waits at its gate
  EXPECT_EQ(r->version, 1u);
  // Only element 1 reached w, since element 0 is waiting at its gate, so w ran once.
  EXPECT_EQ(rec.inputs, (std::vector<std::string>{R"({"n":"from stored state"})"}));
  // Element 1's run is seeded with a sub-seed checkpoint and then resumed past its gate.
  EXPECT_EQ(h.checkpoint_ids("r:m:1").front(), "r:m:1:sub-seed");
  EXPECT_EQ(h.events("r:m:1"),
            (Lines{"resumed w", "started w", R"(completed w {"n":"from stored state"})",
                   "run completed"}));
  const json::Value& states = *r->channels.find("__subgraphStates");
  EXPECT_EQ(states.size(), 1u);  // the finished element's state is dropped, the waiting one kept
  ASSERT_NE(states.find("r:m:0"), nullptr);
  EXPECT_EQ(*r->channels.find("results"), json::Value());  // untouched
}

// Completes the scripted events in order whenever no coroutine is ready, as network replies
// would arrive.
class ScriptedIo : public async::IoWaiter {
 public:
  // Keeps the events in the order they are to be completed.
  explicit ScriptedIo(std::vector<async::Event*> order) : order_(order.begin(), order.end()) {}
  // Called when no coroutine can run: sets the next scripted event so its waiter becomes ready,
  // and returns false once the script is used up.
  bool wait(async::Executor&) override {
    if (order_.empty()) return false;
    async::Event* next = order_.front();
    order_.pop_front();
    next->set();
    return true;
  }

 private:
  std::deque<async::Event*> order_;
};

// Element handlers wait on events that complete in the order 2, 0, 1: the element runs
// interleave, and the results still come out in element order.
TEST(Map, ElementsWaitingOnIoInterleaveAndKeepElementOrder) {
  Harness h(map_parent());
  h.rt->register_subgraph("each", G("work", "each").node("work").def);
  // Held by shared pointers, so every copy of the handler uses the same events and log, and these
  // outlive every element run.
  auto events = std::make_shared<std::array<async::Event, 3>>();
  auto log = std::make_shared<std::vector<std::string>>();
  h.on("work", make_handler([events, log](graph::GraphState s) -> async::Task<NodeOutput> {
         // Each element's i picks the event its handler waits on.
         uint64_t i = *s.channels.find("i")->get_u64();
         log->push_back("start " + std::to_string(i));
         co_await (*events)[i];
         log->push_back("finish " + std::to_string(i));
         co_return NodeOutput::update(json::Object{{"twice", json::Value(2 * i)}});
       }));
  h.returns("after", "{}");
  // The completion order is 2, 0, 1.
  ScriptedIo io({&(*events)[2], &(*events)[0], &(*events)[1]});
  // sync_wait is given the scripted waiter, which it calls whenever every element is blocked.
  RunResult r = async::sync_wait(
      h.rt->start("r", obj(R"({"items":[{"i":0},{"i":1},{"i":2}]})")), &io);
  ASSERT_TRUE(r.has_value());
  // All three elements start before any of them finishes, so the element runs are in progress at
  // the same time rather than one after another.
  EXPECT_EQ(*log, (std::vector<std::string>{"start 0", "start 1", "start 2", "finish 2", "finish 0",
                                            "finish 1"}));
  // The results are in element order even though the elements finished 2, 0, 1.
  EXPECT_EQ(text(*r->channels.find("results")),
            R"([{"i":0,"twice":0},{"i":1,"twice":2},{"i":2,"twice":4}])");
  // Events of the element runs interleave on the shared bus as the runs do.
  Lines completions;
  for (const RunEvent& e : h.rt->event_bus().events()) {
    if (std::holds_alternative<RunCompleted>(e.kind)) completions.push_back(e.run_id);
  }
  // The parent completes last, after all of its elements.
  EXPECT_EQ(completions, (Lines{"r:m:2", "r:m:0", "r:m:1", "r"}));
}

}  // namespace
}  // namespace keldrun::runtime
