// Checkpoints, the checkpoint store of the runtime and its in-memory implementation.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <deque>
#include <vector>

#include "graph/state.h"
#include "runtime/poison.h"
#include "runtime/string_hash.h"

namespace keldrun::runtime {

// A saved snapshot of a run.
struct Checkpoint {
  std::string checkpoint_id;
  graph::RunId run_id;
  graph::GraphState state;
  std::string created_at;
  bool operator==(const Checkpoint&) const = default;
};

class Checkpointer {
 public:
  virtual ~Checkpointer() = default;
  virtual void save(Checkpoint checkpoint) = 0;
  // The latest checkpoint saved for the run, or nothing.
  virtual std::optional<Checkpoint> load(std::string_view run_id) const = 0;
};

// Keeps every checkpoint of every run, in save order, for its whole life.
class InMemoryCheckpointer : public Checkpointer {
 public:
  void save(Checkpoint checkpoint) override;
  std::optional<Checkpoint> load(std::string_view run_id) const override;
  // A copy of all checkpoints saved for the run, oldest first.
  std::vector<Checkpoint> history(std::string_view run_id) const;

 private:
  mutable PoisonableMutex mutex_{"checkpointer mutex poisoned"};
  // Deques: a run's history only grows, and growing never moves what is already stored.
  std::unordered_map<std::string, std::deque<Checkpoint>, StringHash, std::equal_to<>> runs_;
};

}  // namespace keldrun::runtime
