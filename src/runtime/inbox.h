// Values injected from outside for one node of one run, handed to that node's next execution
// as the "__injected__" channel of the state its handler receives.
//
// Queues are keyed by the (run id, node id) pair itself rather than by the two joined with a
// separator: ids may contain any character, and run "r|a" with node "" must not share a queue
// with run "r" and node "a|".
#pragma once

#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <map>
#include <utility>

#include "json/value.h"
#include "runtime/poison.h"

namespace keldrun::runtime {

class Inbox {
 public:
  // Queues `value` behind the values already waiting for this run and node.
  void enqueue(std::string_view run_id, std::string_view node_id, json::Value value);
  // Takes the oldest value waiting for this run and node, if any.
  std::optional<json::Value> consume(std::string_view run_id, std::string_view node_id);

 private:
  using Key = std::pair<std::string, std::string>;
  PoisonableMutex mutex_{"inbox mutex poisoned"};
  std::map<Key, std::deque<json::Value>> queues_;
};

}  // namespace keldrun::runtime
