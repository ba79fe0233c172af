// Subgraph nodes: one child run, or one child run per element of a list channel (map), run by
// this same runtime and kept resumable through the parent's "__subgraphRuns" and
// "__subgraphStates" channels.
#include <utility>
#include <vector>

#include "runtime/channels.h"
#include "runtime/graph_runtime.h"
#include "runtime/subgraph.h"

namespace keldrun::runtime {

namespace {

// A subgraph node's event shows child channels under names that are also the parent's (copied
// back without an output mapping, or the map node's result channel): a value is hidden when
// either graph declares its channel noLog.
json::Object mask_for_parent(const json::Object& values, const GraphContext& parent,
                             const GraphContext& child) {
  // The inner pass hides the child's noLog channels and the outer pass the parent's, so a name
  // marked noLog in either graph is hidden.
  return mask_no_log(mask_no_log(values, child.definition().channels),
                     parent.definition().channels);
}

}  // namespace

bool GraphRuntime::has_checkpoint(std::string_view run_id) const {
  return checkpointer_->contains(run_id);
}

void GraphRuntime::seed_subgraph_checkpoint(std::string_view child_run_id,
                                            const graph::GraphState& child) {
  // A stored state with no checkpoint id gets one derived from the run id, e.g. "r1:n" becomes
  // "r1:n:sub-seed".
  std::string id = child.checkpoint_id ? *child.checkpoint_id
                                       : std::string(child_run_id).append(":sub-seed");
  // Once saved, has_checkpoint sees the child run, so the caller resumes it instead of starting it
  // afresh.
  checkpointer_->save(Checkpoint{std::move(id), graph::RunId(child_run_id), child, now_string()});
}

graph::GraphState GraphRuntime::finish_subgraph_step(const GraphContext& ctx,
                                                     std::string_view node_id,
                                                     graph::GraphState state) {
  auto routed = route(node_id, state, ctx);
  if (!routed) {
    // The event is emitted before fail_node builds the failed state, with the same routing error
    // and the Unknown category.
    emit(state.run_id,
         NodeFailed{graph::NodeId(node_id), routed.error(), 1, graph::FailureCategory::Unknown});
    return fail_node(ctx, node_id, std::move(state), routed.error(),
                     graph::FailureCategory::Unknown, 1);
  }
  std::optional<graph::NodeId> next = std::move(*routed);
  // A next node keeps the parent running there; no next node ends the parent as completed, and
  // either way the state is checkpointed before it is returned.
  if (next) {
    state.current_node_id = std::move(*next);
    state.status = graph::GraphStatus::Running;
  } else {
    state.status = graph::GraphStatus::Completed;
  }
  return persist_checkpoint(std::move(state));
}

async::Task<RunResult> GraphRuntime::execute_subgraph_node(const GraphContext& ctx,
                                                           const graph::NodeDefinition& node,
                                                           graph::GraphState state,
                                                           uint32_t depth) {
  if (!node.subgraph_id) co_return std::unexpected(RuntimeError::subgraph_node_invalid(node.id));
  auto registered = subgraphs_.find(*node.subgraph_id);
  if (registered == subgraphs_.end()) {
    co_return std::unexpected(RuntimeError::subgraph_not_registered(*node.subgraph_id));
  }
  // A copy: the child keeps its definition even if the registration is replaced meanwhile.
  const GraphContext sub = registered->second;
  if (node.map_subgraph) {
    RunResult result = co_await execute_map_node(ctx, node, sub, std::move(state), depth);
    co_return result;
  }

  const std::string child_id = subgraph_run_id(state, node.id);
  json::Object input = apply_input_mapping(state.channels, node.input_mapping);
  // If the checkpointer has no record of the child but the parent still carries a kept child
  // state, that state is saved as a checkpoint first, so the child resumes where it stopped
  // instead of starting over on `input`.
  if (!has_checkpoint(child_id)) {
    if (auto stored = get_subgraph_state(state, child_id)) seed_subgraph_checkpoint(child_id, *stored);
  }
  // has_checkpoint is asked again because the seeding above may just have created the checkpoint;
  // either way the child runs one level deeper.
  async::Task<RunResult> child_run = has_checkpoint(child_id)
                                         ? resume_run(child_id, sub, depth + 1)
                                         : start_run(child_id, std::move(input), sub, depth + 1);
  RunResult child = co_await child_run;
  // Runtime errors pass through unchanged, while a child that ends Failed becomes a
  // subgraph_failed error of this node.
  if (!child) co_return std::unexpected(std::move(child.error()));
  if (child->status == graph::GraphStatus::Failed) {
    co_return std::unexpected(RuntimeError::subgraph_failed(*node.subgraph_id));
  }
  // Recorded on both the suspended and the completed path, so a later execution of this node reads
  // the same child id back.
  set_subgraph_run_id(state.channels, node.id, child_id);

  if (child->status == graph::GraphStatus::Suspended) {
    // Resuming the parent executes this node again, which resumes the child.
    set_subgraph_state(state.channels, child_id, *child);
    touch(state);
    co_return suspend(std::move(state), node.id, "human-gate");
  }
  // The child finished: its kept state is dropped, its outputs enter the parent, and the event
  // lists all child channels, mapped or not, masked for both graphs.
  clear_subgraph_state(state.channels, child_id);
  apply_output_mapping(state.channels, child->channels, node.output_mapping);
  emit(state.run_id, NodeCompleted{node.id, mask_for_parent(child->channels, ctx, sub)});
  touch(state);
  co_return finish_subgraph_step(ctx, node.id, std::move(state));
}

async::Task<RunResult> GraphRuntime::execute_map_node(const GraphContext& ctx,
                                                      const graph::NodeDefinition& node,
                                                      const GraphContext& sub,
                                                      graph::GraphState state, uint32_t depth) {
  const graph::MapSubgraph& map = *node.map_subgraph;
  json::Array elements;
  // A missing or non-array channel leaves `elements` empty, so no element runs are started.
  if (const json::Value* over = state.channels.find(map.over_channel); over && over->is_array()) {
    elements = over->as_array();
  }
  // Computed once from the parent and copied into every element's input.
  const json::Object common = apply_input_mapping(state.channels, node.input_mapping);

  std::vector<std::string> run_ids;
  run_ids.reserve(elements.size());
  for (size_t i = 0; i < elements.size(); ++i) {
    // Ids go by position, e.g. element 0 of node "n" in run "r1" is "r1:n:0", so a resume pairs
    // each kept state with the same index.
    run_ids.push_back(map_element_run_id(state.run_id, node.id, i));
    if (!has_checkpoint(run_ids.back())) {
      if (auto stored = get_subgraph_state(state, run_ids.back())) {
        seed_subgraph_checkpoint(run_ids.back(), *stored);
      }
    }
  }

  // All element runs exist before any is awaited; they interleave where their handlers wait.
  std::vector<async::Task<RunResult>> runs;
  runs.reserve(elements.size());
  for (size_t i = 0; i < elements.size(); ++i) {
    if (has_checkpoint(run_ids[i])) {
      runs.push_back(resume_run(run_ids[i], sub, depth + 1));
      continue;
    }
    json::Object input = common;
    if (elements[i].is_object()) {
      // Members of an object element override the shared input, e.g. {"a":1} with element
      // {"a":2,"b":3} gives {"a":2,"b":3}; a non-object element adds nothing.
      for (const json::Member& m : elements[i].as_object()) input.insert_or_assign(m.name(), m.value);
    }
    runs.push_back(start_run(run_ids[i], std::move(input), sub, depth + 1));
  }
  async::Task<std::vector<RunResult>> all = async::when_all(std::move(runs));
  std::vector<RunResult> results = co_await all;

  json::Array entries;
  entries.reserve(results.size());
  bool suspended = false;
  // Entries keep element order: an error object for a runtime error or a failed child, null for a
  // suspended child whose state is kept, and the projected output for a completed one.
  for (size_t i = 0; i < results.size(); ++i) {
    const RunResult& r = results[i];
    if (!r) {
      clear_subgraph_state(state.channels, run_ids[i]);
      entries.push_back(json::Value(json::Object{{"error", json::Value(r.error().message())}}));
    } else if (r->status == graph::GraphStatus::Failed) {
      clear_subgraph_state(state.channels, run_ids[i]);
      entries.push_back(json::Value(
          json::Object{{"error", json::Value(RuntimeError::subgraph_failed(*node.subgraph_id).message())}}));
    } else if (r->status == graph::GraphStatus::Suspended) {
      set_subgraph_state(state.channels, run_ids[i], *r);
      entries.push_back(json::Value());
      suspended = true;
    } else {
      clear_subgraph_state(state.channels, run_ids[i]);
      entries.push_back(json::Value(project_output(r->channels, node.output_mapping)));
    }
  }
  touch(state);
  // One suspended element suspends the whole node, and `join_at` is left unwritten on this pass.
  if (suspended) co_return suspend(std::move(state), node.id, "human-gate");

  json::Value list(std::move(entries));
  // The same list goes into the parent channel and, masked, into the completion event.
  state.channels.insert_or_assign(map.join_at, list);
  json::Object completed{{map.join_at, list}};
  emit(state.run_id, NodeCompleted{node.id, mask_for_parent(completed, ctx, sub)});
  co_return finish_subgraph_step(ctx, node.id, std::move(state));
}

}  // namespace keldrun::runtime
