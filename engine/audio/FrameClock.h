#pragma once

#include <atomic>
#include <cstdint>

// A straight line between output frames and CLOCK_MONOTONIC nanoseconds.
struct TFrameMap {
  bool valid = false;
  int64_t frame0 = 0;       // a frame on the line
  int64_t ns0 = 0;          // its time
  double nsPerFrame = 0.0;  // the line's slope: the output clock's pace
  // How much earlier than the line a render has begun lately, at most.
  int64_t earlyNs = 0;

  double NsOf(double frame) const { return double(ns0) + (frame - double(frame0)) * nsPerFrame; }
  double FrameAt(int64_t ns) const { return double(frame0) + double(ns - ns0) / nsPerFrame; }
};

// The map from output frames to CLOCK_MONOTONIC, learnt from the times at which the
// audio thread starts rendering each buffer.
//
// A device consumes frames on its own steady clock; the thread that renders for it
// is woken at that clock's pace, a little late by a wandering amount, and now and
// then early, several buffers at once (a sound server topping up its own buffer at
// the start of a stream or after a hiccup); a sound server's requests also wander
// both ways by a few milliseconds. So the map is a robust fit: its slope (the
// device's pace) is the least-squares slope of all points since the clock started,
// and its place the lower edge of the latest kEdgeWindow points about that slope,
// where a wander that is only ever late leaves the line closest to the device's own
// clock: the lowest point from which the points lie as densely as they do at the
// kQuantilePercent-th quantile, so that the few early buffers of a burst, which lie
// apart, do not move it, and a wide wander does not leave the line a quantile's
// width (and that quantile's wobble) above its edge.
//
// A step (the latest kRecent points' median more than kStepNs, or half the window's
// interquartile range, from the window's median, as after a sound server underran
// and plays all that follows later) starts the line afresh from the latest points
// past it. earlyNs says how far before the line the earliest of the latest kRecent
// points lay, so that a clip is never given a frame whose buffer may already be
// rendering.
//
// One thread at a time (its owner locks): the audio thread only appends its points to
// a TFramePointLog, and a TFrameClockReplay feeds them to this fit where the map is
// read. It never allocates: the window is part of the object. The edge is found again
// every kRefit buffers.
class TFrameClock {
 public:
  static constexpr int kWindow = 4096;
  static constexpr int kRefit = 16;
  static constexpr int kQuantilePercent = 2;
  static constexpr int kRecent = 32;
  static constexpr double kStepNs = 1.5e6;
  static constexpr int kEdgeRun = 4;
  static constexpr int kEdgeReference = 16;
  static constexpr double kEdgeSparse = 4.0;
  static constexpr int kEdgeWindow = 2048;

  // Starts afresh: a new device (or the engine's own clock) drives the rendering.
  // nominalNsPerFrame: 1e9 / the output rate, the slope until a second is in.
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
  void ResetFit() noexcept;
  void Fit(const TPoint& p) noexcept;
  double Slope(int64_t frame) const noexcept;
  const TPoint& Latest(int back) const noexcept;
  // The back-th latest point's distance from the line of the given slope through the latest.
  double Residual(int back, double slope) const noexcept;
  // The percent-th quantile of the latest count points' residuals about the slope,
  // relative to the latest point.
  double Quantile(int count, int percent, double slope) noexcept;
  // The place of the line's lower edge, relative to the latest point.
  double LowerEdge(double slope) noexcept;
  void Refit(double slope) noexcept;

  TPoint points_[kWindow]{};
  double residuals_[kWindow]{};
  int next_ = 0;
  int held_ = 0;
  int64_t count_ = 0;
  double nominal_ = 0.0;
  // The running least-squares fit, relative to its first point (centred sums).
  int64_t fitted_ = 0;
  TPoint origin_{};
  double meanX_ = 0.0, meanY_ = 0.0, cxx_ = 0.0, cxy_ = 0.0;
  TFrameMap map_;
};

// What the audio thread writes for the frame map: one point for each buffer it renders
// with a start time, and a mark where another clock began to drive the rendering. A
// ring of kCapacity entries that its one writer never waits on: constant work, no
// allocation, no lock. A reader takes entry i while it is among the latest kCapacity;
// once the writer has begun to overwrite it, Read says so.
class TFramePointLog {
 public:
  static constexpr int kCapacity = 8192;
  struct TEntry {
    int64_t frame = 0;
    int64_t ns = -1;  // -1: the mark of a clock started afresh
  };

  // The writer (the audio thread).
  void Restart() noexcept { Put(0, -1); }
  // A buffer starting on frame began to be rendered at ns (>= 0).
  void Append(int64_t frame, int64_t ns) noexcept { Put(frame, ns); }

  // Any thread: the entries written so far; each of them may be read.
  uint64_t Written() const noexcept { return written_.load(std::memory_order_acquire); }
  // Any thread: entry i (below Written()); false when it has been overwritten.
  bool Read(uint64_t i, TEntry& entry) const noexcept;

 private:
  void Put(int64_t frame, int64_t ns) noexcept;

  struct TSlot {
    std::atomic<int64_t> frame{0};
    std::atomic<int64_t> ns{0};
  };
  // Zeroed at construction, so that their pages are in place before the audio thread writes them.
  TSlot slots_[kCapacity];
  std::atomic<uint64_t> begun_{0};    // entries whose writing has begun
  std::atomic<uint64_t> written_{0};  // entries written in full
};

// The frame map as of a given entry of a log: a TFrameClock fed from the log, in order,
// on the reader's side, so that the map after n entries is the very map a TFrameClock
// ticked with the same points would hold. A reader that fell more than the log's
// capacity behind has lost points: it starts the fit afresh from the oldest entry still
// held (Lost() counts what it passed over). One thread at a time (its owner locks).
class TFrameClockReplay {
 public:
  explicit TFrameClockReplay(double nominalNsPerFrame) : nominal_(nominalNsPerFrame) {}
  // Feeds the entries below count (at most log.Written()) not fed yet; the map after them.
  const TFrameMap& CatchUp(const TFramePointLog& log, uint64_t count) noexcept;
  uint64_t Fed() const { return fed_; }
  uint64_t Lost() const { return lost_; }

 private:
  TFrameClock clock_;
  double nominal_;
  uint64_t fed_ = 0;
  uint64_t lost_ = 0;
};
