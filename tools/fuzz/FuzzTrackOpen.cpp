// libFuzzer target: opening a backing track from arbitrary bytes. Whatever the
// bytes, the open either fails with a text or gives a track that streams to
// exactly the length its scan found, frame for frame the same as the whole track
// decoded in one go, and whose clock ends exactly at its length.
// How to build and run it: tools/fuzz/CMakeLists.txt.
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "platform/audio/Mp3Track.h"

namespace {

// Aborts (which libFuzzer reports with the input) naming the check that failed.
#define Check(condition)                                                           \
  do {                                                                             \
    if (!(condition)) {                                                            \
      std::fprintf(stderr, "check failed at line %d: %s\n", __LINE__, #condition); \
      std::abort();                                                                \
    }                                                                              \
  } while (false)

void OpenAt(const uint8_t* data, size_t size, int outputRate) {
  const int fd = memfd_create("track", MFD_CLOEXEC);
  Check(fd >= 0);
  Check(write(fd, data, size) == ssize_t(size));
  const std::string path = "/proc/self/fd/" + std::to_string(fd);
  const TWholeTrack whole = DecodeWholeMp3Track(path, outputRate);
  TPreparedTrack track = OpenMp3Track(dup(fd), outputRate);
  close(fd);
  if (!track.buffer) {
    Check(!track.errorText.empty());
    return;
  }
  TTrackBuffer& buffer = *track.buffer;
  Check(track.errorText.empty());
  Check(buffer.channels == 1 || buffer.channels == 2);
  std::atomic<bool> cancel{false};
  track.decoder->Scan(cancel);
  std::thread decoder([&] { track.decoder->Run(cancel); });
  // Read it all as the mixer would, telling the decoder where it stands.
  std::vector<int16_t> scratch(256 * 2);
  std::vector<int16_t> streamed;
  int64_t frame = 0;
  while (frame < buffer.frames.load()) {
    buffer.readLow.store(frame);
    buffer.reading.store(frame);
    const int got = buffer.Read(frame, 256, scratch.data());
    streamed.insert(streamed.end(), scratch.begin(), scratch.begin() + got * buffer.channels);
    frame += got;
    if (got == 0) std::this_thread::yield();
  }
  cancel = true;
  decoder.join();
  Check(buffer.LengthKnown());
  Check(buffer.frames > 0 && buffer.trackFrames > 0);
  Check(whole.errorText.empty() && whole.trackFrames == buffer.trackFrames);
  Check(streamed == whole.samples);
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
