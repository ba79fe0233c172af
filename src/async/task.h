// Lazy coroutine tasks, ready-value tasks, `when_all` and `sync_wait`.
//
// A `Task<T>` produced by a coroutine does nothing until it is awaited (or driven by `when_all`
// or `sync_wait`); awaiting it runs it at once, inline, until it finishes or first waits on
// something outside the executor (I/O, an event); in the latter case the awaiter is resumed by
// the task when it finishes.
// Synchronous work returns a ready task (`ready_task`): it holds its value already, has no
// coroutine frame, and `await_ready()` is true. An exception escaping a task's body is stored
// and rethrown to whoever awaits it.
//
// A task is awaited at most once; awaiting moves its result out.
#pragma once

#include <coroutine>
#include <cstddef>
#include <exception>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

#include "async/executor.h"

namespace keldrun::async {

template <typename T = void>
class Task;
template <typename T>
T sync_wait(Task<T> task, IoWaiter* io = nullptr);

namespace detail {

struct Unit {};
template <typename T>
using Stored = std::conditional_t<std::is_void_v<T>, Unit, T>;

struct PromiseBase {
  std::coroutine_handle<> continuation = std::noop_coroutine();
  std::exception_ptr error;
  // True while the awaiter is still inside `await_suspend`, having started this task inline:
  // finishing then just returns there instead of resuming the awaiter.
  bool started_inline = false;

  struct FinalAwaiter {
    bool await_ready() const noexcept { return false; }
    template <typename P>
    std::coroutine_handle<> await_suspend(std::coroutine_handle<P> done) const noexcept {
      PromiseBase& p = done.promise();
      if (p.started_inline) return std::noop_coroutine();
      return p.continuation;
    }
    void await_resume() const noexcept {}
  };

  std::suspend_always initial_suspend() const noexcept { return {}; }
  FinalAwaiter final_suspend() const noexcept { return {}; }
  void unhandled_exception() noexcept { error = std::current_exception(); }
};

template <typename T>
struct Promise : PromiseBase {
  std::optional<T> value;
  Task<T> get_return_object() noexcept;
  void return_value(T v) { value.emplace(std::move(v)); }
};

template <>
struct Promise<void> : PromiseBase {
  Task<void> get_return_object() noexcept;
  void return_void() const noexcept {}
};

}  // namespace detail

template <typename T>
class [[nodiscard]] Task {
 public:
  using promise_type = detail::Promise<T>;
  using value_type = T;

  explicit Task(std::coroutine_handle<promise_type> handle) noexcept : handle_(handle) {}
  // A task that is already complete with `value`.
  static Task ready(detail::Stored<T> value) { return Task(std::move(value)); }

  Task(Task&& other) noexcept
      : handle_(std::exchange(other.handle_, nullptr)), ready_(std::move(other.ready_)) {
    other.ready_.reset();
  }
  Task& operator=(Task&& other) noexcept {
    if (this != &other) {
      if (handle_) handle_.destroy();
      handle_ = std::exchange(other.handle_, nullptr);
      ready_ = std::move(other.ready_);
      other.ready_.reset();
    }
    return *this;
  }
  Task(const Task&) = delete;
  Task& operator=(const Task&) = delete;
  ~Task() {
    if (handle_) handle_.destroy();
  }

  // True for a ready-value task: complete before anyone awaited it, no frame to run.
  bool is_ready() const noexcept { return ready_.has_value(); }

  // Awaitable interface: `co_await task` (lvalue or temporary).
  bool await_ready() const noexcept { return ready_.has_value() || (handle_ && handle_.done()); }
  // Runs the task inline. When it completes without waiting, the awaiter goes on without
  // suspending at all, so a loop awaiting many tasks that never wait keeps a flat stack (no
  // reliance on tail calls, which unoptimised builds do not make). When the task waits, the
  // awaiter suspends and the task resumes it when it finishes.
  bool await_suspend(std::coroutine_handle<> awaiting) {
    promise_type& p = handle_.promise();
    p.continuation = awaiting;
    p.started_inline = true;
    handle_.resume();
    if (handle_.done()) return false;
    p.started_inline = false;
    return true;
  }
  T await_resume() {
    if (ready_) {
      if constexpr (std::is_void_v<T>) {
        return;
      } else {
        return std::move(*ready_);
      }
    }
    promise_type& p = handle_.promise();
    if (p.error) std::rethrow_exception(p.error);
    if constexpr (std::is_void_v<T>) {
      return;
    } else {
      return std::move(*p.value);
    }
  }

 private:
  explicit Task(detail::Stored<T> value) : ready_(std::move(value)) {}

  template <typename U>
  friend U sync_wait(Task<U> task, IoWaiter* io);

  std::coroutine_handle<promise_type> handle_;
  std::optional<detail::Stored<T>> ready_;
};

namespace detail {
template <typename T>
Task<T> Promise<T>::get_return_object() noexcept {
  return Task<T>(std::coroutine_handle<Promise<T>>::from_promise(*this));
}
inline Task<void> Promise<void>::get_return_object() noexcept {
  return Task<void>(std::coroutine_handle<Promise<void>>::from_promise(*this));
}
}  // namespace detail

// A task that is already complete with `value`.
template <typename T>
Task<std::decay_t<T>> ready_task(T&& value) {
  return Task<std::decay_t<T>>::ready(std::forward<T>(value));
}
inline Task<void> ready_task() { return Task<void>::ready(detail::Unit{}); }

namespace detail {

// Counts the unfinished children of a `when_all`; the last one to finish resumes the waiter.
struct Latch {
  size_t remaining = 0;
  std::coroutine_handle<> waiter;
};

struct DriverPromise;

// A child of `when_all`: awaits one task and reports to the latch when it is done.
struct Driver {
  using promise_type = DriverPromise;
  std::coroutine_handle<DriverPromise> handle;
  explicit Driver(std::coroutine_handle<DriverPromise> h) noexcept : handle(h) {}
  Driver(Driver&& other) noexcept : handle(std::exchange(other.handle, nullptr)) {}
  Driver& operator=(Driver&&) = delete;
  ~Driver() {
    if (handle) handle.destroy();
  }
};

struct DriverPromise {
  Latch* latch = nullptr;

  struct FinalAwaiter {
    bool await_ready() const noexcept { return false; }
    std::coroutine_handle<> await_suspend(std::coroutine_handle<DriverPromise> h) const noexcept {
      Latch* l = h.promise().latch;
      if (--l->remaining == 0) return l->waiter;
      return std::noop_coroutine();
    }
    void await_resume() const noexcept {}
  };

  Driver get_return_object() noexcept {
    return Driver(std::coroutine_handle<DriverPromise>::from_promise(*this));
  }
  std::suspend_always initial_suspend() const noexcept { return {}; }
  FinalAwaiter final_suspend() const noexcept { return {}; }
  void return_void() const noexcept {}
  // The driver body catches everything itself.
  void unhandled_exception() const noexcept { std::terminate(); }
};

template <typename T>
Driver drive(Task<T>& task, std::optional<Stored<T>>& slot, std::exception_ptr& error) {
  try {
    if constexpr (std::is_void_v<T>) {
      co_await task;
      slot.emplace();
    } else {
      slot.emplace(co_await task);
    }
  } catch (...) {
    error = std::current_exception();
  }
}

// Starts every driver in order (each runs until its first real wait) and suspends the awaiting
// coroutine until the last of them finished; does not suspend when all finished at once.
struct StartAll {
  std::vector<Driver>& drivers;
  Latch latch{};

  bool await_ready() const noexcept { return drivers.empty(); }
  bool await_suspend(std::coroutine_handle<> waiter) noexcept {
    latch.remaining = drivers.size() + 1;
    latch.waiter = waiter;
    for (Driver& d : drivers) {
      d.handle.promise().latch = &latch;
      d.handle.resume();
    }
    return --latch.remaining != 0;
  }
  void await_resume() const noexcept {}
};

}  // namespace detail

// Runs all tasks together and yields their results in input order, whatever order they finish
// in. Tasks are started in input order; each runs until it first waits, so tasks that never
// wait (ready tasks, synchronous work) complete one after another. When several tasks throw,
// the exception of the first in input order is rethrown, after all of them have finished.
template <typename T>
Task<std::vector<T>> when_all(std::vector<Task<T>> tasks) {
  static_assert(!std::is_void_v<T>, "when_all collects values");
  const size_t n = tasks.size();
  std::vector<std::optional<T>> slots(n);
  std::vector<std::exception_ptr> errors(n);
  std::vector<detail::Driver> drivers;
  for (size_t i = 0; i < n; ++i) {
    if (!tasks[i].await_ready()) drivers.push_back(detail::drive(tasks[i], slots[i], errors[i]));
  }
  co_await detail::StartAll{drivers};
  std::vector<T> results;
  results.reserve(n);
  for (size_t i = 0; i < n; ++i) {
    if (errors[i]) std::rethrow_exception(errors[i]);
    if (slots[i]) {
      results.push_back(std::move(*slots[i]));
    } else {
      results.push_back(tasks[i].await_resume());
    }
  }
  co_return results;
}

// Drives `task` to completion on the calling thread with a fresh executor and returns its result
// (or rethrows its exception). A ready task returns at once without building an executor.
// Throws InternalFailure when the task waits on something that can never happen.
template <typename T>
T sync_wait(Task<T> task, IoWaiter* io) {
  if (!task.is_ready()) {
    Executor executor(io);
    executor.run(task.handle_);
  }
  return task.await_resume();
}

}  // namespace keldrun::async
