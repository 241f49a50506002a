#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

// The decoded backing track, already at the output rate, in one buffer that is
// allocated once when the track is opened and filled by the decoder thread.
// The mixer reads frames below `decoded` without locking; `decoded` only grows.
//
// The track keeps its own clock as well: positions are counted in the file's own
// frames (trackRate), so a position in milliseconds is trackFrames*1000/trackRate,
// rounded down, and the last buffer frame maps to exactly trackFrames.
struct TTrackBuffer {
  std::unique_ptr<int16_t[]> samples;  // interleaved, `channels` per frame
  int channels = 0;                    // 1 or 2
  int64_t frames = 0;                  // buffer frames at outputRate, when complete
  int outputRate = 0;
  int trackRate = 0;                // the file's own sample rate
  int64_t trackFrames = 0;          // the file's length in its own frames
  std::atomic<int64_t> decoded{0};  // frames written so far (stored with release)

  // The track frame that a buffer frame stands for (rounded down; exact at the end).
  int64_t TrackFrameAt(int64_t bufferFrame) const {
    if (bufferFrame >= frames) return trackFrames;
    if (trackRate == outputRate) return bufferFrame;
    return bufferFrame * trackRate / outputRate;
  }
  // The first buffer frame at which the track has reached a track frame.
  int64_t BufferFrameOf(int64_t trackFrame) const {
    if (trackFrame >= trackFrames) return frames;
    if (trackFrame <= 0) return 0;
    if (trackRate == outputRate) return trackFrame;
    return (trackFrame * outputRate + trackRate - 1) / trackRate;
  }
  // Milliseconds, rounded down, at a buffer frame.
  int32_t MsAt(int64_t bufferFrame) const {
    return int32_t(TrackFrameAt(bufferFrame) * 1000 / trackRate);
  }
  // The first buffer frame at which the track position reaches ms.
  int64_t BufferFrameOfMs(int64_t ms) const {
    if (ms <= 0) return 0;
    return BufferFrameOf((ms * trackRate + 999) / 1000);
  }
  int32_t LengthMs() const { return int32_t(trackFrames * 1000 / trackRate); }
  size_t Bytes() const { return size_t(frames) * size_t(channels) * sizeof(int16_t); }
};
