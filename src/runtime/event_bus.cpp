#include "runtime/event_bus.h"

namespace keldrun::runtime {

void InMemoryEventBus::emit(RunEvent event) {
  {
    auto lock = listeners_mutex_.lock();
    for (const Listener& listener : listeners_) listener(event);
  }
  auto lock = events_mutex_.lock();
  events_.push_back(std::move(event));
}

void InMemoryEventBus::add_listener(Listener listener) {
  auto lock = listeners_mutex_.lock();
  listeners_.push_back(std::move(listener));
}

std::vector<RunEvent> InMemoryEventBus::events() const {
  auto lock = events_mutex_.lock();
  return std::vector<RunEvent>(events_.begin(), events_.end());
}

size_t InMemoryEventBus::event_count() const {
  auto lock = events_mutex_.lock();
  return events_.size();
}

}  // namespace keldrun::runtime
