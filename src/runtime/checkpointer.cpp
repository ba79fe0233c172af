/*
 * Stores checkpoints per run in an in-memory map, appending each save to its run's deque so load
 * reads the newest and history copies them all, with every access going through the one mutex. It
 * also converts a checkpoint to and from its JSON value form and pulls the sequence number out of
 * a checkpoint id.
 */
#include "runtime/checkpointer.h"

#include <charconv>

namespace keldrun::runtime {

void InMemoryCheckpointer::save(Checkpoint checkpoint) {
  auto lock = mutex_.lock();
  // Lookup by string_view uses the map's transparent hash and comparison, so a key string is built
  // only when the run is new.
  auto it = runs_.find(std::string_view(checkpoint.run_id));
  if (it == runs_.end()) it = runs_.emplace(checkpoint.run_id, std::deque<Checkpoint>{}).first;
  it->second.push_back(std::move(checkpoint));
}

std::optional<Checkpoint> InMemoryCheckpointer::load(std::string_view run_id) const {
  auto lock = mutex_.lock();
  auto it = runs_.find(run_id);
  if (it == runs_.end() || it->second.empty()) return std::nullopt;
  return it->second.back();
}

std::vector<Checkpoint> InMemoryCheckpointer::history(std::string_view run_id) const {
  auto lock = mutex_.lock();
  auto it = runs_.find(run_id);
  if (it == runs_.end()) return {};
  return std::vector<Checkpoint>(it->second.begin(), it->second.end());
}

json::Value to_value(const Checkpoint& checkpoint) {
  return json::Value(json::Object{{"checkpointId", json::Value(checkpoint.checkpoint_id)},
                                  {"runId", json::Value(checkpoint.run_id)},
                                  {"state", graph::to_value(checkpoint.state)},
                                  {"createdAt", json::Value(checkpoint.created_at)},
                                  {"steps", json::Value(checkpoint.steps)}});
}

std::optional<Checkpoint> checkpoint_from_value(const json::Value& value) {
  auto id = value["checkpointId"].get_string();
  auto run_id = value["runId"].get_string();
  auto created_at = value["createdAt"].get_string();
  if (!id || !run_id || !created_at) return std::nullopt;
  auto state = graph::graph_state_from_value(value["state"]);
  if (!state) return std::nullopt;
  Checkpoint checkpoint{std::string(*id), graph::RunId(*run_id), std::move(*state),
                        std::string(*created_at)};
  // Written by every runtime that knows of step counts; older forms count from zero.
  if (const json::Value* steps = value.find("steps")) {
    // A steps member that is present but not an unsigned 64-bit integer rejects the whole
    // checkpoint; an absent one leaves steps at 0.
    auto n = steps->get_u64();
    if (!n) return std::nullopt;
    checkpoint.steps = *n;
  }
  return checkpoint;
}

std::optional<uint64_t> checkpoint_sequence(std::string_view checkpoint_id) {
  // The number is whatever follows the last colon: "r1:42" gives 42, and "a:b:7" gives 7.
  size_t colon = checkpoint_id.rfind(':');
  if (colon == std::string_view::npos || colon + 1 == checkpoint_id.size()) return std::nullopt;
  std::string_view digits = checkpoint_id.substr(colon + 1);
  uint64_t n = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
  // The tail must parse as digits right to its end, so "r1:4x" gives nullopt, as does a number too
  // large for uint64_t.
  if (ec != std::errc() || end != digits.data() + digits.size() || digits[0] == '+') {
    return std::nullopt;
  }
  return n;
}

}  // namespace keldrun::runtime
