/*
 * Keeps a parent run's records of its child runs inside the parent's own channels: child run ids
 * in an object under kSubgraphRunsChannel keyed by node id, and suspended child states in an
 * object under kSubgraphStatesChannel keyed by child run id. The mapping helpers move values
 * across the boundary: apply_input_mapping builds a child's input, apply_output_mapping writes
 * results back into the parent, and project_output packs one child's result for a map node's list.
 */
#include "runtime/subgraph.h"

#include <utility>

#include "runtime/channels.h"

namespace keldrun::runtime {

namespace {

// The object held in channels[name], created (or put in place of a non-object) when needed.
json::Object& object_channel(json::Object& channels, std::string_view name) {
  json::Value* slot = channels.find_mut(name);
  if (slot == nullptr || !slot->is_object()) {
    channels.insert_or_assign(name, json::Value(json::Object{}));
    // Found again after the insert, since `slot` was null or pointed at the old non-object value.
    slot = channels.find_mut(name);
  }
  return slot->object_mut();
}

}  // namespace

std::string subgraph_run_id(const graph::GraphState& parent, std::string_view node_id) {
  if (const json::Value* runs = parent.channels.find(kSubgraphRunsChannel)) {
    if (auto recorded = (*runs)[node_id].get_string()) return std::string(*recorded);
  }
  // Default id, e.g. parent run "r1" and node "n" give "r1:n".
  std::string id = parent.run_id;
  id.append(":").append(node_id);
  return id;
}

std::string map_element_run_id(std::string_view run_id, std::string_view node_id, size_t index) {
  std::string id(run_id);
  // Element 2 of node "n" in run "r1" becomes "r1:n:2".
  id.append(":").append(node_id).append(":").append(std::to_string(index));
  return id;
}

void set_subgraph_run_id(json::Object& channels, std::string_view node_id,
                         std::string_view child_run_id) {
  object_channel(channels, kSubgraphRunsChannel).insert_or_assign(node_id, json::Value(child_run_id));
}

std::optional<graph::GraphState> get_subgraph_state(const graph::GraphState& parent,
                                                    std::string_view child_run_id) {
  const json::Value* states = parent.channels.find(kSubgraphStatesChannel);
  if (states == nullptr || !states->is_object()) return std::nullopt;
  const json::Value* stored = states->find(child_run_id);
  if (stored == nullptr) return std::nullopt;
  return graph::graph_state_from_value(*stored);
}

void set_subgraph_state(json::Object& channels, std::string_view child_run_id,
                        const graph::GraphState& child) {
  object_channel(channels, kSubgraphStatesChannel).insert_or_assign(child_run_id, graph::to_value(child));
}

void clear_subgraph_state(json::Object& channels, std::string_view child_run_id) {
  json::Value* states = channels.find_mut(kSubgraphStatesChannel);
  if (states == nullptr || !states->is_object() || !states->as_object().contains(child_run_id)) {
    return;  // nothing to remove, so no reason to copy a shared payload
  }
  states->object_mut().erase(child_run_id);
}

json::Object apply_input_mapping(const json::Object& parent_channels, const ChannelMapping& mapping) {
  // A null mapping passes every parent channel, while an empty mapping gives an empty input.
  if (!mapping) return parent_channels;
  json::Object input;
  for (const auto& [child_key, parent_channel] : *mapping) {
    if (const json::Value* v = parent_channels.find(parent_channel)) {
      input.insert_or_assign(child_key, *v);
    }
  }
  return input;
}

void apply_output_mapping(json::Object& parent_channels, const json::Object& child_channels,
                          const ChannelMapping& mapping) {
  if (!mapping) {
    // Unmapped: each child channel overwrites the parent channel of the same name, and parent
    // channels the child lacks stay as they are.
    for (const json::Member& m : child_channels) parent_channels.insert_or_assign(m.name(), m.value);
    return;
  }
  for (const auto& [parent_channel, child_channel] : *mapping) {
    const json::Value* v = child_channels.find(child_channel);
    // A mapped child channel that does not exist writes null, so the parent channel is cleared
    // rather than left as it was.
    parent_channels.insert_or_assign(parent_channel, v != nullptr ? *v : json::Value());
  }
}

json::Object project_output(const json::Object& child_channels, const ChannelMapping& mapping) {
  if (!mapping) return child_channels;
  json::Object out;
  for (const auto& [key, child_channel] : *mapping) {
    const json::Value* v = child_channels.find(child_channel);
    out.insert_or_assign(key, v != nullptr ? *v : json::Value());
  }
  return out;
}

}  // namespace keldrun::runtime
