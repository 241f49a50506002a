// Tells whether a recording of the program's output (32-bit float stereo, as SDL's
// disk driver writes it) holds a given clip: finds the first sound after a frame,
// aligns the clip there and prints the normalised correlation.
//
//   audio_match OUTPUT.raw RATE CLIP.wav [FROM_FRAME]
//
// Exits 0 when the correlation is at least 0.98, 1 when it is lower or no sound
// follows, 2 on bad arguments or files.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

std::vector<char> ReadAll(const char* path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

uint32_t U32(const char* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}
uint16_t U16(const char* p) {
  uint16_t v;
  std::memcpy(&v, p, 2);
  return v;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: audio_match OUTPUT.raw RATE CLIP.wav [FROM_FRAME]\n");
    return 2;
  }
  const std::vector<char> raw = ReadAll(argv[1]);
  const int rate = std::atoi(argv[2]);
  const std::vector<char> wav = ReadAll(argv[3]);
  const long from = argc > 4 ? std::atol(argv[4]) : 0;
  if (wav.size() < 44 || std::memcmp(wav.data(), "RIFF", 4) != 0 || U16(&wav[34]) != 8) {
    std::fprintf(stderr, "audio_match: %s is not an 8-bit WAVE file\n", argv[3]);
    return 2;
  }
  const int channels = U16(&wav[22]);
  const uint32_t clipRate = U32(&wav[24]);
  if (clipRate != static_cast<uint32_t>(rate)) {
    std::fprintf(stderr, "audio_match: the clip's rate %u differs from %d\n", clipRate, rate);
    return 2;
  }
  std::vector<float> clip;  // the clip's first channel
  for (size_t i = 44; i + channels <= wav.size(); i += channels) {
    clip.push_back((static_cast<uint8_t>(wav[i]) - 128) / 128.0f);
  }
  std::vector<float> out(raw.size() / 8);  // the output's left channel
  for (size_t f = 0; f < out.size(); ++f) std::memcpy(&out[f], &raw[f * 8], 4);

  auto onset = [](const std::vector<float>& s, size_t start) {
    for (size_t i = start; i < s.size(); ++i) {
      if (std::fabs(s[i]) > 0.02f) return static_cast<long>(i);
    }
    return -1L;
  };
  const long outOnset = onset(out, static_cast<size_t>(std::max(0L, from)));
  const long clipOnset = onset(clip, 0);
  if (outOnset < 0 || clipOnset < 0) {
    std::printf("no sound after frame %ld\n", from);
    return 1;
  }
  const long window = std::min<long>(static_cast<long>(clip.size()) - clipOnset, rate / 5);
  double best = -1;
  long bestLag = 0;
  for (long lag = -256; lag <= 256; ++lag) {
    const long o = outOnset + lag;
    if (o < 0 || o + window > static_cast<long>(out.size())) continue;
    double xy = 0, xx = 0, yy = 0;
    for (long i = 0; i < window; ++i) {
      const double x = clip[clipOnset + i], y = out[o + i];
      xy += x * y;
      xx += x * x;
      yy += y * y;
    }
    const double r = (xx > 0 && yy > 0) ? xy / std::sqrt(xx * yy) : 0;
    if (r > best) {
      best = r;
      bestLag = lag;
    }
  }
  std::printf("onset frame %ld, correlation %.4f\n", outOnset + bestLag - clipOnset, best);
  return best >= 0.98 ? 0 : 1;
}
