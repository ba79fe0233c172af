// A mutex that counts as broken once an operation failed while holding it.
//
// The runtime's shared stores (event bus, checkpointer, step counters, inbox) hold their lock
// for one operation. If that operation is interrupted by an exception (a listener that throws,
// an allocation failure), the store may be half-updated; rather than go on with it, every later
// operation on the store fails with an internal failure naming it.
//
// Taking the lock again on the thread that holds it (an event listener emitting on its own bus)
// would deadlock; it fails the same way instead, and the failure unwinding through the outer
// holder poisons the mutex.
#pragma once

#include <atomic>
#include <exception>
#include <mutex>
#include <string>
#include <thread>

#include "async/internal_failure.h"

namespace keldrun::runtime {

class PoisonableMutex {
 public:
  // `message` is the internal-failure text of every operation after the poisoning.
  explicit PoisonableMutex(const char* message) noexcept : message_(message) {}
  PoisonableMutex(const PoisonableMutex&) = delete;
  PoisonableMutex& operator=(const PoisonableMutex&) = delete;

  class Guard {
   public:
    explicit Guard(PoisonableMutex& m) : m_(m), exceptions_(std::uncaught_exceptions()) {
      if (m_.owner_.load(std::memory_order_relaxed) == std::this_thread::get_id()) {
        throw async::InternalFailure(m_.message_);
      }
      m_.mutex_.lock();
      if (m_.poisoned_) {
        m_.mutex_.unlock();
        throw async::InternalFailure(m_.message_);
      }
      m_.owner_.store(std::this_thread::get_id(), std::memory_order_relaxed);
    }
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
    ~Guard() {
      // Released while an exception unwinds through the critical section: poisoned.
      if (std::uncaught_exceptions() > exceptions_) m_.poisoned_ = true;
      m_.owner_.store(std::thread::id(), std::memory_order_relaxed);
      m_.mutex_.unlock();
    }

   private:
    PoisonableMutex& m_;
    int exceptions_;
  };

  // Locks; throws InternalFailure with the message when the mutex is poisoned.
  Guard lock() { return Guard(*this); }

  bool poisoned() const {
    std::lock_guard<std::mutex> g(mutex_);
    return poisoned_;
  }

  const char* message() const noexcept { return message_; }

 private:
  mutable std::mutex mutex_;
  bool poisoned_ = false;
  // The thread holding the lock; only that thread can see its own id here.
  std::atomic<std::thread::id> owner_{};
  const char* message_;
};

}  // namespace keldrun::runtime
