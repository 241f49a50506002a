// libFuzzer target: opening a backing track from arbitrary bytes. Whatever the
// bytes, the open either fails with a text or gives a track whose scan finds the
// length that decoding it gives, that streams frame for frame as the whole track
// decoded in one go (as far as it is followed), and whose clock ends exactly at its length.
// How to build and run it: tools/fuzz/CMakeLists.txt.
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "engine/audio/Mp3Track.h"

namespace {

// Aborts (which libFuzzer reports with the input) naming the check that failed.
#define Check(condition)                                                           \
  do {                                                                             \
    if (!(condition)) {                                                            \
      std::fprintf(stderr, "check failed at line %d: %s\n", __LINE__, #condition); \
      std::abort();                                                                \
    }                                                                              \
  } while (false)

// How far one open is followed: the output frames compared at most, so that the
// cost of an input is bounded by its size and this, whatever length its damage
// decodes to (hours of silence from junk); and a head and a ring of a few thousand
// frames, so that even a short input is played through both and around the ring
// many times, while little memory is set up. At the track's own rate far enough
// for a stretch of damage and the probation after it; through the resampler,
// whose cost is most of an input's, past the head and once around the ring.
struct TReach {
  int64_t maxFrames;
  TTrackLayout layout;
};
constexpr TReach kOwnRate{49152, {2048, 8192}};
constexpr TReach kResampled{4096, {512, 2048}};

void OpenAt(int fd, int outputRate, const TReach& reach) {
  const int64_t maxFrames = reach.maxFrames;
  const std::string path = "/proc/self/fd/" + std::to_string(fd);
  const TWholeTrack whole = DecodeWholeMp3Track(path, outputRate, maxFrames);
  TPreparedTrack track = OpenMp3Track(dup(fd), outputRate, reach.layout);
  if (!track.buffer) {
    Check(!track.errorText.empty());
    return;
  }
  TTrackBuffer& buffer = *track.buffer;
  Check(track.errorText.empty());
  Check(buffer.channels == 1 || buffer.channels == 2);
  std::atomic<bool> cancel{false};
  track.decoder->Scan(cancel);
  Check(buffer.LengthKnown());
  std::thread decoder([&] { track.decoder->Run(cancel); });
  // Read it as the mixer would, telling the decoder where it stands and waking it
  // (the mixer does so whenever it has used a part of the ring).
  const int64_t frames = std::min(buffer.frames.load(), maxFrames);
  constexpr int kStep = 2048;  // frames read at a time
  std::vector<int16_t> scratch(kStep * 2);
  std::vector<int16_t> streamed;
  int64_t frame = 0;
  while (frame < frames) {
    buffer.readLow.store(frame);
    buffer.reading.store(frame);
    const int got =
        buffer.Read(frame, int(std::min<int64_t>(kStep, frames - frame)), scratch.data());
    streamed.insert(streamed.end(), scratch.begin(), scratch.begin() + got * buffer.channels);
    frame += got;
    buffer.Wake();
    // Not yet decoded: a short sleep, which leaves the processor to the decoder
    // (spinning on yield would hand it to every other process first).
    if (got == 0) std::this_thread::sleep_for(std::chrono::microseconds(20));
  }
  cancel = true;
  buffer.Wake();
  decoder.join();
  Check(buffer.frames > 0 && buffer.trackFrames > 0);
  Check(whole.errorText.empty());
  // The scan's length is the one decoding gives, wherever the decoding ended.
  if (whole.trackFrames >= 0) {
    Check(whole.trackFrames == buffer.trackFrames);
  } else {
    Check(buffer.frames >= maxFrames);
  }
  Check(streamed == whole.samples);
  Check(buffer.MsAt(buffer.frames) == buffer.LengthMs());
  Check(buffer.MsAt(buffer.frames - 1) <= buffer.LengthMs());
  Check(buffer.BufferFrameOfMs(buffer.LengthMs()) <= buffer.frames);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const int fd = memfd_create("track", MFD_CLOEXEC);
  Check(fd >= 0);
  Check(write(fd, data, size) == ssize_t(size));
  // The track's own rate (its header's, when it opens at all), then another one,
  // which takes the resampling path.
  const int rate = DecodeWholeMp3Track("/proc/self/fd/" + std::to_string(fd), 44100, 0).trackRate;
  OpenAt(fd, rate > 0 ? rate : 44100, kOwnRate);
  OpenAt(fd, rate == 48000 ? 44100 : 48000, kResampled);
  close(fd);
  return 0;
}
