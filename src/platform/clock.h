// The monotonic clock and the waits on it, for the console's frames and pause and the
// program's ends. The system's layer is in posix_terminal.cpp, beside the key queue
// that a wait watches.
#pragma once

#include <cstdint>

#include "platform/layer.h"

namespace vorak::platform {

// Nanoseconds of the monotonic clock.
using Nanos = std::int64_t;

// The clock.
class Clock {
 public:
  virtual ~Clock() = default;

  // Now, on the monotonic clock.
  virtual Nanos monotonicNow() = 0;
  // Waits until `deadline`, or less: returns early when a key byte arrives or a signal
  // is noted. Spurious early returns are allowed; callers look again.
  virtual void waitForKeyOrDeadline(Nanos deadline) = 0;
};

template <>
Clock* InForce<Clock>::slot;

// The clock in force.
inline Clock& clock() { return InForce<Clock>::layer(); }

// The system's own.
Clock& systemClock();

}  // namespace vorak::platform
