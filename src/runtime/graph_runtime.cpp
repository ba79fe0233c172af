#include "runtime/graph_runtime.h"

#include <utility>

#include "runtime/channels.h"

namespace keldrun::runtime {

GraphContext::GraphContext(graph::GraphDefinition definition) {
  auto data = std::make_shared<Data>();
  data->definition = std::move(definition);
  for (const graph::NodeDefinition& node : data->definition.nodes) {
    data->nodes.insert_or_assign(node.id, node);
  }
  data_ = std::move(data);
}

const graph::NodeDefinition* GraphContext::find_node(std::string_view id) const {
  auto it = data_->nodes.find(id);
  return it == data_->nodes.end() ? nullptr : &it->second;
}

GraphRuntime::GraphRuntime(graph::GraphDefinition definition, InMemoryNodeRegistry registry,
                           Conditions conditions)
    : context_(std::move(definition)),
      registry_(std::move(registry)),
      conditions_(std::move(conditions)),
      clock_(std::make_shared<SystemClock>()) {}

void GraphRuntime::register_subgraph(std::string subgraph_id, graph::GraphDefinition definition) {
  subgraphs_.insert_or_assign(std::move(subgraph_id), GraphContext(std::move(definition)));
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

async::Task<RunResult> GraphRuntime::start_run(graph::RunId run_id, json::Object input,
                                               GraphContext ctx, uint32_t depth) {
  if (depth > kMaxSubgraphDepth) {
    co_return std::unexpected(RuntimeError::recursion_limit_exceeded(std::move(run_id)));
  }
  const graph::GraphDefinition& def = ctx.definition();
  graph::GraphState state;
  state.run_id = std::move(run_id);
  state.graph_id = def.id;
  state.current_node_id = def.entry_node_id;
  state.status = graph::GraphStatus::Running;
  state.channels = build_initial_channels(input, def);
  state.version = 0;
  state.created_at = now_string();
  state.updated_at = state.created_at;
  state = persist_checkpoint(std::move(state));
  RunResult result = co_await run_loop(std::move(state), std::move(ctx), depth);
  co_return result;
}

async::Task<RunResult> GraphRuntime::resume_run(graph::RunId run_id, GraphContext ctx,
                                                uint32_t depth) {
  if (depth > kMaxSubgraphDepth) {
    co_return std::unexpected(RuntimeError::recursion_limit_exceeded(std::move(run_id)));
  }
  std::optional<Checkpoint> checkpoint = checkpointer_.load(run_id);
  if (!checkpoint) co_return std::unexpected(RuntimeError::checkpoint_missing(std::move(run_id)));
  graph::GraphState state = std::move(checkpoint->state);

  const graph::NodeDefinition* node = ctx.find_node(state.current_node_id);
  bool at_gate = node != nullptr && node->type == graph::NodeType::HumanGate;
  std::optional<std::string> reason = read_suspend_reason(state.channels);
  bool advance = state.status == graph::GraphStatus::Suspended &&
                 (at_gate || reason == "timer" || reason == "signal");
  clear_suspend_meta(state.channels);
  if (advance) {
    std::optional<graph::NodeId> next = next_node(state.current_node_id, state, ctx.definition());
    if (next) {
      state.current_node_id = std::move(*next);
      state.status = graph::GraphStatus::Running;
    } else {
      state.status = graph::GraphStatus::Completed;
    }
  } else {
    state.status = graph::GraphStatus::Running;
  }
  state.updated_at = now_string();
  emit(state.run_id, RunResumed{state.current_node_id});
  state = persist_checkpoint(std::move(state));
  RunResult result = co_await run_loop(std::move(state), std::move(ctx), depth);
  co_return result;
}

async::Task<RunResult> GraphRuntime::run_loop(graph::GraphState state, GraphContext ctx,
                                              uint32_t depth) {
  while (state.status == graph::GraphStatus::Running) {
    graph::NodeId node_id = state.current_node_id;
    RunResult next = co_await execute_node(ctx, std::move(node_id), std::move(state), depth);
    if (!next) co_return std::unexpected(std::move(next.error()));
    state = std::move(*next);
  }
  if (state.status == graph::GraphStatus::Completed) emit(state.run_id, RunCompleted{});
  co_return state;
}

std::optional<graph::NodeId> GraphRuntime::next_node(std::string_view current,
                                                     const graph::GraphState& state,
                                                     const graph::GraphDefinition& def) const {
  for (const graph::EdgeDefinition& edge : def.edges) {
    if (edge.from != current) continue;
    switch (edge.type) {
      case graph::EdgeType::Default:
        return edge.to;
      case graph::EdgeType::Conditional: {
        if (!edge.condition) break;
        auto it = conditions_.find(*edge.condition);
        if (it != conditions_.end() && it->second && it->second(state)) return edge.to;
        break;
      }
      case graph::EdgeType::Error:
        break;
    }
  }
  return std::nullopt;
}

std::expected<void, RuntimeError> GraphRuntime::consume_step(std::string_view run_id,
                                                             const graph::GraphDefinition& def) {
  uint64_t count = 0;
  {
    auto lock = steps_mutex_.lock();
    auto it = steps_.find(run_id);
    if (it == steps_.end()) it = steps_.emplace(std::string(run_id), 0).first;
    count = ++it->second;
  }
  if (count > def.effective_recursion_limit()) {
    return std::unexpected(RuntimeError::recursion_limit_exceeded(std::string(run_id)));
  }
  return {};
}

graph::GraphState GraphRuntime::persist_checkpoint(graph::GraphState state) {
  uint64_t sequence = checkpoint_seq_.fetch_add(1);
  std::string id = state.run_id;
  id.append(":").append(std::to_string(sequence));
  state.checkpoint_id = id;
  checkpointer_.save(Checkpoint{std::move(id), state.run_id, state, now_string()});
  return state;
}

graph::GraphState GraphRuntime::suspend(graph::GraphState state, std::string_view node_id,
                                        std::string_view reason) {
  state.status = graph::GraphStatus::Suspended;
  state.updated_at = now_string();
  state = persist_checkpoint(std::move(state));
  emit(state.run_id, RunSuspended{graph::NodeId(node_id), std::string(reason)});
  return state;
}

void GraphRuntime::emit(std::string_view run_id, RunEventKind kind) {
  event_bus_.emit(RunEvent{graph::RunId(run_id), now_string(), std::move(kind)});
}

void GraphRuntime::touch(graph::GraphState& state) {
  ++state.version;
  state.updated_at = now_string();
}

}  // namespace keldrun::runtime
