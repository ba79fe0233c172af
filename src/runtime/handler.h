// The node-handler contract: what a node's handler receives and what it returns.
//
// A handler takes the run state by value (a copy the runtime no longer needs) and returns a task
// producing a `NodeOutput`. It cannot fail as such: failures are reported in the output's
// `error`. Handlers are shared and immutable once built: one handler may be called again while
// an earlier call's task is still pending (fan-out branches, map elements), so a call must not
// change anything the handler captured.
//
// Lifetime: the runtime keeps the handler alive until the task it returned has finished, so a
// coroutine lambda may use its captures (they live in the handler, not in the coroutine frame).
// Parameters of such a coroutine must be taken by value.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "async/task.h"
#include "graph/definition.h"
#include "graph/state.h"
#include "json/value.h"

namespace keldrun::runtime {

// Asks the runtime to suspend the run at the node; `update` is applied before suspending, in
// place of the output's own update.
struct Interrupt {
  std::string reason;
  json::Object update;
  bool operator==(const Interrupt&) const = default;
};

// What a handler returns. Only `update_` is always meaningful; the rest is optional. Two fields
// carry a trailing underscore because C++ already uses their names: `goto` is a keyword and
// `update` is the function building an update-only output.
struct NodeOutput {
  // Channel updates, merged into the run's channels by each channel's reducer.
  json::Object update_;
  // Overrides edge routing: continue at the first element; an empty list completes the run.
  std::optional<std::vector<graph::NodeId>> goto_;
  std::optional<Interrupt> interrupt;
  // The attempt failed with this message.
  std::optional<std::string> error;
  // Classification of the failure; reported as "unknown" when absent.
  std::optional<graph::FailureCategory> category;
  // Suspend with reason "timer"; recorded as the wake-up time.
  std::optional<std::string> wake_at;
  // Suspend with reason "signal", waiting for the named signal (wins over `wake_at`).
  std::optional<std::string> awaiting_signal;

  // An output that carries only `update`.
  static NodeOutput update(json::Object update) {
    NodeOutput out;
    out.update_ = std::move(update);
    return out;
  }

  bool operator==(const NodeOutput&) const = default;
};

// A handler: callable through const access, returning the task of one execution.
using NodeHandler = std::move_only_function<async::Task<NodeOutput>(graph::GraphState) const>;
using SharedNodeHandler = std::shared_ptr<const NodeHandler>;

// Shares any callable `graph::GraphState -> async::Task<NodeOutput>` as a handler.
template <typename F>
SharedNodeHandler make_handler(F&& fn) {
  return std::make_shared<const NodeHandler>(std::forward<F>(fn));
}

// Wraps a synchronous function: each call runs `fn` at once on the state passed in and returns a
// task that is already complete with its output.
SharedNodeHandler sync_handler(std::function<NodeOutput(graph::GraphState)> fn);

// A named predicate over the run state; conditional edges refer to it by name.
using EdgeCondition = std::function<bool(const graph::GraphState&)>;

}  // namespace keldrun::runtime
