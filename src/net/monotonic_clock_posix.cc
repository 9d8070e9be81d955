// monotonic_clock_posix.cc - the monotonic clock from clock_gettime.
#include "net/monotonic_clock.h"

#include <time.h>

std::uint64_t MonotonicNanoseconds() {
  timespec now;
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::uint64_t>(now.tv_sec) * 1000000000u + static_cast<std::uint64_t>(now.tv_nsec);
}
