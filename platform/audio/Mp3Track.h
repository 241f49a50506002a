#pragma once

#include <sys/types.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "platform/audio/TrackBuffer.h"

struct mpg123_handle_struct;
struct SRC_STATE_tag;

// Our own failure texts where the decoder library has none.
inline constexpr const char* kNotAnMp3Track = "The file is not an MP3 track";

class Mp3TrackDecoder;

// A track that passed the checks: its buffer (the first frames already decoded)
// and the decoder that fills in the rest. On failure only errorText is set.
struct TPreparedTrack {
  std::unique_ptr<TTrackBuffer> buffer;
  std::unique_ptr<Mp3TrackDecoder> decoder;  // null when the whole track is decoded
  std::string errorText;
};

// Reads a whole file into bytes. Refuses what is not a regular file, without
// blocking on it. Any thread.
bool ReadTrackFile(const std::string& path, std::vector<unsigned char>& bytes,
                   std::string& errorText);

// Checks that bytes hold an MP3 track (its format, then a full scan of its frames
// for the exact length), allocates the buffer for the whole track at outputRate
// and decodes its first frames. Does not decode the rest. Any thread.
TPreparedTrack PrepareMp3Track(std::vector<unsigned char> bytes, int outputRate);

// Decodes the rest of a prepared track into its buffer, converting to the output
// rate (libsamplerate) when the file's rate differs.
class Mp3TrackDecoder {
 public:
  ~Mp3TrackDecoder();
  Mp3TrackDecoder(const Mp3TrackDecoder&) = delete;
  Mp3TrackDecoder& operator=(const Mp3TrackDecoder&) = delete;

  // Decoder thread. Decodes until the buffer is full, publishing each step through
  // buffer.decoded; returns early once cancel is set. Where the stream ends early
  // or turns bad, the rest of the buffer is silence, so the track always ends at
  // its announced length.
  void DecodeRest(const std::atomic<bool>& cancel);

 private:
  friend TPreparedTrack PrepareMp3Track(std::vector<unsigned char>, int);
  explicit Mp3TrackDecoder(TTrackBuffer& buffer) : buffer_(buffer) {}
  // Decodes one step; false when the buffer is complete. Sets failure_ when the
  // stream failed (the buffer is then completed with silence).
  bool Step();
  void FillSilenceToEnd();
  int64_t Write(const float* frames, int64_t count);

  // The file's bytes, read by the decoder library through our own reader.
  struct Stream {
    std::vector<unsigned char> bytes;
    size_t offset = 0;
  };

  TTrackBuffer& buffer_;
  Stream stream_;
  mpg123_handle_struct* mh_ = nullptr;
  SRC_STATE_tag* src_ = nullptr;
  double ratio_ = 1.0;
  bool streamDone_ = false;
  std::string failure_;
  std::vector<int16_t> pcm_;  // one step of decoded frames (resampling only)
  std::vector<float> in_;     // the same as float
  std::vector<float> out_;    // resampled frames
  int64_t inFrames_ = 0, inOffset_ = 0;
  int idleSteps_ = 0;
  bool Progressed(int64_t before);
  static constexpr int kMaxIdleSteps = 1000;

  static ssize_t ReadStream(void* stream, void* into, size_t count);
  static off_t SeekStream(void* stream, off_t offset, int whence);
  static constexpr int64_t kStepFrames = 16384;
};
