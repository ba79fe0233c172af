// Small graphs of test handlers, a predictable clock, and readable event and checkpoint logs.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "async/task.h"
#include "graph/definition.h"
#include "json/reader.h"
#include "json/writer.h"
#include "runtime/graph_runtime.h"

namespace keldrun::runtime::testing {

// On a parse failure this records a non-fatal test failure that names the text, then returns a
// default Value so the test can go on.
inline json::Value js(std::string_view text) {
  auto v = json::parse(text);
  EXPECT_TRUE(v.has_value()) << text;
  return v ? *v : json::Value();
}
inline json::Object obj(std::string_view text) { return js(text).as_object(); }
inline std::string text(const json::Value& v) { return json::to_string(v); }
inline std::string text(const json::Object& o) { return json::to_string(json::Value(o)); }

// Readings "1", "2", "3", ...: every clock read is visible in states and checkpoints.
class CountingClock : public Clock {
 public:
  // The pre-increment makes the first reading "1" and the third "3". The member is mutable so this
  // const override can advance it.
  std::string now_string() const override { return std::to_string(++ticks_); }

 private:
  mutable std::atomic<uint64_t> ticks_{0};
};

// Builds definitions in a line each: G("a").node("a").node("b").edge("a", "b").
struct G {
  graph::GraphDefinition def;
  // Version and name are fixed, so built definitions differ only in id, entry node, nodes, edges,
  // channels and limit.
  explicit G(std::string entry, std::string id = "g") {
    def.id = std::move(id);
    def.version = "1";
    def.name = "test";
    def.entry_node_id = std::move(entry);
  }
  G& node(std::string id, graph::NodeType type = graph::NodeType::Action) {
    graph::NodeDefinition n;
    n.id = std::move(id);
    n.type = type;
    def.nodes.push_back(std::move(n));
    return *this;
  }
  G& gate(std::string id) { return node(std::move(id), graph::NodeType::HumanGate); }
  // back() is the Subgraph node that node() just pushed, so the subgraph id lands on that node.
  G& subgraph(std::string id, std::string subgraph_id) {
    node(std::move(id), graph::NodeType::Subgraph);
    def.nodes.back().subgraph_id = std::move(subgraph_id);
    return *this;
  }
  G& edge(std::string from, std::string to, graph::EdgeType type = graph::EdgeType::Default,
          std::optional<std::string> condition = std::nullopt) {
    graph::EdgeDefinition e;
    // Edge ids follow creation order: the first edge is "e1" and the third is "e3". These ids show
    // up in "routed ... via eN" event lines.
    e.id = "e" + std::to_string(def.edges.size() + 1);
    e.from = std::move(from);
    e.to = std::move(to);
    e.type = type;
    e.condition = std::move(condition);
    def.edges.push_back(std::move(e));
    return *this;
  }
  G& error_edge(std::string from, std::string to) {
    return edge(std::move(from), std::move(to), graph::EdgeType::Error);
  }
  G& when(std::string from, std::string to, std::string condition) {
    return edge(std::move(from), std::move(to), graph::EdgeType::Conditional, std::move(condition));
  }
  G& channel(std::string name, graph::ChannelReducer reducer = graph::ChannelReducer::Replace,
             std::optional<json::Value> default_value = std::nullopt, bool no_log = false) {
    graph::ChannelDefinition c;
    c.type = "any";
    c.reducer = reducer;
    c.default_value = std::move(default_value);
    c.no_log = no_log;
    // Declaring the same channel name a second time replaces the earlier definition.
    def.channels.insert_or_assign(std::move(name), std::move(c));
    return *this;
  }
  G& limit(uint32_t n) {
    def.recursion_limit = n;
    return *this;
  }
  // For node fields G has no method for. The reference is invalidated by a later node() call,
  // because push_back may reallocate.
  graph::NodeDefinition& last() { return def.nodes.back(); }
};

inline std::string category_text(graph::FailureCategory c) { return std::string(graph::to_string(c)); }

// One line per event: "started a", "completed a {...}", "failed a #1 boom (unknown)", ...
inline std::string describe(const RunEvent& e) {
  // std::visit needs an overload for every alternative of e.kind, so each event kind must have a
  // case here for this to compile.
  struct V {
    std::string operator()(const NodeStarted& x) const { return "started " + x.node_id; }
    std::string operator()(const NodeCompleted& x) const {
      return "completed " + x.node_id + " " + text(x.update);
    }
    std::string operator()(const NodeFailed& x) const {
      return "failed " + x.node_id + " #" + std::to_string(x.attempt) + " " + x.error + " (" +
             category_text(x.category) + ")";
    }
    std::string operator()(const ErrorRouted& x) const {
      return "routed " + x.node_id + " via " + x.edge_id + " to " + x.target + ": " + x.error +
             " (" + category_text(x.category) + ")";
    }
    std::string operator()(const RunSuspended& x) const {
      return "suspended " + x.node_id + " " + x.reason;
    }
    std::string operator()(const RunResumed& x) const { return "resumed " + x.node_id; }
    std::string operator()(const RunCompleted&) const { return "run completed"; }
    std::string operator()(const RunFailed& x) const { return "run failed " + x.error; }
  };
  return std::visit(V{}, e.kind);
}

using Lines = std::vector<std::string>;

// A runtime over a definition with a counting clock, and readers for what its runs left.
struct Harness {
  std::unique_ptr<GraphRuntime> rt;

  // The registry starts empty, and handlers are added through on(). The clock is swapped before
  // any run, so clock readings begin at "1".
  explicit Harness(graph::GraphDefinition def, Conditions conditions = {}) {
    rt = std::make_unique<GraphRuntime>(std::move(def), InMemoryNodeRegistry{},
                                        std::move(conditions));
    rt->set_clock(std::make_shared<CountingClock>());
  }
  // Copies g.def, so the same builder can seed more than one harness.
  explicit Harness(const G& g, Conditions conditions = {}) : Harness(g.def, std::move(conditions)) {}

  void on(std::string node_id, SharedNodeHandler handler) {
    rt->registry().register_handler(std::move(node_id), std::move(handler));
  }
  // A synchronous handler returning `update` (JSON text) every time.
  void returns(std::string node_id, std::string_view update) {
    json::Object u = obj(update);
    // The parsed update is captured once. The handler ignores the state it is given and returns
    // the same update on every call.
    on(std::move(node_id), sync_handler([u](graph::GraphState) { return NodeOutput::update(u); }));
  }

  // sync_wait blocks until the run's task finishes. The input goes through obj(), so malformed
  // JSON text shows up as a test failure.
  RunResult start(std::string run_id, std::string_view input = "{}") {
    return async::sync_wait(rt->start(std::move(run_id), obj(input)));
  }
  RunResult resume(std::string run_id) { return async::sync_wait(rt->resume(std::move(run_id))); }

  // Events of one run (all runs when empty).
  Lines events(std::string_view run_id = "") const {
    Lines out;
    for (const RunEvent& e : rt->event_bus().events()) {
      if (run_id.empty() || e.run_id == run_id) out.push_back(describe(e));
    }
    return out;
  }
  // Ids follow the order of the checkpointer's history for that run.
  Lines checkpoint_ids(std::string_view run_id) const {
    Lines out;
    for (const Checkpoint& c : rt->checkpointer().history(run_id)) out.push_back(c.checkpoint_id);
    return out;
  }
};

}  // namespace keldrun::runtime::testing
