// A one-shot event that coroutines can wait on.
//
// `co_await event` suspends until `set()` is called; `set()` does not resume the waiters inline
// but queues them on the executor they waited on, so the caller of `set()` keeps running and the
// waiters resume in the order they started waiting. Awaiting an event that is already set does
// not suspend. Not thread-safe: it belongs to the single thread of one executor, like
// everything a call's tasks touch.
#pragma once

#include <coroutine>
#include <utility>
#include <vector>

#include "async/executor.h"
#include "async/internal_failure.h"

namespace keldrun::async {

class Event {
 public:
  Event() = default;
  Event(const Event&) = delete;
  Event& operator=(const Event&) = delete;

  bool is_set() const noexcept { return set_; }

  void set() {
    if (set_) return;
    set_ = true;
    std::vector<Waiter> waiters = std::move(waiters_);
    waiters_.clear();
    for (const Waiter& w : waiters) w.executor->schedule(w.handle);
  }

  size_t waiting() const noexcept { return waiters_.size(); }

  class Awaiter {
   public:
    explicit Awaiter(Event& event) noexcept : event_(event) {}
    bool await_ready() const noexcept { return event_.set_; }
    void await_suspend(std::coroutine_handle<> handle) {
      Executor* executor = Executor::current();
      // Outside a running executor nobody could ever resume the waiter.
      if (executor == nullptr) throw InternalFailure("event awaited outside an executor");
      event_.waiters_.push_back(Waiter{handle, executor});
    }
    void await_resume() const noexcept {}

   private:
    Event& event_;
  };

  Awaiter operator co_await() noexcept { return Awaiter(*this); }

 private:
  struct Waiter {
    std::coroutine_handle<> handle;
    Executor* executor;
  };
  bool set_ = false;
  std::vector<Waiter> waiters_;
};

}  // namespace keldrun::async
