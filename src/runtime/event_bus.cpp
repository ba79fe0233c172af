#include "runtime/event_bus.h"

#include <exception>

namespace keldrun::runtime {

void InMemoryEventBus::emit(RunEvent event) {
  // A listener that throws fails this emit only: the other listeners still see the event, it is
  // still stored, and the bus stays usable. The first failure is passed on to the caller.
  std::exception_ptr failure;
  {
    auto lock = listeners_mutex_.lock();
    for (const Listener& listener : listeners_) {
      try {
        listener(event);
      } catch (...) {
        if (!failure) failure = std::current_exception();
      }
    }
  }
  {
    auto lock = events_mutex_.lock();
    events_.push_back(std::move(event));
  }
  if (failure) std::rethrow_exception(failure);
}

void InMemoryEventBus::add_listener(Listener listener) {
  auto lock = listeners_mutex_.lock();
  listeners_.push_back(std::move(listener));
}

std::vector<RunEvent> InMemoryEventBus::events() const { return events_since(0); }

std::vector<RunEvent> InMemoryEventBus::events_since(size_t first) const {
  auto lock = events_mutex_.lock();
  if (first >= events_.size()) return {};
  return std::vector<RunEvent>(events_.begin() + static_cast<std::ptrdiff_t>(first), events_.end());
}

size_t InMemoryEventBus::event_count() const {
  auto lock = events_mutex_.lock();
  return events_.size();
}

}  // namespace keldrun::runtime
