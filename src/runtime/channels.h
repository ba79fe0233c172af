// A run's channels: building them for a new run, merging updates by reducer, hiding noLog
// values in events, handing an injected value to a handler, and the suspension record.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "graph/definition.h"
#include "graph/state.h"
#include "json/value.h"

namespace keldrun::runtime {

// Channel names the runtime itself writes and reads.
inline constexpr std::string_view kInjectedChannel = "__injected__";
inline constexpr std::string_view kLastErrorChannel = "__lastError";
inline constexpr std::string_view kSuspendChannel = "__suspend";
inline constexpr std::string_view kSubgraphRunsChannel = "__subgraphRuns";
inline constexpr std::string_view kSubgraphStatesChannel = "__subgraphStates";

inline constexpr std::string_view kRedactedNoLog = "[REDACTED_NO_LOG]";

// Every declared channel (from the input, even a null there; else its default; else null), then
// every other input key.
json::Object build_initial_channels(const json::Object& input, const graph::GraphDefinition& def);

// Merges `update` into `channels`, key by key in ascending order, by each channel's reducer;
// undeclared channels are replaced.
void apply_update(json::Object& channels, const json::Object& update,
                  const graph::GraphDefinition& def);

// A copy of `values` in which the values of declared noLog channels read "[REDACTED_NO_LOG]".
json::Object mask_no_log(const json::Object& values,
                         const std::map<std::string, graph::ChannelDefinition>& declarations);

// A copy of `state` whose channels also hold "__injected__" = `value`; a plain copy without one.
graph::GraphState with_injected(const graph::GraphState& state,
                                const std::optional<json::Value>& value);

// Replaces "__suspend" with {"reason", "wakeAt"?, "awaitingSignal"?}.
void set_suspend_meta(json::Object& channels, std::string_view reason,
                      const std::optional<std::string>& wake_at,
                      const std::optional<std::string>& awaiting_signal);
void clear_suspend_meta(json::Object& channels);
// "__suspend"."reason" when "__suspend" is an object with a string reason.
std::optional<std::string> read_suspend_reason(const json::Object& channels);

}  // namespace keldrun::runtime
