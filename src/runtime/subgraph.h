// What a parent run keeps about its child runs, and how values cross between parent and child.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "graph/state.h"
#include "json/value.h"

namespace keldrun::runtime {

using ChannelMapping = std::optional<std::map<std::string, std::string>>;

// The single child's run id: "__subgraphRuns"[node id] when it is a string, otherwise
// "{runId}:{nodeId}".
std::string subgraph_run_id(const graph::GraphState& parent, std::string_view node_id);
// The run id of a map node's element: "{runId}:{nodeId}:{index}".
std::string map_element_run_id(std::string_view run_id, std::string_view node_id, size_t index);

// Records the single child's run id under "__subgraphRuns"[node id] (creating the object, or
// replacing a value that is not one).
void set_subgraph_run_id(json::Object& channels, std::string_view node_id,
                         std::string_view child_run_id);

// The child state kept under "__subgraphStates"[run id], or nothing when there is none or it
// does not read back as a state.
std::optional<graph::GraphState> get_subgraph_state(const graph::GraphState& parent,
                                                    std::string_view child_run_id);
void set_subgraph_state(json::Object& channels, std::string_view child_run_id,
                        const graph::GraphState& child);
void clear_subgraph_state(json::Object& channels, std::string_view child_run_id);

// The child's input: all parent channels without a mapping; with one, child key -> copy of the
// parent channel, skipping parent channels that do not exist.
json::Object apply_input_mapping(const json::Object& parent_channels, const ChannelMapping& mapping);

// Copies the child's results into the parent, without the parent's reducers: every child
// channel without a mapping; with one, parent channel -> child channel value (null when absent).
void apply_output_mapping(json::Object& parent_channels, const json::Object& child_channels,
                          const ChannelMapping& mapping);

// A child's result as one object: all its channels, or key -> child channel value (or null).
json::Object project_output(const json::Object& child_channels, const ChannelMapping& mapping);

}  // namespace keldrun::runtime
