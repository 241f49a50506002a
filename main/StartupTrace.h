#pragma once

#include <QLoggingCategory>
#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "engine/audio/MonotonicClock.h"

// Marks of the start-up's steps on CLOCK_MONOTONIC, for the start-up bench (bench/
// StartupBench.cpp): off unless QT_LOGGING_RULES="parpbox.startup.debug=true", when the
// first paint of a window writes one line to stderr,
//   parpbox.startup: main=NS app=NS ... first-paint=NS
// with each step's name and the clock's nanoseconds when it ended.
Q_DECLARE_LOGGING_CATEGORY(lcStartup)

namespace startup_trace {

inline std::vector<std::pair<std::string, int64_t>>& Marks() {
  static std::vector<std::pair<std::string, int64_t>> marks;
  return marks;
}

// Notes that the step `name` has ended now.
inline void Mark(const char* name) {
  if (lcStartup().isDebugEnabled()) Marks().emplace_back(name, MonotonicNs());
}

// Writes the marks and the first paint, once.
inline void FirstPaint() {
  static bool written = false;
  if (written || !lcStartup().isDebugEnabled()) return;
  written = true;
  Mark("first-paint");
  std::string line = "parpbox.startup:";
  for (const auto& [name, ns] : Marks()) line += " " + name + "=" + std::to_string(ns);
  std::fprintf(stderr, "%s\n", line.c_str());
  std::fflush(stderr);
}

}  // namespace startup_trace
