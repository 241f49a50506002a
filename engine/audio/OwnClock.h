#pragma once

#include <cstdint>

// The pace of the engine's own clock, which renders while no device is open: a
// buffer of frames frames every frames / rate seconds from fromNs on
// (CLOCK_MONOTONIC), each due at the moment a device at that rate would ask for
// it. Whoever drives it renders every buffer that has come due, oldest first,
// each stamped with the moment it was due, not the moment it is rendered; a
// stall of the driving thread so loses no time, and the frames map onto
// CLOCK_MONOTONIC exactly, however late the thread ran.
class TOwnClockPace {
 public:
  TOwnClockPace(int64_t fromNs, int64_t rate, int frames)
      : fromNs_(fromNs), rate_(rate), frames_(frames) {}

  // The moment the buffer that starts on frame is due, exact to the nanosecond
  // however long the clock has run.
  int64_t DueNs(int64_t frame) const {
    return fromNs_ + frame / rate_ * 1'000'000'000 + frame % rate_ * 1'000'000'000 / rate_;
  }

  // Renders, through render(frames, dueNs), the buffers due by nowNs and not yet
  // rendered, at most maxBuffers of them (the rest wait for the next call), and
  // returns the moment the next buffer is due.
  template <typename Render>
  int64_t RenderDue(int64_t nowNs, int64_t maxBuffers, Render&& render) {
    for (int64_t n = 0; n < maxBuffers && DueNs(rendered_) <= nowNs; ++n) {
      render(frames_, DueNs(rendered_));
      rendered_ += frames_;
    }
    return DueNs(rendered_);
  }

  int64_t FramesRendered() const { return rendered_; }
  int Frames() const { return frames_; }

 private:
  int64_t fromNs_;
  int64_t rate_;
  int frames_;
  int64_t rendered_ = 0;
};
