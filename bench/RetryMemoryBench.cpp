// What a try to open one of SDL's outputs costs in memory where it fails (an outage:
// the output is tried once a second): the growth of the heap in use (mallinfo2) over
// TRIES failed tries of DRIVER, per try, after a few to warm up. ALSA fails where there
// is no card; pulseaudio where PULSE_SERVER names no server.
//
//   build/bench/RetryMemoryBench [TRIES] [DRIVER]   (300, alsa)
#include <malloc.h>

#include <cstdio>
#include <cstdlib>

#include "engine/audio/AudioSink.h"

namespace {

void Silence(void*, float* out, int frames, int64_t) {
  for (int i = 0; i < 2 * frames; ++i) out[i] = 0.0f;
}

// One try, as the output's choice makes it; false when the output opened.
const char* gDriver = "alsa";

bool FailedTry() {
  std::unique_ptr<TAudioSink> sink = MakeSdlSink(gDriver);
  const TAudioSink::TGrant grant = sink->Open(44100, 256, &Silence, nullptr);
  if (grant.ok) sink->Close();
  return !grant.ok;
}

size_t HeapInUse() {
  const struct mallinfo2 info = mallinfo2();
  return info.uordblks + info.hblkhd;
}

}  // namespace

int main(int argc, char** argv) {
  const int tries = argc > 1 ? std::atoi(argv[1]) : 300;
  if (argc > 2) gDriver = argv[2];
  for (int i = 0; i < 20; ++i) {
    if (!FailedTry()) {
      std::printf("sdl_%s_retry_heap: not measured: the output opened here\n", gDriver);
      return 0;
    }
  }
  const size_t before = HeapInUse();
  for (int i = 0; i < tries; ++i) FailedTry();
  const size_t after = HeapInUse();
  std::printf("sdl_%s_retry_heap: %.1f bytes per failed try over %d (0)\n", gDriver,
              (double(after) - double(before)) / tries, tries);
  return 0;
}
