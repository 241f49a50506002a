#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// A clip as the mixer plays it: 8-bit unsigned samples (128 is silence),
// interleaved when stereo, read in place from bytes that outlive the playing.
struct TClipView {
  const uint8_t* samples = nullptr;
  int64_t frames = 0;
  int channels = 0;  // 1 or 2
  int rate = 0;      // 11025, 32000 or 44100
};

// The outcome of reading a clip file: the clip, or what is wrong and at which
// byte offset of the file the reader found it.
struct TClipWaveParse {
  bool ok = false;
  TClipView clip;
  std::string error;
  size_t offset = 0;
};

// Reads a canonical RIFF WAVE file: a 44-byte header ("RIFF", the size less 8,
// "WAVE", a 16-byte "fmt " chunk, a "data" chunk holding the rest of the file),
// uncompressed 8-bit PCM, mono or stereo, at 11025, 32000 or 44100 Hz, with at
// least one frame. Anything else is refused. The clip points into bytes.
// Any thread; pure.
TClipWaveParse ParseClipWave(const uint8_t* bytes, size_t size);
