#pragma once

#include <cstdint>
#include <string>

// When a fired clip begins: at the next frame the mixer renders, or at the frame
// of a given track position (so a played-back performance lands on the sample).
struct TClipStart {
  enum class Kind { Now, AtTrackPosition };
  Kind kind = Kind::Now;
  int32_t trackMs = 0;
  static TClipStart Now() { return {}; }
  static TClipStart AtTrack(int32_t ms) { return {Kind::AtTrackPosition, ms}; }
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
};
