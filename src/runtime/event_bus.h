// The event sink of the runtime and its in-memory implementation.
#pragma once

#include <deque>
#include <functional>
#include <vector>

#include "runtime/events.h"
#include "runtime/poison.h"

namespace keldrun::runtime {

class EventBus {
 public:
  virtual ~EventBus() = default;
  virtual void emit(RunEvent event) = 0;
};

// Calls its listeners with every event, then stores the event. Listeners run with the listener
// lock held, so they must not emit on the same bus (doing so fails that emit with "event bus
// mutex poisoned"). A listener that throws fails the emit that called it, after the event reached
// the other listeners and was stored; the bus stays usable.
class InMemoryEventBus : public EventBus {
 public:
  using Listener = std::function<void(const RunEvent&)>;

  void emit(RunEvent event) override;

  // Listeners are called in the order they were added.
  void add_listener(Listener listener);
  // A copy of every event emitted so far, in emission order.
  std::vector<RunEvent> events() const;
  // The events from position `first` on (none when there are no more): a watcher that has seen
  // n events asks for those since n instead of copying the whole list again.
  std::vector<RunEvent> events_since(size_t first) const;
  size_t event_count() const;

 private:
  mutable PoisonableMutex listeners_mutex_{"event bus mutex poisoned"};
  std::vector<Listener> listeners_;
  mutable PoisonableMutex events_mutex_{"event bus mutex poisoned"};
  std::deque<RunEvent> events_;  // only grows; growing never moves stored events
};

}  // namespace keldrun::runtime
