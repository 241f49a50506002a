#pragma once

#include <cstdint>

// A straight line between output frames and CLOCK_MONOTONIC nanoseconds.
struct TFrameMap {
  bool valid = false;
  int64_t frame0 = 0;       // a frame on the line
  int64_t ns0 = 0;          // its time
  double nsPerFrame = 0.0;  // the line's slope: the output clock's pace

  double NsOf(double frame) const { return double(ns0) + (frame - double(frame0)) * nsPerFrame; }
  double FrameAt(int64_t ns) const { return double(frame0) + double(ns - ns0) / nsPerFrame; }
};

// The map from output frames to CLOCK_MONOTONIC, learnt from the times at which the
// audio thread starts rendering each buffer.
//
// A device consumes frames on its own steady clock, and the thread that renders for
// it wakes at that clock's pace, only ever late: a callback is never early, and its
// lateness wanders from one buffer to the next. So the map is the lower edge of the
// (frame, time) points. Its slope (the device's pace) comes from the earliest point
// of each group of kGroup callbacks, over the last kGroups groups (a minute and a
// half at 512 frames): the edge of their lower convex hull that spans the middle of
// them, which the wander cannot tilt, since only the earliest callbacks touch it.
// Until the groups span a few seconds, the least-squares slope of all points stands
// in. The line is then placed under the earliest of the latest kWindow points. It
// gives the time at which a buffer starting on a frame is rendered at the earliest,
// and moves by less than a frame from one buffer to the next once it has settled.
//
// Audio thread only (Start, Tick); Map() reads the result on the same thread. It
// never allocates: the window is part of the object.
class TFrameClock {
 public:
  static constexpr int kWindow = 1024;
  static constexpr int kGroup = 64;
  static constexpr int kGroups = 128;

  // Starts afresh: a new device (or the engine's own clock) drives the rendering.
  // nominalNsPerFrame: 1e9 / the output rate, the slope until two points are in.
  void Start(double nominalNsPerFrame) noexcept;
  // A buffer starting on frame began to be rendered at ns.
  void Tick(int64_t frame, int64_t ns) noexcept;
  const TFrameMap& Map() const { return map_; }
  int64_t Ticks() const { return count_; }

 private:
  struct TPoint {
    int64_t frame;
    int64_t ns;
  };
  double HullSlope() const;

  TPoint points_[kWindow]{};
  // The earliest point of each finished group (oldest first, in a ring), and of the current one.
  TPoint groups_[kGroups]{};
  int groupNext_ = 0, groupsHeld_ = 0;
  TPoint groupLow_{};
  int groupCount_ = 0;
  double hullSlope_ = 0.0;  // 0 until the groups give one
  mutable TPoint hull_[kGroups]{};
  int next_ = 0;
  int held_ = 0;
  int64_t count_ = 0;
  double nominal_ = 0.0;
  // The running least-squares fit, relative to the first point (centred sums).
  TPoint origin_{};
  double meanX_ = 0.0, meanY_ = 0.0, cxx_ = 0.0, cxy_ = 0.0;
  TFrameMap map_;
};
