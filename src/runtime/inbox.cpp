/*
 * Keeps a FIFO queue of injected values for each pair of run and node under one mutex. enqueue
 * appends to the back, and consume pops the front.
 */
#include "runtime/inbox.h"

namespace keldrun::runtime {

void Inbox::enqueue(std::string_view run_id, std::string_view node_id, json::Value value) {
  Key key{std::string(run_id), std::string(node_id)};
  auto lock = mutex_.lock();
  queues_[std::move(key)].push_back(std::move(value));
}

std::optional<json::Value> Inbox::consume(std::string_view run_id, std::string_view node_id) {
  auto lock = mutex_.lock();
  // This early exit relies on emptied queues being erased.
  if (queues_.empty()) return std::nullopt;  // the usual case: nobody injects anything
  auto it = queues_.find(Key{std::string(run_id), std::string(node_id)});
  if (it == queues_.end()) return std::nullopt;
  json::Value value = std::move(it->second.front());
  it->second.pop_front();
  // Removing an emptied queue keeps the map empty whenever nothing is pending.
  if (it->second.empty()) queues_.erase(it);
  return value;
}

}  // namespace keldrun::runtime
