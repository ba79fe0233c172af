/*
 * Mutex-guarded map from node name to shared handler: registration, lookup and the move
 * constructor each hold a mutex for their whole step.
 */
#include "runtime/node_registry.h"

namespace keldrun::runtime {

InMemoryNodeRegistry::InMemoryNodeRegistry(InMemoryNodeRegistry&& other) noexcept {
  std::lock_guard<std::mutex> lock(other.mutex_);
  handlers_ = std::move(other.handlers_);
}

void InMemoryNodeRegistry::register_handler(std::string name, SharedNodeHandler handler) {
  SharedNodeHandler released;  // the replaced handler is released after the lock
  std::lock_guard<std::mutex> lock(mutex_);
  auto [it, inserted] = handlers_.try_emplace(std::move(name), handler);
  if (!inserted) {
    released = std::move(it->second);
    it->second = std::move(handler);
  }
}

SharedNodeHandler InMemoryNodeRegistry::resolve(std::string_view name) const {
  std::lock_guard<std::mutex> lock(mutex_);
  // StringHash and std::equal_to<> make the map transparent, so a string_view is found without
  // building a std::string.
  auto it = handlers_.find(name);
  if (it == handlers_.end()) return nullptr;
  return it->second;
}

}  // namespace keldrun::runtime
