#include "tools/parpbox-tool/Wav.h"

#include <cerrno>
#include <cmath>
#include <cstring>

namespace {

void Put16(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
}

void Put32(uint8_t* p, uint32_t v) {
  Put16(p, v);
  Put16(p + 2, v >> 16);
}

constexpr int kHeaderBytes = 44;

}  // namespace

TWavWriter::~TWavWriter() {
  if (file_) std::fclose(file_);
}

int16_t TWavWriter::ToSample(float value) {
  if (!(value == value)) return 0;  // NaN
  const float clamped = value > 1.0f ? 1.0f : (value < -1.0f ? -1.0f : value);
  return static_cast<int16_t>(std::lround(clamped * 32767.0f));
}

bool TWavWriter::Fail(const char* what) {
  error_ = path_ + ": " + what + ": " + std::strerror(errno);
  if (file_) std::fclose(file_);
  file_ = nullptr;
  return false;
}

bool TWavWriter::Create(const std::string& path, int rate) {
  path_ = path;
  file_ = std::fopen(path.c_str(), "wb");
  if (!file_) return Fail("cannot create");
  uint8_t header[kHeaderBytes] = {};
  std::memcpy(header, "RIFF", 4);
  std::memcpy(header + 8, "WAVEfmt ", 8);
  Put32(header + 16, 16);                      // format chunk size
  Put16(header + 20, 1);                       // PCM
  Put16(header + 22, 2);                       // channels
  Put32(header + 24, uint32_t(rate));          // frames per second
  Put32(header + 28, uint32_t(rate) * 2 * 2);  // bytes per second
  Put16(header + 32, 4);                       // bytes per frame
  Put16(header + 34, 16);                      // bits per sample
  std::memcpy(header + 36, "data", 4);
  if (std::fwrite(header, 1, kHeaderBytes, file_) != kHeaderBytes) return Fail("cannot write");
  return true;
}

bool TWavWriter::Write(const float* frames, int count) {
  if (!file_) return false;
  scratch_.resize(size_t(count) * 2);
  for (size_t i = 0; i < scratch_.size(); ++i) {
    const uint16_t s = static_cast<uint16_t>(ToSample(frames[i]));
    // Little-endian on every host.
    uint8_t* p = reinterpret_cast<uint8_t*>(&scratch_[i]);
    p[0] = uint8_t(s);
    p[1] = uint8_t(s >> 8);
  }
  if (std::fwrite(scratch_.data(), 4, size_t(count), file_) != size_t(count))
    return Fail("cannot write");
  frames_ += count;
  return true;
}

bool TWavWriter::Finish() {
  if (!file_) return false;
  const uint64_t data = uint64_t(frames_) * 4;
  if (data + kHeaderBytes - 8 > 0xffffffffu) {
    errno = EFBIG;
    return Fail("too long for a WAV file");
  }
  uint8_t size[4];
  Put32(size, uint32_t(data + kHeaderBytes - 8));
  if (std::fseek(file_, 4, SEEK_SET) != 0 || std::fwrite(size, 1, 4, file_) != 4)
    return Fail("cannot write");
  Put32(size, uint32_t(data));
  if (std::fseek(file_, 40, SEEK_SET) != 0 || std::fwrite(size, 1, 4, file_) != 4)
    return Fail("cannot write");
  const int closed = std::fclose(file_);
  file_ = nullptr;
  if (closed != 0) return Fail("cannot write");
  return true;
}

bool WriteWholeFile(const std::string& path, const void* bytes, size_t size, std::string& error) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) {
    error = path + ": cannot create: " + std::strerror(errno);
    return false;
  }
  const bool written = std::fwrite(bytes, 1, size, f) == size;
  const bool closed = std::fclose(f) == 0;
  if (!written || !closed) {
    error = path + ": cannot write: " + std::strerror(errno);
    return false;
  }
  return true;
}
