#include "runtime/checkpointer.h"

namespace keldrun::runtime {

void InMemoryCheckpointer::save(Checkpoint checkpoint) {
  auto lock = mutex_.lock();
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

}  // namespace keldrun::runtime
