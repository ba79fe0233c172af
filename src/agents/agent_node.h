// The agent as a graph node: runs the agent once over the run's channels and writes its result
// (or the model's error) into channels. Granted approvals come in through "__approvedTools";
// a run that stopped for approval can suspend the graph so that a caller can grant it and
// resume.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "agents/react_agent.h"
#include "json/value.h"
#include "runtime/handler.h"

namespace keldrun::agents {

inline constexpr std::string_view kApprovedToolsChannel = "__approvedTools";
inline constexpr std::string_view kMemoryWritesChannel = "__memoryWrites__";
inline constexpr std::string_view kApprovalRequiredReason = "agent-approval-required";

// The handler of an agent node. It writes the agent's result to `output_channel` ({"error":
// message} when the model or a middleware failed; the node itself never fails), the plan to
// `todos_channel` when set and written, and memory writes to "__memoryWrites__". With
// `suspend_for_approval`, a run that raised approval requests suspends the graph with the reason
// "agent-approval-required".
runtime::SharedNodeHandler agent_node_handler(std::shared_ptr<const ReActAgent> agent,
                                              std::string output_channel,
                                              bool suspend_for_approval,
                                              std::optional<std::string> todos_channel);

// The string elements of the "__approvedTools" channel when it holds an array; otherwise none.
ApprovedSet approved_tool_names(const json::Object& channels);

// The run id without its "fork:N" segment pairs, so that forks of a run share its scope.
std::string logical_run_id(std::string_view run_id);

}  // namespace keldrun::agents
