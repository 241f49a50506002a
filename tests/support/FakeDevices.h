#pragma once

#include <string>
#include <vector>

#include "engine/Errors.h"
#include "engine/SoundPlayer.h"
#include "engine/TrackDevice.h"

namespace testsupport {

// A track device whose mode, position, length and refusals the test sets.
// Commands act like a real device unless refused.
class FakeTrackDevice : public TrackDevice {
 public:
  bool open = false;
  std::string openedPath;
  TrackOpenResult openResult{true, {}};
  TMPModes mode = TMPModes::mpStopped;
  int32_t position = 0;
  int32_t length = 60000;
  bool refuseAll = false, refuseSeek = false, refuseResume = false;
  bool failLength = false;            // Length() raises, as a device fault inside a handler would
  std::vector<std::string> commands;  // every command received, in order

  TrackOpenResult Open(const std::string& path) override {
    commands.push_back("open");
    openedPath = path;
    open = openResult.ok;
    if (open) {
      mode = TMPModes::mpStopped;
      position = 0;
    }
    return openResult;
  }
  void Close() override {
    commands.push_back("close");
    open = false;
  }
  bool IsOpen() const override { return open; }
  bool Play() override {
    commands.push_back("play");
    if (refuseAll) return false;
    mode = TMPModes::mpPlaying;
    return true;
  }
  bool Stop() override {
    commands.push_back("stop");
    if (refuseAll) return false;
    mode = TMPModes::mpStopped;
    return true;
  }
  bool SeekToStart() override {
    commands.push_back("seek");
    if (refuseAll || refuseSeek) return false;
    mode = TMPModes::mpStopped;
    position = 0;
    return true;
  }
  bool Pause() override {
    commands.push_back("pause");
    if (refuseAll || mode != TMPModes::mpPlaying) return false;
    mode = TMPModes::mpPaused;
    return true;
  }
  bool Resume() override {
    commands.push_back("resume");
    if (refuseAll || refuseResume || mode != TMPModes::mpPaused) return false;
    mode = TMPModes::mpPlaying;
    return true;
  }
  TMPModes Mode() const override { return mode; }
  int32_t Position() const override { return position; }
  int32_t Length() const override {
    if (failLength) throw EMCIDeviceError("The device is not ready");
    return length;
  }

  // The track plays to its natural end: stopped there with Position == Length.
  void PlayToEnd() {
    mode = TMPModes::mpStopped;
    position = length;
  }
};

// Records the name of every clip fired, and the track position it was to start
// at (-1 for a clip fired at once). A live key's clip is planned to start on the
// track position liveTrackMs (-1: where the track stands then).
class FakeSoundPlayer : public SoundPlayer {
 public:
  std::vector<std::string> played;
  std::vector<int32_t> startsAt;
  int32_t liveTrackMs = -1;
  TLiveStart PlanLiveStart(int64_t) override {
    TLiveStart plan;
    plan.trackMs = liveTrackMs;
    return plan;
  }
  bool PlayResource(const std::string& name, TClipStart start) override {
    played.push_back(name);
    startsAt.push_back(start.kind == TClipStart::Kind::AtTrackPosition ? start.trackMs : -1);
    return true;
  }
};

}  // namespace testsupport
