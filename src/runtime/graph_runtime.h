// The graph runtime: runs graph definitions one node step at a time, with checkpoints, events,
// suspension and resume, subgraphs and map fan-out.
//
// A runtime lives for one call. Its runs are tasks of the call's executor: drive one with
// `async::sync_wait(runtime.start(run_id, input))`. Several runs of one runtime may interleave
// on that executor (map elements); they share the step counters, the checkpoint sequence, the
// checkpointer, the event bus, the inbox and the handler registry.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "async/task.h"
#include "graph/definition.h"
#include "graph/state.h"
#include "json/value.h"
#include "runtime/checkpointer.h"
#include "runtime/clock.h"
#include "runtime/error.h"
#include "runtime/event_bus.h"
#include "runtime/handler.h"
#include "runtime/inbox.h"
#include "runtime/node_registry.h"
#include "runtime/poison.h"
#include "runtime/string_hash.h"

namespace keldrun::runtime {

// Node id to node; when ids repeat, the last node with the id wins.
using NodeIndex =
    std::unordered_map<graph::NodeId, graph::NodeDefinition, StringHash, std::equal_to<>>;
// Condition name to condition.
using Conditions = std::map<std::string, EdgeCondition, std::less<>>;
// The final state of a run ("completed", "suspended" or "failed"), or the error that ended it.
using RunResult = std::expected<graph::GraphState, RuntimeError>;

// What a run executes: a definition and its node index, and optionally the graph's own handlers
// and conditions (so that two graphs with nodes of the same id do not share handlers). Cheap to
// copy (shared, immutable).
class GraphContext {
 public:
  explicit GraphContext(graph::GraphDefinition definition);
  // A graph with its own handler registry and conditions: its nodes and conditional edges look
  // only there, never at the runtime's.
  GraphContext(graph::GraphDefinition definition, std::shared_ptr<const NodeRegistry> registry,
               std::shared_ptr<const Conditions> conditions);

  const graph::GraphDefinition& definition() const noexcept { return data_->definition; }
  const NodeIndex& nodes() const noexcept { return data_->nodes; }
  const graph::NodeDefinition* find_node(std::string_view id) const;
  // The positions in the definition's edges of the edges leaving `from`, in declaration order.
  const std::vector<size_t>& edges_from(std::string_view from) const;
  // The graph's own handlers and conditions; null when it uses the runtime's.
  const NodeRegistry* registry() const noexcept { return data_->registry.get(); }
  const Conditions* conditions() const noexcept { return data_->conditions.get(); }

 private:
  struct Data {
    graph::GraphDefinition definition;
    NodeIndex nodes;
    // Routing looks at the edges of one node per step; a long graph should not cost a scan of
    // all its edges each time.
    std::unordered_map<std::string, std::vector<size_t>, StringHash, std::equal_to<>> edges_from;
    std::shared_ptr<const NodeRegistry> registry;
    std::shared_ptr<const Conditions> conditions;
  };
  std::shared_ptr<const Data> data_;
};

// How a resumed run continues besides its checkpoint.
struct ResumeOptions {
  // Merged into the channels (by reducer) before the run goes on: the decision taken while the
  // run was suspended, for example at a human gate.
  std::optional<json::Object> update;
  // Continue from this earlier checkpoint of the run instead of the latest one.
  std::optional<std::string> checkpoint_id;
};

class GraphRuntime {
 public:
  // Takes ownership of all three; does not validate the definition.
  GraphRuntime(graph::GraphDefinition definition, InMemoryNodeRegistry registry,
               Conditions conditions);
  // A runtime whose own graph is `context` (with its handlers and conditions, when it has them).
  explicit GraphRuntime(GraphContext context);
  GraphRuntime(const GraphRuntime&) = delete;
  GraphRuntime& operator=(const GraphRuntime&) = delete;

  // A new run of the runtime's own graph.
  async::Task<RunResult> start(graph::RunId run_id, json::Object input);
  async::Task<RunResult> start_with_ctx(graph::RunId run_id, json::Object input, GraphContext ctx);
  // Continues a run from its latest checkpoint: past a human gate, timer or signal suspension,
  // otherwise by executing its current node again.
  async::Task<RunResult> resume_with_ctx(graph::RunId run_id, GraphContext ctx);
  // `resume_with_ctx` with the runtime's own graph.
  async::Task<RunResult> resume(graph::RunId run_id);
  // A resume of the runtime's own graph with a channel update or from an earlier checkpoint.
  // An unknown checkpoint id fails with CheckpointNotFound.
  async::Task<RunResult> resume(graph::RunId run_id, ResumeOptions options);

  // Makes `definition` runnable by subgraph nodes naming `subgraph_id`, replacing any earlier
  // registration (runs already using the earlier one keep it).
  void register_subgraph(std::string subgraph_id, graph::GraphDefinition definition);
  void register_subgraph(std::string subgraph_id, GraphContext context);

  // Queues a value for the next execution of `node_id` in run `run_id`.
  void enqueue_injected_input(std::string_view run_id, std::string_view node_id,
                              json::Value value);
  std::optional<json::Value> consume_injected_input(std::string_view run_id,
                                                    std::string_view node_id);

  // The next node along the edges from `current`: the first default edge, or conditional edge
  // whose registered condition holds, in declaration order.
  std::optional<graph::NodeId> next_node(std::string_view current, const graph::GraphState& state,
                                         const graph::GraphDefinition& def) const;

  std::string now_string() const { return clock_->now_string(); }
  void set_clock(std::shared_ptr<const Clock> clock) { clock_ = std::move(clock); }

  const GraphContext& context() const noexcept { return context_; }
  const graph::GraphDefinition& definition() const noexcept { return context_.definition(); }
  InMemoryNodeRegistry& registry() noexcept { return registry_; }
  InMemoryEventBus& event_bus() noexcept { return event_bus_; }
  Checkpointer& checkpointer() noexcept { return *checkpointer_; }
  // Stores checkpoints in `checkpointer` from now on (an in-memory store by default). Runs
  // found there carry on their step counts and checkpoint sequence: a runtime that resumes a
  // run saved by another one counts on from where that one stopped.
  void set_checkpointer(std::shared_ptr<Checkpointer> checkpointer) {
    checkpointer_ = std::move(checkpointer);
  }

  // How deeply subgraph runs may nest inside each other. A subgraph that (indirectly) contains
  // itself would otherwise nest runs until memory runs out; the run that would go deeper fails
  // with RecursionLimitExceeded instead.
  static constexpr uint32_t kMaxSubgraphDepth = 100;

 private:
  async::Task<RunResult> start_run(graph::RunId run_id, json::Object input, GraphContext ctx,
                                   uint32_t depth);
  async::Task<RunResult> resume_run(graph::RunId run_id, GraphContext ctx, uint32_t depth,
                                    ResumeOptions options = {});
  async::Task<RunResult> run_loop(graph::GraphState state, GraphContext ctx, uint32_t depth);

  // One node step.
  async::Task<RunResult> execute_node(GraphContext ctx, graph::NodeId node_id,
                                      graph::GraphState state, uint32_t depth);
  async::Task<RunResult> execute_handler_node(const GraphContext& ctx,
                                              const graph::NodeDefinition& node,
                                              graph::GraphState state);
  async::Task<void> run_fan_out(const GraphContext& ctx, const graph::FanOut& fan_out,
                                graph::GraphState& state);
  async::Task<RunResult> execute_subgraph_node(const GraphContext& ctx,
                                               const graph::NodeDefinition& node,
                                               graph::GraphState state, uint32_t depth);
  async::Task<RunResult> execute_map_node(const GraphContext& ctx,
                                          const graph::NodeDefinition& node,
                                          const GraphContext& sub, graph::GraphState state,
                                          uint32_t depth);
  // The step after a finished subgraph or map node: next node along the edges, checkpoint.
  graph::GraphState finish_subgraph_step(const GraphContext& ctx, std::string_view node_id,
                                         graph::GraphState state);
  // The node failed for good (`attempt` attempts): along its error edge with "__lastError", or
  // the run fails.
  graph::GraphState fail_node(const GraphContext& ctx, std::string_view node_id,
                              graph::GraphState state, const std::string& message,
                              graph::FailureCategory category, uint32_t attempt);
  // next_node with the context's conditions; a condition that throws gives its message.
  std::expected<std::optional<graph::NodeId>, std::string> route(std::string_view current,
                                                                 const graph::GraphState& state,
                                                                 const GraphContext& ctx) const;
  std::optional<graph::NodeId> next_node_with(std::string_view current,
                                              const graph::GraphState& state,
                                              const graph::GraphDefinition& def,
                                              const std::vector<size_t>& edges,
                                              const Conditions& conditions) const;
  SharedNodeHandler resolve_handler(const GraphContext& ctx, std::string_view node_id) const;
  // Step count and checkpoint sequence of a run this runtime has not seen yet, taken from the
  // latest checkpoint stored for it.
  void adopt_stored_run(std::string_view run_id, const std::optional<Checkpoint>& latest);

  std::expected<void, RuntimeError> consume_step(std::string_view run_id,
                                                 const graph::GraphDefinition& def);
  graph::GraphState persist_checkpoint(graph::GraphState state);
  graph::GraphState suspend(graph::GraphState state, std::string_view node_id,
                            std::string_view reason);
  void seed_subgraph_checkpoint(std::string_view child_run_id, const graph::GraphState& child);
  bool has_checkpoint(std::string_view run_id) const;
  void emit(std::string_view run_id, RunEventKind kind);
  // Marks a change of the state: version and updatedAt.
  void touch(graph::GraphState& state);

  GraphContext context_;
  InMemoryNodeRegistry registry_;
  Conditions conditions_;
  std::map<std::string, GraphContext, std::less<>> subgraphs_;
  std::shared_ptr<const Clock> clock_;
  std::shared_ptr<Checkpointer> checkpointer_;
  InMemoryEventBus event_bus_;
  Inbox inbox_;
  std::atomic<uint64_t> checkpoint_seq_{0};
  PoisonableMutex steps_mutex_{"steps mutex poisoned"};
  std::unordered_map<std::string, uint64_t, StringHash, std::equal_to<>> steps_;
};

}  // namespace keldrun::runtime
