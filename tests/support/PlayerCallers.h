#pragma once

// The player's two callers, each over a virtual track whose clock runs only as
// the caller lets time pass: the window's play timer, which comes back after the
// delay the player asked for and some lateness (an "at once" after a pass of the
// event loop), and the companion's render, which renders each wait in whole
// device blocks. Both log every command the track gets and every clip fired, so
// that a test (or the fuzz target) can compare what the two perform.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "engine/MediaPlayer.h"
#include "perf/Player.h"
#include "perf/VirtualTrack.h"

namespace testsupport {

// How a run ended, and how many calls of the player it took.
struct PlayerRun {
  TPlayerStep end = TPlayerStep::Wait;
  int64_t steps = 0;
  std::vector<std::string> log;
};

// Calls the player until the run ends or maxSteps calls have been made; wait
// turns each delay the player asked for into the frames that pass before the
// next call.
inline PlayerRun RunPlayer(const TPlaybackSchedule::ReadRecord& read, int64_t trackLengthMs,
                           const std::function<int64_t(int64_t delayMs)>& wait, int64_t maxSteps) {
  TVirtualTrack track(trackLengthMs);
  PlayerRun run;
  track.OnEvent = [&run](const std::string& what) { run.log.push_back(what); };
  TMediaPlayer media(track);
  TPlayer player(media, track);
  player.Begin(read);
  while (run.steps < maxSteps) {
    ++run.steps;
    run.end = player.Step();
    if (run.end != TPlayerStep::Wait) break;
    track.Pass(wait(player.Delay()));
  }
  return run;
}

// The window's timer: back after the delay, late by lateness() milliseconds.
inline std::function<int64_t(int64_t)> TimerCaller(std::function<int64_t()> lateness) {
  return
      [lateness](int64_t delayMs) { return (delayMs + lateness()) * TVirtualTrack::Rate / 1000; };
}

// The render: each wait rendered in whole blocks of block frames.
inline std::function<int64_t(int64_t)> RenderCaller(int64_t block) {
  return [block](int64_t delayMs) {
    const int64_t frames = TVirtualTrack::FramesOf(delayMs);
    return (frames + block - 1) / block * block;
  };
}

}  // namespace testsupport
