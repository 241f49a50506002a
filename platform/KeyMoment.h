#pragma once

#include <cstdint>
#include <string>

// The moment of a key event in CLOCK_MONOTONIC nanoseconds, from the event's own
// time in milliseconds. Under xcb that is the X server's time, milliseconds of
// CLOCK_MONOTONIC in 32 bits; Wayland compositors stamp their events from the same
// clock. Taken only where the platform is one of those and the stamp lies between
// kMaxEventAgeMs before the handler and the handler itself; anywhere else (another
// platform, a synthetic event, a clock that is not CLOCK_MONOTONIC) the handler's
// own time, nowNs, stands for it. The stamp is whole milliseconds, so the moment is
// taken in the middle of its millisecond.
int64_t KeyMomentNs(uint64_t eventMs, int64_t nowNs, const std::string& platform);
inline constexpr int64_t kMaxEventAgeMs = 2000;
