/*
 * Checks a canonical 44-byte WAVE header field by field at fixed offsets and, once every field
 * agrees with the file's size, returns a view that points into the caller's bytes just past the
 * header. Each refusal carries a message and the offset of the field that failed.
 */
#include "engine/audio/ClipWave.h"

#include <cstring>

namespace {

// Little-endian whatever the host: bytes 44 AC 00 00 give 0xAC44, which is 44100.
uint32_t Le32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
uint16_t Le16(const uint8_t* p) {
  return uint16_t(p[0] | p[1] << 8);
}

// ok stays false and the clip stays empty, so callers test ok before using the clip.
TClipWaveParse Refuse(std::string error, size_t offset) {
  TClipWaveParse result;
  result.error = std::move(error);
  result.offset = offset;
  return result;
}

}  // namespace

TClipWaveParse ParseClipWave(const uint8_t* bytes, size_t size) {
  constexpr size_t kHeader = 44;
  // A short input is reported at its own end, the first byte that is missing.
  if (bytes == nullptr || size < kHeader)
    return Refuse("The clip is shorter than its header", size);
  if (std::memcmp(bytes, "RIFF", 4) != 0) return Refuse("The clip is not a RIFF file", 0);
  // The RIFF size counts everything after its own 8 bytes: a 1044-byte file must say 1036.
  if (Le32(bytes + 4) != size - 8) return Refuse("The RIFF size does not match the file", 4);
  if (std::memcmp(bytes + 8, "WAVE", 4) != 0) return Refuse("The clip is not a WAVE file", 8);
  if (std::memcmp(bytes + 12, "fmt ", 4) != 0) return Refuse("The format chunk is missing", 12);
  if (Le32(bytes + 16) != 16) return Refuse("The format chunk is not 16 bytes long", 16);
  if (Le16(bytes + 20) != 1) return Refuse("The clip is not uncompressed PCM", 20);
  const unsigned channels = Le16(bytes + 22);
  if (channels != 1 && channels != 2) return Refuse("The clip is neither mono nor stereo", 22);
  const uint32_t rate = Le32(bytes + 24);
  if (rate != 11025 && rate != 32000 && rate != 44100) {
    return Refuse("The clip's sample rate is not 11025, 32000 or 44100 Hz", 24);
  }
  // At 8 bits a frame is one byte per channel, so stereo at 44100 Hz needs 88200.
  if (Le32(bytes + 28) != rate * channels) return Refuse("The byte rate does not match", 28);
  if (Le16(bytes + 32) != channels) return Refuse("The block alignment does not match", 32);
  if (Le16(bytes + 34) != 8) return Refuse("The clip is not 8 bits per sample", 34);
  if (std::memcmp(bytes + 36, "data", 4) != 0) return Refuse("The data chunk is missing", 36);
  const uint32_t dataSize = Le32(bytes + 40);
  if (dataSize != size - kHeader) return Refuse("The data size does not match the file", 40);
  if (dataSize % channels != 0) return Refuse("The data ends inside a frame", 40);
  if (dataSize == 0) return Refuse("The clip holds no samples", 40);

  TClipWaveParse result;
  result.ok = true;
  result.clip.samples = bytes + kHeader;
  // For example, 1000 data bytes in stereo give 500 frames.
  result.clip.frames = dataSize / channels;
  result.clip.channels = int(channels);
  result.clip.rate = int(rate);
  return result;
}
