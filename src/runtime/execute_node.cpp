// One node step: the common beginning, human gates, handler nodes with attempts and error
// edges, interrupts, timers and signals, explicit routing and fan-out branches. Subgraph and
// map nodes continue in subgraph_node.cpp.
#include <algorithm>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "runtime/channels.h"
#include "runtime/graph_runtime.h"

namespace keldrun::runtime {

namespace {

const graph::EdgeDefinition* find_error_edge(const graph::GraphDefinition& def,
                                             std::string_view node_id) {
  for (const graph::EdgeDefinition& edge : def.edges) {
    if (edge.from == node_id && edge.type == graph::EdgeType::Error) return &edge;
  }
  return nullptr;
}

uint32_t attempts_of(const graph::NodeDefinition& node) {
  if (!node.retry_policy) return 1;
  return std::max<uint32_t>(1, node.retry_policy->max_attempts);
}

// One call of a handler. A handler reports failure in its output; one that throws instead (a
// handler written in another language whose error surfaced as an exception) has failed the same
// way, with the exception's text. Broken invariants and exhausted memory still stop the call.
async::Task<NodeOutput> call_handler(SharedNodeHandler handler, graph::GraphState state) {
  std::string message;
  try {
    async::Task<NodeOutput> task = (*handler)(std::move(state));
    NodeOutput output = co_await task;
    co_return output;
  } catch (const async::InternalFailure&) {
    throw;
  } catch (const std::bad_alloc&) {
    throw;
  } catch (const std::exception& e) {
    message = e.what();
  }
  NodeOutput failed;
  failed.error = std::move(message);
  co_return failed;
}

}  // namespace

async::Task<RunResult> GraphRuntime::execute_node(GraphContext ctx, graph::NodeId node_id,
                                                  graph::GraphState state, uint32_t depth) {
  const graph::NodeDefinition* node = ctx.find_node(node_id);
  if (node == nullptr) co_return std::unexpected(RuntimeError::node_not_declared(node_id));
  std::expected<void, RuntimeError> step = consume_step(state.run_id, ctx.definition());
  if (!step) co_return std::unexpected(std::move(step.error()));
  emit(state.run_id, NodeStarted{node_id});

  switch (node->type) {
    case graph::NodeType::HumanGate:
      // No handler, channels and version untouched: only the status changes.
      co_return suspend(std::move(state), node_id, "human-gate");
    case graph::NodeType::Subgraph: {
      RunResult result = co_await execute_subgraph_node(ctx, *node, std::move(state), depth);
      co_return result;
    }
    case graph::NodeType::Action:
    case graph::NodeType::Agent:
    case graph::NodeType::Tool:
      break;
  }
  RunResult result = co_await execute_handler_node(ctx, *node, std::move(state));
  co_return result;
}

async::Task<RunResult> GraphRuntime::execute_handler_node(const GraphContext& ctx,
                                                          const graph::NodeDefinition& node,
                                                          graph::GraphState state) {
  const graph::GraphDefinition& def = ctx.definition();
  const uint32_t attempts = attempts_of(node);
  // Taken once: every attempt sees the same injected value, and it is used up either way.
  const std::optional<json::Value> injected = consume_injected_input(state.run_id, node.id);

  std::optional<NodeOutput> success;
  std::optional<NodeOutput> failure;
  uint32_t attempt = 1;
  for (;; ++attempt) {
    // Resolved for every attempt; the shared pointer keeps the handler alive while its task
    // runs, whatever happens to the registry meanwhile.
    SharedNodeHandler handler = resolve_handler(ctx, node.id);
    if (!handler) co_return std::unexpected(RuntimeError::handler_not_registered(node.id));
    async::Task<NodeOutput> task = call_handler(std::move(handler), with_injected(state, injected));
    NodeOutput output = co_await task;
    if (!output.error) {
      success = std::move(output);
      break;
    }
    emit(state.run_id, NodeFailed{node.id, *output.error, attempt,
                                  output.category.value_or(graph::FailureCategory::Unknown)});
    if (attempt >= attempts) {
      failure = std::move(output);
      break;
    }
  }

  if (failure) {
    co_return fail_node(ctx, node.id, std::move(state), *failure->error,
                        failure->category.value_or(graph::FailureCategory::Unknown), attempt);
  }

  NodeOutput& out = *success;
  if (out.interrupt) {
    // The interrupt carries the update; the output's own update and routing are ignored.
    apply_update(state.channels, out.interrupt->update, def);
    touch(state);
    co_return suspend(std::move(state), node.id, out.interrupt->reason);
  }
  if (out.wake_at || out.awaiting_signal) {
    apply_update(state.channels, out.update_, def);
    std::string_view reason = out.awaiting_signal ? "signal" : "timer";
    set_suspend_meta(state.channels, reason, out.wake_at, out.awaiting_signal);
    emit(state.run_id, NodeCompleted{node.id, mask_no_log(out.update_, def.channels)});
    touch(state);
    co_return suspend(std::move(state), node.id, reason);
  }

  apply_update(state.channels, out.update_, def);
  emit(state.run_id, NodeCompleted{node.id, mask_no_log(out.update_, def.channels)});
  touch(state);
  std::optional<graph::NodeId> next;
  if (node.fan_out) {
    co_await run_fan_out(ctx, *node.fan_out, state);
    next = node.fan_out->join_at;
  } else if (out.goto_) {
    if (!out.goto_->empty()) next = out.goto_->front();
  } else {
    auto routed = route(node.id, state, ctx);
    if (!routed) {
      // A condition that fails is the failure of the node it leads away from; there is nothing
      // to retry, the handler's work is done.
      emit(state.run_id,
           NodeFailed{node.id, routed.error(), attempt, graph::FailureCategory::Unknown});
      co_return fail_node(ctx, node.id, std::move(state), routed.error(),
                          graph::FailureCategory::Unknown, attempt);
    }
    next = std::move(*routed);
  }
  if (next) {
    state.current_node_id = std::move(*next);
    state.status = graph::GraphStatus::Running;
  } else {
    state.status = graph::GraphStatus::Completed;
  }
  co_return persist_checkpoint(std::move(state));
}

graph::GraphState GraphRuntime::fail_node(const GraphContext& ctx, std::string_view node_id,
                                          graph::GraphState state, const std::string& message,
                                          graph::FailureCategory category, uint32_t attempt) {
  if (const graph::EdgeDefinition* edge = find_error_edge(ctx.definition(), node_id)) {
    json::Object last_error{{"nodeId", json::Value(node_id)},
                            {"message", json::Value(message)},
                            {"category", json::Value(graph::to_string(category))},
                            {"attempt", json::Value(attempt)}};
    state.channels.insert_or_assign(kLastErrorChannel, json::Value(std::move(last_error)));
    state.current_node_id = edge->to;
    state.status = graph::GraphStatus::Running;
    touch(state);
    state = persist_checkpoint(std::move(state));
    emit(state.run_id, ErrorRouted{graph::NodeId(node_id), edge->id, edge->to, message, category});
    return state;
  }
  state.current_node_id = graph::NodeId(node_id);
  state.status = graph::GraphStatus::Failed;
  touch(state);
  state = persist_checkpoint(std::move(state));
  emit(state.run_id, RunFailed{message});
  return state;
}

async::Task<void> GraphRuntime::run_fan_out(const GraphContext& ctx, const graph::FanOut& fan_out,
                                            graph::GraphState& state) {
  const graph::GraphDefinition& def = ctx.definition();
  for (const graph::NodeId& id : fan_out.parallel_to) emit(state.run_id, NodeStarted{id});

  // Every branch is called before any is awaited: branches that wait (agents) then interleave.
  std::vector<SharedNodeHandler> handlers;
  std::vector<const graph::NodeId*> ids;
  std::vector<async::Task<NodeOutput>> tasks;
  for (const graph::NodeId& id : fan_out.parallel_to) {
    SharedNodeHandler handler = resolve_handler(ctx, id);
    if (!handler) continue;
    tasks.push_back(call_handler(handler, state));
    handlers.push_back(std::move(handler));
    ids.push_back(&id);
  }
  async::Task<std::vector<NodeOutput>> all = async::when_all(std::move(tasks));
  std::vector<NodeOutput> outputs = co_await all;

  // Only the updates count, applied in list order: later branches win on "replace" channels.
  for (size_t i = 0; i < outputs.size(); ++i) {
    apply_update(state.channels, outputs[i].update_, def);
    emit(state.run_id, NodeCompleted{*ids[i], mask_no_log(outputs[i].update_, def.channels)});
  }
}

}  // namespace keldrun::runtime
