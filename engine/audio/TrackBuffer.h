#pragma once

#include <linux/futex.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

// The backing track as the mixer reads it, already at the output rate: the first
// seconds (the head) decoded once for good, and after them a ring of fixed size
// that the decoder thread keeps filled ahead of the mixer. Both are allocated when
// the track is opened and touched by the decoder thread before it first fills them,
// so memory does not grow with the track and the audio thread never meets a fresh page.
//
// The track keeps its own clock as well: positions are counted in the file's own
// frames (trackRate), so a position in milliseconds is trackFrames*1000/trackRate,
// rounded down, and the last buffer frame maps to exactly trackFrames.
//
// Until the decoder has found the exact length (a scan of the file on a thread of
// its own, or the decoder reaching the end), `frames` and `trackFrames` stand at
// kUnknownFrames, beyond any frame that can be played, and LengthMs() gives the
// estimate from the file's header.
//
// Threads: the decoder thread writes the head, the ring and the lengths; the mixer
// (audio thread) reads them without locking and writes only the fields marked as
// its own; the GUI thread reads the lengths.
struct TTrackBuffer {
  static constexpr int64_t kUnknownFrames = int64_t(1) << 46;

  int channels = 0;  // 1 or 2
  int outputRate = 0;
  int trackRate = 0;                                 // the file's own sample rate
  std::atomic<int64_t> frames{kUnknownFrames};       // buffer frames at outputRate in all
  std::atomic<int64_t> trackFrames{kUnknownFrames};  // the file's length in its own frames
  int64_t estimatedTrackFrames = 0;                  // from the header, until known

  // The head: buffer frames [0, headFrames), filled up to headDecoded and never rewritten.
  std::unique_ptr<int16_t[]> head;
  int64_t headFrames = 0;
  std::atomic<int64_t> headDecoded{0};

  // The ring: ringFrames slots holding buffer frames [ringStart, ringEnd), each in
  // slot (frame - headFrames) % ringFrames. The decoder moves ringStart up before it
  // overwrites a slot, and bumps ringVersion (odd while it does) when it starts the
  // window afresh somewhere else; a reader checks both after copying.
  std::unique_ptr<int16_t[]> ring;
  int64_t ringFrames = 0;
  std::atomic<int64_t> ringStart{0};
  std::atomic<int64_t> ringEnd{0};
  std::atomic<uint64_t> ringVersion{0};

  // Written by the mixer after each buffer it renders. readLow: the lowest frame it
  // may still play (where it stands, or where a stopped track would play on from);
  // reading: the ring frame it is reading now, or -1 when it reads none.
  mutable std::atomic<int64_t> readLow{0};
  mutable std::atomic<int64_t> reading{-1};
  // Decoder underruns: frames the mixer had to play as silence because they were
  // not decoded in time, and how many separate stretches that made.
  mutable std::atomic<int64_t> underrunFrames{0};
  mutable std::atomic<int64_t> underruns{0};

  // The decoder sleeps until the mixer has used a part of the ring (or moved where it
  // reads), or for kDecoderNapMs at most: the mixer bumps `wake` and, when the
  // decoder sleeps, wakes it (a futex wake never blocks the audio thread).
  static constexpr int kDecoderNapMs = 50;
  mutable std::atomic<uint32_t> wake{0};
  mutable std::atomic<bool> sleeping{false};
  mutable std::atomic<int64_t> wakes{0};  // times the decoder woke up, for measuring
  void Wake() const noexcept {
    wake.fetch_add(1, std::memory_order_seq_cst);
    if (sleeping.load(std::memory_order_seq_cst)) {
      syscall(SYS_futex, reinterpret_cast<uint32_t*>(&wake), FUTEX_WAKE_PRIVATE, 1, nullptr,
              nullptr, 0);
    }
  }
  // Decoder thread: sleeps unless `wake` has moved on from seen.
  void AwaitWake(uint32_t seen) const noexcept {
    sleeping.store(true, std::memory_order_seq_cst);
    if (wake.load(std::memory_order_seq_cst) == seen) {
      timespec nap{0, kDecoderNapMs * 1'000'000L};
      syscall(SYS_futex, reinterpret_cast<uint32_t*>(&wake), FUTEX_WAIT_PRIVATE, seen, &nap,
              nullptr, 0);
    }
    sleeping.store(false, std::memory_order_relaxed);
    wakes.fetch_add(1, std::memory_order_relaxed);
  }

  bool LengthKnown() const { return trackFrames.load(std::memory_order_acquire) < kUnknownFrames; }

  // The track frame that a buffer frame stands for (rounded down; exact at the end).
  int64_t TrackFrameAt(int64_t bufferFrame) const {
    if (bufferFrame >= frames.load(std::memory_order_acquire)) return trackFrames;
    if (trackRate == outputRate) return bufferFrame;
    return bufferFrame * trackRate / outputRate;
  }
  // The first buffer frame at which the track has reached a track frame.
  int64_t BufferFrameOf(int64_t trackFrame) const {
    if (trackFrame >= trackFrames.load(std::memory_order_acquire)) return frames;
    if (trackFrame <= 0) return 0;
    if (trackRate == outputRate) return trackFrame;
    return (trackFrame * outputRate + trackRate - 1) / trackRate;
  }
  // Milliseconds, rounded down, at a buffer frame.
  int32_t MsAt(int64_t bufferFrame) const {
    return int32_t(TrackFrameAt(bufferFrame) * 1000 / trackRate);
  }
  // Milliseconds, rounded to the nearest, at a buffer frame; never past the length.
  int32_t MsNearest(int64_t bufferFrame) const {
    if (bufferFrame >= frames.load(std::memory_order_acquire)) return LengthMs();
    const int64_t rate = outputRate;  // buffer frames are at the output rate
    return int32_t(std::min<int64_t>((bufferFrame * 2000 + rate) / (2 * rate), LengthMs()));
  }
  // The first buffer frame at which the track position reaches ms.
  int64_t BufferFrameOfMs(int64_t ms) const {
    if (ms <= 0) return 0;
    return BufferFrameOf((ms * trackRate + 999) / 1000);
  }
  // The exact length once known; until then the header's estimate.
  int32_t LengthMs() const {
    const int64_t known = trackFrames.load(std::memory_order_acquire);
    return int32_t((known < kUnknownFrames ? known : estimatedTrackFrames) * 1000 / trackRate);
  }
  // The memory that holds decoded sound, whatever the track's length.
  size_t Bytes() const {
    return size_t(headFrames + ringFrames) * size_t(channels) * sizeof(int16_t);
  }

  // Audio thread (also any reader). Copies up to count frames from frame on into
  // `into` (interleaved) and returns how many, contiguous from frame, were there:
  // 0 when frame is not decoded yet or no longer held.
  int Read(int64_t frame, int count, int16_t* into) const noexcept {
    if (count <= 0 || frame < 0) return 0;
    if (frame < headFrames) {
      const int64_t ready = headDecoded.load(std::memory_order_acquire);
      const int n = int(std::clamp<int64_t>(std::min<int64_t>(count, ready - frame), 0, count));
      std::memcpy(into, head.get() + frame * channels, size_t(n) * size_t(channels) * 2);
      return n;
    }
    const uint64_t version = ringVersion.load(std::memory_order_acquire);
    if (version & 1) return 0;
    const int64_t end = ringEnd.load(std::memory_order_acquire);
    if (frame < ringStart.load(std::memory_order_acquire) || frame >= end) return 0;
    const int n = int(std::min<int64_t>(count, end - frame));
    int64_t slot = (frame - headFrames) % ringFrames;
    int16_t* const cells = ring.get();
    for (int i = 0; i < n; ++i) {
      int16_t* from = cells + slot * channels;
      for (int c = 0; c < channels; ++c) {
        into[i * channels + c] = std::atomic_ref<int16_t>(from[c]).load(std::memory_order_relaxed);
      }
      if (++slot == ringFrames) slot = 0;
    }
    // Whatever the decoder overwrote meanwhile shows in these two.
    std::atomic_thread_fence(std::memory_order_acquire);
    if (ringVersion.load(std::memory_order_relaxed) != version ||
        ringStart.load(std::memory_order_relaxed) > frame) {
      return 0;
    }
    return n;
  }
};
