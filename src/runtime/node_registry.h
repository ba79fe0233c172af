// The registry of node handlers, keyed by node id.
#pragma once

#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include "runtime/handler.h"
#include "runtime/string_hash.h"

namespace keldrun::runtime {

class NodeRegistry {
 public:
  virtual ~NodeRegistry() = default;
  // Stores `handler` under `name`, replacing (and releasing) any handler registered under it.
  virtual void register_handler(std::string name, SharedNodeHandler handler) = 0;
  // The handler registered under `name`, or nullptr.
  virtual SharedNodeHandler resolve(std::string_view name) const = 0;
};

class InMemoryNodeRegistry : public NodeRegistry {
 public:
  InMemoryNodeRegistry() = default;
  InMemoryNodeRegistry(InMemoryNodeRegistry&& other) noexcept;
  InMemoryNodeRegistry& operator=(InMemoryNodeRegistry&&) = delete;

  void register_handler(std::string name, SharedNodeHandler handler) override;
  SharedNodeHandler resolve(std::string_view name) const override;

 private:
  mutable std::mutex mutex_;
  std::unordered_map<std::string, SharedNodeHandler, StringHash, std::equal_to<>> handlers_;
};

}  // namespace keldrun::runtime
