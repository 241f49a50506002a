#pragma once

#include <cstdint>
#include <string>

// When a fired clip begins: at the next frame the mixer renders, at the frame of a
// given track position (so a played-back performance lands on the sample), or on
// a given output frame (a live key's clip, a constant latency after its key).
struct TClipStart {
  enum class Kind { Now, AtTrackPosition, AtOutputFrame };
  Kind kind = Kind::Now;
  int32_t trackMs = 0;
  int64_t outputFrame = 0;
  static TClipStart Now() { return {}; }
  static TClipStart AtTrack(int32_t ms) { return {Kind::AtTrackPosition, ms, 0}; }
  static TClipStart AtOutput(int64_t frame) { return {Kind::AtOutputFrame, 0, frame}; }
};

// Where the clip of a live key will start, decided before it is fired so that the
// record can be written first: the start to fire it with, and the track position
// (milliseconds, rounded to the nearest) at the frame it starts on while the track
// plays, or -1 when the player does not know it (the caller reads Position then).
struct TLiveStart {
  TClipStart start;
  int32_t trackMs = -1;
};

// Plays the program's built-in clips, one at a time: a new clip cuts off the one
// still sounding (with a short ramp) and starts from its beginning. Calls come
// from the GUI thread and return at once.
class SoundPlayer {
 public:
  virtual ~SoundPlayer() = default;
  // Plays the clip of that name from the clip bank; a name the bank lacks plays
  // the default sound. Returns false when nothing could be started.
  virtual bool PlayResource(const std::string& name, TClipStart start = TClipStart::Now()) = 0;
  // Plans the start of a live key's clip; keyMomentNs is the key's moment in
  // CLOCK_MONOTONIC nanoseconds. By default: at once, position unknown.
  virtual TLiveStart PlanLiveStart(int64_t keyMomentNs) {
    (void)keyMomentNs;
    return {};
  }
};
