#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/audio/TrackBuffer.h"

struct mpg123_handle_struct;
struct SRC_STATE_tag;

// Our own failure texts where the decoder library has none.
inline constexpr const char* kNotAnMp3Track = "The file is not an MP3 track";

class Mp3TrackDecoder;

// A track that passed the checks: its buffer (the first second already decoded)
// and the decoder that keeps it filled. On failure only errorText is set.
struct TPreparedTrack {
  std::unique_ptr<TTrackBuffer> buffer;
  std::unique_ptr<Mp3TrackDecoder> decoder;
  std::string errorText;
};

// Seconds of the track that stay decoded for good, and of the ring after them.
inline constexpr int kTrackHeadSeconds = 10;
inline constexpr int kTrackRingSeconds = 12;

// The frames of the head and the ring at the output rate; 0: the seconds above.
// (The fuzz target takes small ones, so that short inputs pass through both.)
struct TTrackLayout {
  int64_t headFrames = 0;
  int64_t ringFrames = 0;
};

// Opens the file for reading (refusing what is not a regular file, without
// blocking on it), checks that it holds an MP3 track, allocates the head and the
// ring at outputRate (the decoder thread touches them) and decodes the first second. The file stays
// open for the decoder, which reads it through the decoder library's reader; its
// bytes are never held whole. Any thread.
TPreparedTrack OpenMp3Track(const std::string& path, int outputRate);
// The same on a descriptor opened for reading, which the track takes over.
TPreparedTrack OpenMp3Track(int fd, int outputRate, TTrackLayout layout = {});

// The whole track decoded in one go into one buffer, through the same steps as the
// streaming decoder (the reference that tests and the fuzz target compare with).
struct TWholeTrack {
  std::vector<int16_t> samples;  // interleaved, `channels` per frame
  int channels = 0;
  int trackRate = 0;
  int64_t trackFrames = 0;
  std::string errorText;  // set on failure
};
// maxFrames >= 0: stops after that many output frames; trackFrames is then -1
// unless the track ended within them.
TWholeTrack DecodeWholeMp3Track(const std::string& path, int outputRate, int64_t maxFrames = -1);

class TMp3Stream;

// Keeps a prepared track's head and ring filled, following where the mixer plays.
class Mp3TrackDecoder {
 public:
  ~Mp3TrackDecoder();
  Mp3TrackDecoder(const Mp3TrackDecoder&) = delete;
  Mp3TrackDecoder& operator=(const Mp3TrackDecoder&) = delete;

  // Decoder thread, until cancel is set. Decodes the head, then keeps the ring
  // filled ahead of the mixer; when the mixer is to play from a frame the ring does
  // not hold (after a rewind, or after it ran ahead of the decoder), starts the
  // ring afresh from there. Publishes the exact length when it reaches the end.
  // Once cancel is set, every read of the file fails at once, so that the decoder
  // ends within a read even in the middle of a search through junk; the owner
  // wakes the buffer (TTrackBuffer::Wake) so that it ends in a nap too.
  void Run(const std::atomic<bool>& cancel);

  // Any thread (one at a time): finds the exact length by reading every frame's
  // header (no decoding), counting damaged stretches as the decoder does, and
  // publishes it. Returns early once cancel is set, within a read of the file.
  void Scan(const std::atomic<bool>& cancel);

  // Any thread: the decoder has nothing to do until the mixer moves on.
  bool Idle() const { return idle_.load(std::memory_order_acquire); }
  // Any thread: how often the decoder started again from the first frame.
  int64_t Restarts() const { return restarts_.load(std::memory_order_relaxed); }
  // Any thread: output frames decoded since the track was opened.
  int64_t FramesDecoded() const { return decodedTotal_.load(std::memory_order_relaxed); }

 private:
  friend TPreparedTrack OpenMp3Track(int, int, TTrackLayout);
  Mp3TrackDecoder(TTrackBuffer& buffer, int fd);
  // Writes count output frames that stand at buffer frame `at`.
  void Store(int64_t at, const int16_t* frames, int64_t count);
  void StoreHead(int64_t at, const int16_t* frames, int64_t count);
  void StoreRing(int64_t at, const int16_t* frames, int64_t count);
  void StartRingAt(int64_t frame);
  // Writes every page of the buffer that is not decoded yet, so that no page is
  // first touched by the audio thread (the open only allocates them: at start-up,
  // 4 MB of fresh pages would take the processors from the first paint).
  void TouchAhead();
  void PublishEnd(int64_t frames, int64_t trackFrames);

  TTrackBuffer& buffer_;
  int fd_;
  std::unique_ptr<TMp3Stream> stream_;
  int64_t at_ = 0;            // buffer frame of the next frame the stream gives
  int64_t discardUntil_ = 0;  // frames below this are decoded and dropped
  std::vector<int16_t> chunk_;
  std::atomic<bool> idle_{false};
  std::atomic<bool> lengthPublished_{false};
  std::atomic<int64_t> restarts_{0};
  std::atomic<int64_t> decodedTotal_{0};
};
