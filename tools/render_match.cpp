// render_match: compares what a playback run sent to SDL's disk driver (float
// stereo) with what parpbox-tool rendered (16-bit stereo WAV), sample for sample
// once both are aligned at the track's first sounding frame, up to a track
// position; and, given FROM_MS, also from that many milliseconds of output after
// the track's first frame to the render's end (the tail after the end marker,
// once the track's fade is over, which starts wherever the live timer came).
//
//   render_match LIVE.raw RENDER.wav RATE UNTIL_MS [FROM_MS]
//
// Prints the number of frames compared, or the first frame that differs.

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

#include "tools/parpbox-tool/Wav.h"

namespace {

std::vector<char> ReadAll(const char* path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// The first frame with a sample that is not silent, or -1.
int64_t FirstSounding(const std::vector<int16_t>& samples) {
  for (size_t i = 0; i < samples.size(); ++i)
    if (samples[i] != 0) return int64_t(i / 2);
  return -1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5 && argc != 6) {
    std::fprintf(stderr, "usage: %s LIVE.raw RENDER.wav RATE UNTIL_MS [FROM_MS]\n", argv[0]);
    return 2;
  }
  const std::vector<char> liveBytes = ReadAll(argv[1]);
  const std::vector<char> wavBytes = ReadAll(argv[2]);
  const int64_t rate = std::atoll(argv[3]);
  const int64_t untilMs = std::atoll(argv[4]);
  if (wavBytes.size() < 44 || std::memcmp(wavBytes.data(), "RIFF", 4) != 0) {
    std::fprintf(stderr, "render_match: %s is not a WAV file\n", argv[2]);
    return 2;
  }
  // The live output rounded to 16 bits exactly as the render is written.
  std::vector<int16_t> live(liveBytes.size() / sizeof(float));
  for (size_t i = 0; i < live.size(); ++i) {
    float v;
    std::memcpy(&v, liveBytes.data() + i * sizeof(float), sizeof v);
    live[i] = TWavWriter::ToSample(v);
  }
  std::vector<int16_t> render((wavBytes.size() - 44) / 2);
  for (size_t i = 0; i < render.size(); ++i) {
    const auto lo = uint8_t(wavBytes[44 + 2 * i]), hi = uint8_t(wavBytes[45 + 2 * i]);
    render[i] = int16_t(uint16_t(lo | hi << 8));
  }
  const int64_t liveStart = FirstSounding(live), renderStart = FirstSounding(render);
  if (liveStart < 0 || renderStart < 0) {
    std::fprintf(stderr, "render_match: no sound in %s\n", liveStart < 0 ? argv[1] : argv[2]);
    return 1;
  }
  // Up to the frame of UNTIL_MS on the track, counted from the track's first frame
  // (the render starts the track at its frame 0).
  const int64_t until = (untilMs * rate + 999) / 1000 - renderStart;
  const int64_t liveFrames = int64_t(live.size() / 2) - liveStart;
  const int64_t renderFrames = int64_t(render.size() / 2) - renderStart;
  if (liveFrames < until || renderFrames < until) {
    std::fprintf(stderr, "render_match: too short: live %lld, render %lld, wanted %lld frames\n",
                 (long long)liveFrames, (long long)renderFrames, (long long)until);
    return 1;
  }
  const auto differs = [&](int64_t from, int64_t to) {
    for (int64_t f = from; f < to; ++f) {
      for (int c = 0; c < 2; ++c) {
        const int16_t a = live[size_t(2 * (liveStart + f) + c)];
        const int16_t b = render[size_t(2 * (renderStart + f) + c)];
        if (a != b) {
          std::printf("differ at track frame %lld channel %d: live %d, render %d\n",
                      (long long)(renderStart + f), c, a, b);
          return true;
        }
      }
    }
    return false;
  };
  if (differs(0, until)) return 1;
  std::printf("equal: %lld frames from the track's frame %lld\n", (long long)until,
              (long long)renderStart);
  if (argc == 6) {
    const int64_t from = (std::atoll(argv[5]) * rate + 999) / 1000 - renderStart;
    const int64_t to = std::min(renderFrames, liveFrames);
    if (from < until || to <= from) {
      std::fprintf(stderr, "render_match: no tail from frame %lld\n", (long long)from);
      return 1;
    }
    if (differs(from, to)) return 1;
    std::printf("equal: the tail's %lld frames from frame %lld\n", (long long)(to - from),
                (long long)(renderStart + from));
  }
  return 0;
}
