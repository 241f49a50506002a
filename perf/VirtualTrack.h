#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "engine/SoundPlayer.h"
#include "engine/TrackDevice.h"

// A track device and sound player that sound nowhere, on a clock that runs only
// as its owner lets time pass: for running the player without sound (the
// companion's dump and check, tests). Its position is the frames let pass while it
// played, at Rate frames a second; given a length, it plays to its end and stands
// stopped there, as a real track does.
class TVirtualTrack : public TrackDevice, public SoundPlayer {
 public:
  static constexpr int64_t Rate = 44100;
  // lengthMs < 0: the track never ends (its position stops at INT32_MAX).
  explicit TVirtualTrack(int64_t lengthMs = -1) : lengthMs_(lengthMs) {}

  // Told of every command and clip: "play", "stop", "rewind", "pause", "resume",
  // "F11 at 1500" (a clip on a track position), "F11 now".
  std::function<void(const std::string&)> OnEvent;

  // Lets frames of time pass.
  void Pass(int64_t frames);
  // The frames a wait of ms lets pass: enough that the position has moved on by ms.
  static int64_t FramesOf(int64_t ms) { return (ms * Rate + 999) / 1000; }

  TrackOpenResult Open(const std::string&) override { return {true, {}}; }
  void Close() override {}
  bool IsOpen() const override { return true; }
  bool Play() override;
  bool Stop() override;
  bool SeekToStart() override;
  bool Pause() override;
  bool Resume() override;
  TMPModes Mode() const override { return mode_; }
  int32_t Position() const override;
  int32_t Length() const override;
  bool PlayResource(const std::string& name, TClipStart start) override;

 private:
  void Tell(const std::string& what) {
    if (OnEvent) OnEvent(what);
  }

  int64_t lengthMs_;
  TMPModes mode_ = TMPModes::mpStopped;
  int64_t frame_ = 0;
};
