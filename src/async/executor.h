// The per-call executor: a queue of coroutines ready to run, driven on the calling thread.
//
// One executor exists for the duration of one `sync_wait`; nothing here starts a thread, sets a
// timer or sleeps. A coroutine that waits on something outside the executor (a network transfer,
// a test's event) is put back on the ready queue by whoever completes that wait. When nothing is
// ready, the executor hands control to its `IoWaiter`, which blocks until some outside operation
// progressed (for HTTP: libcurl's multi poll) and schedules the coroutines concerned.
#pragma once

#include <coroutine>
#include <cstddef>
#include <deque>
#include <memory>

namespace keldrun::async {

class Executor;

// The blocking side of the executor. Installed per executor; at most one at a time.
class IoWaiter {
 public:
  virtual ~IoWaiter() = default;
  // Called only when no coroutine is ready. Blocks until at least one pending operation made
  // progress and schedules the coroutines it concerns on `executor`. Returns false when
  // nothing is pending: the executor then knows no coroutine can ever become ready.
  virtual bool wait(Executor& executor) = 0;
};

class Executor {
 public:
  // Becomes the thread's current executor until destroyed (the previous one is restored).
  explicit Executor(IoWaiter* io = nullptr) noexcept;
  Executor(const Executor&) = delete;
  Executor& operator=(const Executor&) = delete;
  ~Executor();

  // The executor of the `sync_wait` running on this thread, or nullptr outside one.
  static Executor* current() noexcept;

  // Queues a suspended coroutine to be resumed by the run loop, after those already queued.
  void schedule(std::coroutine_handle<> handle);

  IoWaiter* io_waiter() const noexcept { return io_; }
  void set_io_waiter(IoWaiter* io) noexcept { io_ = io; }
  // Installs a waiter that the executor owns and destroys with itself: a subsystem that needs
  // one (the HTTP session) makes it on first use, so a `sync_wait` needs no setup of its own.
  void adopt_io_waiter(std::unique_ptr<IoWaiter> io) noexcept {
    owned_io_ = std::move(io);
    io_ = owned_io_.get();
  }

  size_t ready_count() const noexcept { return ready_.size(); }

  // Resumes `root` and then ready coroutines until `root` is done. Throws InternalFailure when
  // no coroutine is ready and the I/O waiter has nothing pending (the root could never finish).
  void run(std::coroutine_handle<> root);

 private:
  std::deque<std::coroutine_handle<>> ready_;
  IoWaiter* io_;
  Executor* previous_;
  std::unique_ptr<IoWaiter> owned_io_;
};

}  // namespace keldrun::async
