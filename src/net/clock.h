// clock.h - the system's millisecond tick counter and its monotonic clock, a platform seam of
// its own.
#pragma once

#include <cstdint>

namespace ws {

// The clock, one pointer, which tests replace to set the time and put back afterwards.
struct ClockCalls {
  std::uint32_t (*tickCount)();  // milliseconds since system start, wrapping at 2^32
  // Nanoseconds since a fixed moment of this boot; never goes back, whatever the wall clock
  // does. Differences between two readings are what it is for.
  std::uint64_t (*monotonicNanoseconds)();
};

// The clock in force.
ClockCalls& Clock();
// The system's own counter, which Clock() starts with.
const ClockCalls& SystemClock();

inline std::uint32_t TickCount() { return Clock().tickCount(); }
inline std::uint64_t MonotonicNanoseconds() { return Clock().monotonicNanoseconds(); }

}  // namespace ws
