/*
 * Adapts a synchronous function into a handler whose task completes immediately.
 */
#include "runtime/handler.h"

namespace keldrun::runtime {

SharedNodeHandler sync_handler(std::function<NodeOutput(graph::GraphState)> fn) {
  return make_handler([fn = std::move(fn)](graph::GraphState state) {
    // fn runs during the call itself, not when the task is awaited.
    return async::Task<NodeOutput>::ready(fn(std::move(state)));
  });
}

}  // namespace keldrun::runtime
