/*
 * Runs the virtual track's clock in whole frames at Rate: Pass advances it only while the track
 * plays, and Position turns it into milliseconds. Each command reports itself to OnEvent first,
 * even one that is then refused.
 */
#include "perf/VirtualTrack.h"

#include <climits>

void TVirtualTrack::Pass(int64_t frames) {
  if (mode_ != TMPModes::mpPlaying) return;
  frame_ += frames;
  // The comparison is made in frames times 1000, so no rounding enters it. At the end the frame is
  // set to FramesOf(length), so Position reads exactly the length: 1000 ms is 44100 frames, and
  // 44100 frames read back as 1000.
  if (lengthMs_ >= 0 && frame_ * 1000 >= lengthMs_ * Rate) {
    frame_ = FramesOf(lengthMs_);
    mode_ = TMPModes::mpStopped;
  }
}

bool TVirtualTrack::Play() {
  Tell("play");
  mode_ = TMPModes::mpPlaying;
  return true;
}

bool TVirtualTrack::Stop() {
  Tell("stop");
  mode_ = TMPModes::mpStopped;
  return true;
}

bool TVirtualTrack::SeekToStart() {
  Tell("rewind");
  mode_ = TMPModes::mpStopped;
  frame_ = 0;
  return true;
}

bool TVirtualTrack::Pause() {
  Tell("pause");
  if (mode_ != TMPModes::mpPlaying) return false;
  mode_ = TMPModes::mpPaused;
  return true;
}

bool TVirtualTrack::Resume() {
  Tell("resume");
  if (mode_ != TMPModes::mpPaused) return false;
  mode_ = TMPModes::mpPlaying;
  return true;
}

int32_t TVirtualTrack::Position() const {
  const int64_t ms = frame_ * 1000 / Rate;
  return ms > INT32_MAX ? INT32_MAX : int32_t(ms);
}

int32_t TVirtualTrack::Length() const {
  return lengthMs_ < 0 || lengthMs_ > INT32_MAX ? INT32_MAX : int32_t(lengthMs_);
}

bool TVirtualTrack::PlayResource(const std::string& name, TClipStart start) {
  Tell(name + (start.kind == TClipStart::Kind::Now ? std::string(" now")
                                                   : " at " + std::to_string(start.trackMs)));
  return true;
}
