/*
 * Reads the system clock and renders whole milliseconds since the epoch as a decimal string.
 */
#include "runtime/clock.h"

#include <chrono>

namespace keldrun::runtime {

std::string SystemClock::now_string() const {
  auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count();
  if (ms < 0) return "0";
  return std::to_string(ms);
}

}  // namespace keldrun::runtime
