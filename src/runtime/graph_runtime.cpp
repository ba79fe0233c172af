/*
 * Runs graph definitions as coroutines: start_run builds a fresh GraphState and resume_run
 * restores one from a checkpoint, then each persists it and hands it to run_loop, which calls
 * execute_node until the status leaves Running. GraphContext holds an immutable definition with a
 * node index and, per source node, the positions of its edges, so each routing step looks only at
 * the current node's edges. Interleaved runs share the per-run step counters in steps_, guarded by
 * steps_mutex_, and the atomic checkpoint_seq_. adopt_stored_run seeds both from a stored
 * checkpoint, so a run that another runtime saved counts on from where it stopped.
 */
#include "runtime/graph_runtime.h"

#include <new>
#include <utility>

#include "runtime/channels.h"

namespace keldrun::runtime {

GraphContext::GraphContext(graph::GraphDefinition definition)
    : GraphContext(std::move(definition), nullptr, nullptr) {}

// Builds Data once and then freezes it behind a shared pointer to const, so every copy of the
// context shares one index and none can change it.
GraphContext::GraphContext(graph::GraphDefinition definition,
                           std::shared_ptr<const NodeRegistry> registry,
                           std::shared_ptr<const Conditions> conditions) {
  auto data = std::make_shared<Data>();
  data->definition = std::move(definition);
  data->registry = std::move(registry);
  data->conditions = std::move(conditions);
  for (const graph::NodeDefinition& node : data->definition.nodes) {
    // insert_or_assign lets a later node with the same id replace an earlier one.
    data->nodes.insert_or_assign(node.id, node);
  }
  for (size_t i = 0; i < data->definition.edges.size(); ++i) {
    // Positions are pushed in increasing index order, so each list keeps declaration order, which
    // next_node_with depends on because the first matching edge wins.
    data->edges_from[data->definition.edges[i].from].push_back(i);
  }
  data_ = std::move(data);
}

const std::vector<size_t>& GraphContext::edges_from(std::string_view from) const {
  // A shared empty vector lets a node without outgoing edges still get a reference that stays
  // valid.
  static const std::vector<size_t> kNone;
  auto it = data_->edges_from.find(from);
  return it == data_->edges_from.end() ? kNone : it->second;
}

const graph::NodeDefinition* GraphContext::find_node(std::string_view id) const {
  auto it = data_->nodes.find(id);
  return it == data_->nodes.end() ? nullptr : &it->second;
}

// The context built here has no registry or conditions of its own, so resolve_handler and route
// fall back to registry_ and conditions_.
GraphRuntime::GraphRuntime(graph::GraphDefinition definition, InMemoryNodeRegistry registry,
                           Conditions conditions)
    : context_(std::move(definition)),
      registry_(std::move(registry)),
      conditions_(std::move(conditions)),
      clock_(std::make_shared<SystemClock>()),
      checkpointer_(std::make_shared<InMemoryCheckpointer>()) {}

// registry_ and conditions_ start empty here; they are consulted only when the context lacks its
// own.
GraphRuntime::GraphRuntime(GraphContext context)
    : context_(std::move(context)),
      clock_(std::make_shared<SystemClock>()),
      checkpointer_(std::make_shared<InMemoryCheckpointer>()) {}

void GraphRuntime::register_subgraph(std::string subgraph_id, graph::GraphDefinition definition) {
  subgraphs_.insert_or_assign(std::move(subgraph_id), GraphContext(std::move(definition)));
}

void GraphRuntime::register_subgraph(std::string subgraph_id, GraphContext context) {
  subgraphs_.insert_or_assign(std::move(subgraph_id), std::move(context));
}

void GraphRuntime::enqueue_injected_input(std::string_view run_id, std::string_view node_id,
                                          json::Value value) {
  inbox_.enqueue(run_id, node_id, std::move(value));
}

std::optional<json::Value> GraphRuntime::consume_injected_input(std::string_view run_id,
                                                                std::string_view node_id) {
  return inbox_.consume(run_id, node_id);
}

async::Task<RunResult> GraphRuntime::start(graph::RunId run_id, json::Object input) {
  return start_run(std::move(run_id), std::move(input), context_, 0);
}

async::Task<RunResult> GraphRuntime::start_with_ctx(graph::RunId run_id, json::Object input,
                                                    GraphContext ctx) {
  return start_run(std::move(run_id), std::move(input), std::move(ctx), 0);
}

async::Task<RunResult> GraphRuntime::resume_with_ctx(graph::RunId run_id, GraphContext ctx) {
  return resume_run(std::move(run_id), std::move(ctx), 0);
}

async::Task<RunResult> GraphRuntime::resume(graph::RunId run_id) {
  return resume_run(std::move(run_id), context_, 0);
}

async::Task<RunResult> GraphRuntime::resume(graph::RunId run_id, ResumeOptions options) {
  return resume_run(std::move(run_id), context_, 0, std::move(options));
}

void GraphRuntime::adopt_stored_run(std::string_view run_id,
                                    const std::optional<Checkpoint>& latest) {
  if (!latest) return;
  {
    auto lock = steps_mutex_.lock();
    if (steps_.contains(run_id)) return;  // this runtime already counts the run
    steps_.emplace(std::string(run_id), latest->steps);
  }
  // Later checkpoints of the run get sequence numbers after the stored ones, so that its history
  // never holds one id twice.
  if (auto seq = checkpoint_sequence(latest->checkpoint_id)) {
    // The loop raises checkpoint_seq_ to at least want and never lowers it. On failure,
    // compare_exchange_weak reloads have, so the loop stops once another thread has already gone
    // past want. For example, a stored sequence of 7 gives want 8: a counter at 3 becomes 8, and a
    // counter at 12 stays 12.
    uint64_t want = *seq + 1;
    uint64_t have = checkpoint_seq_.load();
    while (have < want && !checkpoint_seq_.compare_exchange_weak(have, want)) {
    }
  }
}

async::Task<RunResult> GraphRuntime::start_run(graph::RunId run_id, json::Object input,
                                               GraphContext ctx, uint32_t depth) {
  // A nesting deeper than kMaxSubgraphDepth fails before any state or checkpoint is created;
  // top-level runs enter with depth 0.
  if (depth > kMaxSubgraphDepth) {
    co_return std::unexpected(RuntimeError::recursion_limit_exceeded(std::move(run_id)));
  }
  const graph::GraphDefinition& def = ctx.definition();
  {
    bool known = false;
    {
      auto lock = steps_mutex_.lock();
      // The lock is released before the checkpointer is called, because adopt_stored_run takes
      // steps_mutex_ itself.
      known = steps_.contains(run_id);
    }
    // A run id used before (by this runtime or one that stored its checkpoints) counts on.
    if (!known && checkpointer_->contains(run_id))
      adopt_stored_run(run_id, checkpointer_->load(run_id));
  }
  // A new run starts at the entry node with version 0 and the same created and updated time.
  graph::GraphState state;
  state.run_id = std::move(run_id);
  state.graph_id = def.id;
  state.current_node_id = def.entry_node_id;
  state.status = graph::GraphStatus::Running;
  state.channels = build_initial_channels(input, def);
  state.version = 0;
  state.created_at = now_string();
  state.updated_at = state.created_at;
  // The run is persisted before its first node executes, so it has a checkpoint to resume from
  // even if that step fails.
  state = persist_checkpoint(std::move(state));
  RunResult result = co_await run_loop(std::move(state), std::move(ctx), depth);
  co_return result;
}

async::Task<RunResult> GraphRuntime::resume_run(graph::RunId run_id, GraphContext ctx,
                                                uint32_t depth, ResumeOptions options) {
  if (depth > kMaxSubgraphDepth) {
    co_return std::unexpected(RuntimeError::recursion_limit_exceeded(std::move(run_id)));
  }
  std::optional<Checkpoint> checkpoint = checkpointer_->load(run_id);
  // A run with no stored checkpoint cannot be resumed at all; this is checked before any step or
  // sequence state is adopted.
  if (!checkpoint) co_return std::unexpected(RuntimeError::checkpoint_missing(std::move(run_id)));
  // Adopting before new checkpoints are written keeps their ids after the stored ones.
  adopt_stored_run(run_id, checkpoint);
  // A requested id equal to the latest one needs no history search.
  if (options.checkpoint_id && *options.checkpoint_id != checkpoint->checkpoint_id) {
    std::optional<Checkpoint> chosen;
    for (Checkpoint& c : checkpointer_->history(run_id)) {
      // The loop does not stop at a match, so if the history held an id twice, the last one found
      // would be used.
      if (c.checkpoint_id == *options.checkpoint_id) chosen = std::move(c);
    }
    if (!chosen) {
      co_return std::unexpected(
          RuntimeError::checkpoint_not_found(std::move(*options.checkpoint_id), std::move(run_id)));
    }
    checkpoint = std::move(chosen);
  }
  graph::GraphState state = std::move(checkpoint->state);
  // The update is merged before routing, so conditions on the leaving edges already see the
  // decision taken during suspension.
  if (options.update) apply_update(state.channels, *options.update, ctx.definition());

  const graph::NodeDefinition* node = ctx.find_node(state.current_node_id);
  bool at_gate = node != nullptr && node->type == graph::NodeType::HumanGate;
  std::optional<std::string> reason = read_suspend_reason(state.channels);
  // Only a suspension at a human gate or for a timer or signal moves on along the edges; any other
  // state runs the current node again. For example, a run Suspended with reason "timer" routes
  // onward, while a Running checkpoint re-executes its node.
  bool advance = state.status == graph::GraphStatus::Suspended &&
                 (at_gate || reason == "timer" || reason == "signal");
  // The suspend metadata is cleared whether or not the run advances, so it does not carry over
  // into the resumed state.
  clear_suspend_meta(state.channels);
  if (advance) {
    auto next = route(state.current_node_id, state, ctx);
    if (!next) {
      // A condition that fails while leaving the node is that node's failure.
      graph::NodeId at = state.current_node_id;
      state.updated_at = now_string();
      emit(state.run_id, RunResumed{at});
      emit(state.run_id, NodeFailed{at, next.error(), 1, graph::FailureCategory::Unknown});
      state =
          fail_node(ctx, at, std::move(state), next.error(), graph::FailureCategory::Unknown, 1);
      RunResult result = co_await run_loop(std::move(state), std::move(ctx), depth);
      co_return result;
    }
    // An empty route result means no edge matched, which completes the run without executing
    // anything; run_loop then only emits RunCompleted.
    if (*next) {
      state.current_node_id = std::move(**next);
      state.status = graph::GraphStatus::Running;
    } else {
      state.status = graph::GraphStatus::Completed;
    }
  } else {
    state.status = graph::GraphStatus::Running;
  }
  state.updated_at = now_string();
  emit(state.run_id, RunResumed{state.current_node_id});
  // The resumed state is checkpointed before the loop, so a second resume starts from it rather
  // than from the suspended one.
  state = persist_checkpoint(std::move(state));
  RunResult result = co_await run_loop(std::move(state), std::move(ctx), depth);
  co_return result;
}

async::Task<RunResult> GraphRuntime::run_loop(graph::GraphState state, GraphContext ctx,
                                              uint32_t depth) {
  while (state.status == graph::GraphStatus::Running) {
    // The id is copied first because state is moved into the call.
    graph::NodeId node_id = state.current_node_id;
    RunResult next = co_await execute_node(ctx, std::move(node_id), std::move(state), depth);
    // A RuntimeError ends the run at once; no further checkpoint is written for it.
    if (!next) co_return std::unexpected(std::move(next.error()));
    state = std::move(*next);
  }
  // Suspended and Failed states are returned as they are; only completion emits an event here.
  if (state.status == graph::GraphStatus::Completed) emit(state.run_id, RunCompleted{});
  co_return state;
}

std::optional<graph::NodeId> GraphRuntime::next_node(std::string_view current,
                                                     const graph::GraphState& state,
                                                     const graph::GraphDefinition& def) const {
  // Unlike route, this scans all edges and uses only the runtime's own conditions.
  std::vector<size_t> edges;
  for (size_t i = 0; i < def.edges.size(); ++i) {
    if (def.edges[i].from == current) edges.push_back(i);
  }
  return next_node_with(current, state, def, edges, conditions_);
}

std::optional<graph::NodeId> GraphRuntime::next_node_with(std::string_view,
                                                          const graph::GraphState& state,
                                                          const graph::GraphDefinition& def,
                                                          const std::vector<size_t>& edges,
                                                          const Conditions& conditions) const {
  for (size_t index : edges) {
    const graph::EdgeDefinition& edge = def.edges[index];
    switch (edge.type) {
      case graph::EdgeType::Default:
        // A default edge is taken at once, even if a later conditional edge would match. With
        // edges [Conditional c, Default d], c's target is chosen only when c holds, and d's
        // otherwise.
        return edge.to;
      case graph::EdgeType::Conditional: {
        // A conditional edge without a name, or with an unregistered or empty condition, is
        // skipped instead of failing.
        if (!edge.condition) break;
        auto it = conditions.find(*edge.condition);
        if (it != conditions.end() && it->second && it->second(state)) return edge.to;
        break;
      }
      case graph::EdgeType::Error:
        // Error edges are never followed by normal routing.
        break;
    }
  }
  return std::nullopt;
}

std::expected<std::optional<graph::NodeId>, std::string> GraphRuntime::route(
    std::string_view current, const graph::GraphState& state, const GraphContext& ctx) const {
  // A context's own conditions replace the runtime's entirely; the two sets are not merged.
  const Conditions& conditions = ctx.conditions() ? *ctx.conditions() : conditions_;
  try {
    return next_node_with(current, state, ctx.definition(), ctx.edges_from(current), conditions);
  } catch (const async::InternalFailure&) {
    throw;
  } catch (const std::bad_alloc&) {
    throw;
  } catch (const std::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
}

SharedNodeHandler GraphRuntime::resolve_handler(const GraphContext& ctx,
                                                std::string_view node_id) const {
  // A context with its own registry never falls back to registry_.
  return ctx.registry() ? ctx.registry()->resolve(node_id) : registry_.resolve(node_id);
}

std::expected<void, RuntimeError> GraphRuntime::consume_step(std::string_view run_id,
                                                             const graph::GraphDefinition& def) {
  uint64_t count = 0;
  {
    auto lock = steps_mutex_.lock();
    auto it = steps_.find(run_id);
    // An unseen run starts at 0.
    if (it == steps_.end()) it = steps_.emplace(std::string(run_id), 0).first;
    // The counter is incremented before the check and stays incremented when the check fails. With
    // a limit of 25, the 25th step passes and the 26th fails.
    count = ++it->second;
  }
  if (count > def.effective_recursion_limit()) {
    return std::unexpected(RuntimeError::recursion_limit_exceeded(std::string(run_id)));
  }
  return {};
}

graph::GraphState GraphRuntime::persist_checkpoint(graph::GraphState state) {
  // The sequence is shared by every run of this runtime, so ids are distinct across runs. Run "a"
  // might get "a:4" while run "b" gets "a" neighbour numbers such as "b:5".
  uint64_t sequence = checkpoint_seq_.fetch_add(1);
  std::string id = state.run_id;
  id.append(":").append(std::to_string(sequence));
  state.checkpoint_id = id;
  uint64_t steps = 0;
  {
    auto lock = steps_mutex_.lock();
    // A run with no counter yet is saved with 0 steps.
    if (auto it = steps_.find(state.run_id); it != steps_.end()) steps = it->second;
  }
  // The checkpoint stores a copy of the state; the returned state carries the same checkpoint id.
  checkpointer_->save(Checkpoint{std::move(id), state.run_id, state, now_string(), steps});
  return state;
}

graph::GraphState GraphRuntime::suspend(graph::GraphState state, std::string_view node_id,
                                        std::string_view reason) {
  // The version is not bumped here, because touch is not called.
  state.status = graph::GraphStatus::Suspended;
  state.updated_at = now_string();
  state = persist_checkpoint(std::move(state));
  // The event is emitted only after the checkpoint is saved, so a listener reacting to it can
  // already resume the run.
  emit(state.run_id, RunSuspended{graph::NodeId(node_id), std::string(reason)});
  return state;
}

void GraphRuntime::emit(std::string_view run_id, RunEventKind kind) {
  event_bus_.emit(RunEvent{graph::RunId(run_id), now_string(), std::move(kind)});
}

void GraphRuntime::touch(graph::GraphState& state) {
  // version increases by one on each recorded change; updated_at takes the clock's current time.
  ++state.version;
  state.updated_at = now_string();
}

}  // namespace keldrun::runtime
