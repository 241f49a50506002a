#pragma once

#include <time.h>

#include <cstdint>

// CLOCK_MONOTONIC now, in nanoseconds: the clock of the output's buffer times, the
// frame map, the engine's own clock and a key event's moment.
inline int64_t MonotonicNs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return int64_t(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}
