// The runtime's time source. Every timestamp the runtime writes (createdAt, updatedAt,
// checkpoint and event times) is one reading of its clock.
#pragma once

#include <string>

namespace keldrun::runtime {

class Clock {
 public:
  virtual ~Clock() = default;
  // The current time as text.
  virtual std::string now_string() const = 0;
};

// Whole milliseconds since the Unix epoch in decimal, "0" for a system time before the epoch.
class SystemClock : public Clock {
 public:
  std::string now_string() const override;
};

}  // namespace keldrun::runtime
