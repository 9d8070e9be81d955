// monotonic_clock.h - a clock that only moves forward, for telling how long a step took.
#pragma once

#include <cstdint>

// Nanoseconds since some fixed moment of this boot; never goes back, whatever the wall
// clock does. Differences between two readings are what it is for.
std::uint64_t MonotonicNanoseconds();
