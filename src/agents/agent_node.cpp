/*
 * Turns a ReActAgent into a graph node handler. Before each run, the handler reads the approved
 * tool names from the run's channels and reduces the run id to a logical scope, so that forks of
 * one run share it. The agent's result, plan and memory writes then go back as one channel update.
 * A failed agent run becomes an {"error": ...} value on the output channel instead of a failed
 * node.
 */
#include "agents/agent_node.h"

#include <utility>
#include <vector>

namespace keldrun::agents {

// Elements that are not strings are skipped. A missing channel, or one that is not an array,
// yields an empty set.
ApprovedSet approved_tool_names(const json::Object& channels) {
  ApprovedSet approved;
  const json::Value* value = channels.find(kApprovedToolsChannel);
  if (value == nullptr || !value->is_array()) return approved;
  for (const json::Value& item : value->as_array()) {
    if (item.is_string()) approved.emplace(item.as_string());
  }
  return approved;
}

namespace {
// The empty string is rejected, so a "fork" followed by an empty segment is kept as ordinary text.
bool all_ascii_digits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}
}  // namespace

// Splits on every ':' and drops each "fork" segment that is followed by an all-digit segment,
// together with that number. Example: "r1:fork:2:sub" gives the segments r1, fork, 2, sub and the
// result "r1:sub". "r1:fork:x" stays as it is, and so does a trailing "fork".
std::string logical_run_id(std::string_view run_id) {
  std::vector<std::string_view> segments;
  size_t start = 0;
  while (true) {
    size_t colon = run_id.find(':', start);
    // With no colon left, substr with npos takes the rest of the id. Empty segments, as in "a::b"
    // or after a trailing colon, are kept.
    segments.push_back(run_id.substr(start, colon == std::string_view::npos ? colon : colon - start));
    if (colon == std::string_view::npos) break;
    start = colon + 1;
  }
  std::string out;
  bool first = true;
  for (size_t i = 0; i < segments.size(); ++i) {
    if (segments[i] == "fork" && i + 1 < segments.size() && all_ascii_digits(segments[i + 1])) {
      // Skips the number here, and the continue skips "fork" itself.
      ++i;
      continue;
    }
    if (!first) out += ':';
    out += segments[i];
    first = false;
  }
  return out;
}

runtime::SharedNodeHandler agent_node_handler(std::shared_ptr<const ReActAgent> agent,
                                              std::string output_channel,
                                              bool suspend_for_approval,
                                              std::optional<std::string> todos_channel) {
  return runtime::make_handler(
      [agent = std::move(agent), output_channel = std::move(output_channel), suspend_for_approval,
       todos_channel = std::move(todos_channel)](
          graph::GraphState state) -> async::Task<runtime::NodeOutput> {
        // The approvals and the scope must be read before state.channels and state.run_id are
        // moved into run_scoped below.
        ApprovedSet approved = approved_tool_names(state.channels);
        std::string scope = logical_run_id(state.run_id);
        AgentRunResult run = co_await agent->run_scoped(json::Value(), std::move(state.channels),
                                                        std::move(approved), std::move(scope));
        json::Object update;
        if (!run) {
          // A model that failed is an outcome the graph can route on, not a failed node.
          update.insert_or_assign(
              output_channel, json::Value(json::Object{{"error", json::Value(run.error().to_string())}}));
          co_return runtime::NodeOutput::update(std::move(update));
        }
        const AgentResult& result = *run;
        update.insert_or_assign(output_channel, to_value(result));
        if (todos_channel && result.todos) {
          update.insert_or_assign(*todos_channel, todos_to_value(*result.todos));
        }
        if (result.memory_writes) {
          update.insert_or_assign(kMemoryWritesChannel,
                                  memory_writes_to_value(*result.memory_writes));
        }
        if (result.requires_human_review && suspend_for_approval) {
          // The suspension applies the interrupt's update in place of the output's own. A
          // fan-out branch cannot suspend and applies only the output's own update, so the
          // update goes in both: either way the result reaches its channels.
          runtime::NodeOutput out = runtime::NodeOutput::update(update);
          out.interrupt = runtime::Interrupt{std::string(kApprovalRequiredReason), std::move(update)};
          co_return out;
        }
        co_return runtime::NodeOutput::update(std::move(update));
      });
}

}  // namespace keldrun::agents
