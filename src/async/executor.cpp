/*
 * Drives one executor on the calling thread: a thread-local pointer tracks the current executor, a
 * nested one restores its predecessor, and run drains the ready queue first in, first out.
 */
#include "async/executor.h"

#include "async/internal_failure.h"

namespace keldrun::async {

namespace {
thread_local Executor* current_executor = nullptr;
}  // namespace

Executor::Executor(IoWaiter* io) noexcept : io_(io), previous_(current_executor) {
  current_executor = this;
}

Executor::~Executor() { current_executor = previous_; }

Executor* Executor::current() noexcept { return current_executor; }

void Executor::schedule(std::coroutine_handle<> handle) { ready_.push_back(handle); }

void Executor::run(std::coroutine_handle<> root) {
  // The root runs first so that it can schedule others; the loop checks done before each step, so
  // coroutines still queued when the root finishes are not resumed.
  root.resume();
  while (!root.done()) {
    if (!ready_.empty()) {
      std::coroutine_handle<> next = ready_.front();
      ready_.pop_front();
      next.resume();
      continue;
    }
    if (io_ == nullptr || !io_->wait(*this)) {
      throw InternalFailure("executor stalled: no task is ready and no I/O is pending");
    }
  }
}

}  // namespace keldrun::async
