#include "platform/KeyMoment.h"

#include <algorithm>

int64_t KeyMomentNs(uint64_t eventMs, int64_t nowNs, const std::string& platform) {
  if (platform != "xcb" && platform != "wayland") return nowNs;
  // The stamp holds the low 32 bits of the clock's milliseconds.
  const int64_t nowMs = nowNs / 1'000'000;
  const int64_t age = int64_t(uint32_t(uint64_t(nowMs) - eventMs));
  if (age > kMaxEventAgeMs) return nowNs;
  const int64_t moment = (nowMs - age) * 1'000'000 + 500'000;
  return std::min(moment, nowNs);
}
