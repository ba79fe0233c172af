/*
 * Parses the params and channels texts, builds the component's handler, then runs it once to
 * completion on a synthetic single-node state and serializes its update; every failure becomes a
 * message string.
 */
#include "sdk/run_component.h"

#include <utility>

#include "async/task.h"
#include "components/registry.h"
#include "graph/state.h"
#include "json/reader.h"
#include "json/writer.h"
#include "runtime/handler.h"

namespace keldrun::sdk {

std::expected<std::string, std::string> run_component(std::string_view kind,
                                                      std::string_view params_json,
                                                      std::string_view channels_json) {
  auto params = json::parse(params_json);
  if (!params) return std::unexpected("invalid params JSON: " + params.error().message);
  auto channels = json::parse(channels_json);
  if (!channels) return std::unexpected("invalid channels JSON: " + channels.error().message);
  // An array or scalar parses but is rejected here, since the channels must become the state's
  // channel object.
  if (!channels->is_object()) return std::unexpected(std::string("channels must be a JSON object"));

  auto handler = components::ComponentRegistry::build_handler(kind, *params);
  if (!handler) {
    return std::unexpected("component '" + std::string(kind) + "': " + handler.error().message());
  }

  return run_built_component(kind, **handler, channels->as_object());
}

std::expected<std::string, std::string> run_built_component(std::string_view kind,
                                                            const runtime::NodeHandler& handler,
                                                            json::Object channels) {
  // A one-off state: the component sees only the given channels.
  graph::GraphState state;
  state.run_id = "run-component";
  state.graph_id = "component";
  state.current_node_id = "component";
  state.status = graph::GraphStatus::Running;
  state.channels = std::move(channels);
  state.version = 0;
  state.created_at = "0";
  state.updated_at = "0";

  // sync_wait blocks the calling thread until the handler's task completes.
  runtime::NodeOutput output = async::sync_wait(handler(std::move(state)));
  // A reported error wins: any update the failed handler produced is dropped.
  if (output.error) {
    return std::unexpected("component '" + std::string(kind) + "' failed: " + *output.error);
  }
  // Only the update is returned, not the resulting state, so channels the handler left alone do
  // not appear.
  return json::to_string(json::Value(std::move(output.update_)));
}

}  // namespace keldrun::sdk
