// Checkpoints, the checkpoint store of the runtime and its in-memory implementation.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "graph/state.h"
#include "json/value.h"
#include "runtime/poison.h"
#include "runtime/string_hash.h"

namespace keldrun::runtime {

// A saved snapshot of a run.
struct Checkpoint {
  std::string checkpoint_id;
  graph::RunId run_id;
  graph::GraphState state;
  std::string created_at;
  // Node steps the run had executed when this was saved: a runtime that carries the run on
  // from a stored checkpoint counts on from here against the recursion limit.
  uint64_t steps = 0;
  bool operator==(const Checkpoint&) const = default;
};

// {"checkpointId", "runId", "state", "createdAt", "steps"}, the state in its JSON value form.
json::Value to_value(const Checkpoint& checkpoint);
// The checkpoint back from such a value; nullopt when it does not convert.
std::optional<Checkpoint> checkpoint_from_value(const json::Value& value);
// The sequence number of a checkpoint id "{runId}:{sequence}" saved by a runtime; nullopt for
// ids of another form (a seeded child checkpoint).
std::optional<uint64_t> checkpoint_sequence(std::string_view checkpoint_id);

class Checkpointer {
 public:
  virtual ~Checkpointer() = default;
  virtual void save(Checkpoint checkpoint) = 0;
  // The latest checkpoint saved for the run, or nothing.
  virtual std::optional<Checkpoint> load(std::string_view run_id) const = 0;
  // All checkpoints saved for the run, oldest first.
  virtual std::vector<Checkpoint> history(std::string_view run_id) const = 0;
  // Whether the run has a checkpoint; stores that can answer without reading one say so.
  virtual bool contains(std::string_view run_id) const { return load(run_id).has_value(); }
};

// Keeps every checkpoint of every run, in save order, for its whole life.
class InMemoryCheckpointer : public Checkpointer {
 public:
  void save(Checkpoint checkpoint) override;
  std::optional<Checkpoint> load(std::string_view run_id) const override;
  std::vector<Checkpoint> history(std::string_view run_id) const override;

 private:
  mutable PoisonableMutex mutex_{"checkpointer mutex poisoned"};
  // Deques: a run's history only grows, and growing never moves what is already stored.
  std::unordered_map<std::string, std::deque<Checkpoint>, StringHash, std::equal_to<>> runs_;
};

}  // namespace keldrun::runtime
