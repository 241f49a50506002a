// libFuzzer target: opening a backing track from arbitrary bytes. Whatever the
// bytes, the open either fails with a text or gives a track whose buffer the
// decoder fills completely, and whose clock ends exactly at its length.
// How to build and run it: tools/fuzz/CMakeLists.txt.
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "platform/audio/Mp3Track.h"

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

void OpenAt(const uint8_t* data, size_t size, int outputRate) {
  TPreparedTrack track = PrepareMp3Track(std::vector<unsigned char>(data, data + size), outputRate);
  if (!track.buffer) {
    Check(!track.errorText.empty());
    return;
  }
  TTrackBuffer& buffer = *track.buffer;
  Check(track.errorText.empty());
  Check(buffer.frames > 0 && buffer.trackFrames > 0);
  Check(buffer.channels == 1 || buffer.channels == 2);
  if (track.decoder) {
    std::atomic<bool> cancel{false};
    track.decoder->DecodeRest(cancel);
  }
  Check(buffer.decoded.load() == buffer.frames);
  // Read every sample: a buffer shorter than it claims shows as an overflow.
  int64_t sum = 0;
  for (int64_t i = 0; i < buffer.frames * buffer.channels; ++i) sum += buffer.samples[size_t(i)];
  Check(sum != INT64_MIN);
  Check(buffer.MsAt(buffer.frames) == buffer.LengthMs());
  Check(buffer.MsAt(buffer.frames - 1) <= buffer.LengthMs());
  Check(buffer.BufferFrameOfMs(buffer.LengthMs()) <= buffer.frames);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  OpenAt(data, size, 44100);
  // Another output rate takes the resampling path.
  OpenAt(data, size, 48000);
  return 0;
}
