// A mutex that counts as broken once an operation failed while holding it.
//
// The runtime's shared stores (event bus, checkpointer, step counters, inbox) hold their lock
// for one operation. If that operation is interrupted by an exception (a listener that throws,
// an allocation failure), the store may be half-updated; rather than go on with it, every later
// operation on the store fails with an internal failure naming it.
#pragma once

#include <exception>
#include <mutex>
#include <string>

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
      m_.mutex_.lock();
      if (m_.poisoned_) {
        m_.mutex_.unlock();
        throw async::InternalFailure(m_.message_);
      }
    }
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
    ~Guard() {
      // Released while an exception unwinds through the critical section: poisoned.
      if (std::uncaught_exceptions() > exceptions_) m_.poisoned_ = true;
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
  const char* message_;
};

}  // namespace keldrun::runtime
