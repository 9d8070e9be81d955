// clock_posix.cc - the tick counter over POSIX clocks. Platform code only.
#include "net/clock.h"

#include <time.h>

namespace ws {
namespace {

// The boot clock counts suspended time too, as the platform's counter does.
std::uint32_t PosixTickCount() {
  timespec now;
  ::clock_gettime(CLOCK_BOOTTIME, &now);
  auto ms = static_cast<std::uint64_t>(now.tv_sec) * 1000u + static_cast<std::uint64_t>(now.tv_nsec) / 1000000u;
  return static_cast<std::uint32_t>(ms);  // wraps like the platform's counter
}

std::uint64_t PosixMonotonicNanoseconds() {
  timespec now;
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::uint64_t>(now.tv_sec) * 1000000000u + static_cast<std::uint64_t>(now.tv_nsec);
}

constexpr ClockCalls kPosix = {PosixTickCount, PosixMonotonicNanoseconds};
ClockCalls g_clock = kPosix;

}  // namespace

ClockCalls& Clock() { return g_clock; }
const ClockCalls& SystemClock() { return kPosix; }

}  // namespace ws
