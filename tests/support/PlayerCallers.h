#pragma once

// The player's two callers, each over a simulated track whose clock runs only as
// the caller lets time pass: the window's play timer, which comes back after the
// delay the player asked for and some lateness (an "at once" after a pass of the
// event loop), and the companion's render, which renders each wait in whole
// device blocks. Both log every command the track gets and every clip fired, so
// that a test (or the fuzz target) can compare what the two perform.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "perf/Player.h"
#include "platform/MediaPlayer.h"
#include "platform/SoundPlayer.h"
#include "platform/TrackDevice.h"

namespace testsupport {

// A track of lengthMs whose position is the frames its caller has let pass while
// it played, at 44100 frames a second. It plays to its end and stands stopped
// there; lengthMs < 0: it never ends (its position stops at INT32_MAX).
class SimulatedTrack : public TrackDevice, public SoundPlayer {
 public:
  static constexpr int64_t Rate = 44100;
  explicit SimulatedTrack(int64_t lengthMs = -1) : lengthMs_(lengthMs) {}

  std::vector<std::string> log;  // "play", "pause", ..., "F11 at 1500", "F11 now"

  // Lets frames of output time pass.
  void Pass(int64_t frames) {
    if (mode_ != TMPModes::mpPlaying) return;
    frame_ += frames;
    if (lengthMs_ >= 0 && frame_ * 1000 >= lengthMs_ * Rate) {
      frame_ = lengthMs_ * Rate / 1000 + (lengthMs_ * Rate % 1000 != 0);
      mode_ = TMPModes::mpStopped;
    }
  }

  TrackOpenResult Open(const std::string&) override { return {true, {}}; }
  void Close() override {}
  bool IsOpen() const override { return true; }
  bool Play() override {
    log.push_back("play");
    if (mode_ == TMPModes::mpStopped && lengthMs_ >= 0 && Position() >= Length()) frame_ = 0;
    mode_ = TMPModes::mpPlaying;
    return true;
  }
  bool Stop() override {
    log.push_back("stop");
    mode_ = TMPModes::mpStopped;
    return true;
  }
  bool SeekToStart() override {
    log.push_back("rewind");
    mode_ = TMPModes::mpStopped;
    frame_ = 0;
    return true;
  }
  bool Pause() override {
    log.push_back("pause");
    if (mode_ != TMPModes::mpPlaying) return false;
    mode_ = TMPModes::mpPaused;
    return true;
  }
  bool Resume() override {
    log.push_back("resume");
    if (mode_ != TMPModes::mpPaused) return false;
    mode_ = TMPModes::mpPlaying;
    return true;
  }
  TMPModes Mode() const override { return mode_; }
  int32_t Position() const override {
    const int64_t ms = frame_ * 1000 / Rate;
    return ms > INT32_MAX ? INT32_MAX : int32_t(ms);
  }
  int32_t Length() const override { return lengthMs_ < 0 ? INT32_MAX : int32_t(lengthMs_); }
  bool PlayResource(const std::string& name, TClipStart start) override {
    log.push_back(name + (start.kind == TClipStart::Kind::Now
                              ? std::string(" now")
                              : " at " + std::to_string(start.trackMs)));
    return true;
  }

 private:
  int64_t lengthMs_;
  TMPModes mode_ = TMPModes::mpStopped;
  int64_t frame_ = 0;
};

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
  SimulatedTrack track(trackLengthMs);
  TMediaPlayer media(track);
  TPlayer player(media, track);
  player.Begin(read);
  PlayerRun run;
  while (run.steps < maxSteps) {
    ++run.steps;
    run.end = player.Step();
    if (run.end != TPlayerStep::Wait) break;
    track.Pass(wait(player.Delay()));
  }
  run.log = track.log;
  return run;
}

// The window's timer: back after the delay, late by lateness() milliseconds.
inline std::function<int64_t(int64_t)> TimerCaller(std::function<int64_t()> lateness) {
  return
      [lateness](int64_t delayMs) { return (delayMs + lateness()) * SimulatedTrack::Rate / 1000; };
}

// The render: each wait rendered in whole blocks of block frames.
inline std::function<int64_t(int64_t)> RenderCaller(int64_t block) {
  return [block](int64_t delayMs) {
    const int64_t frames = (delayMs * SimulatedTrack::Rate + 999) / 1000;
    return (frames + block - 1) / block * block;
  };
}

}  // namespace testsupport
