/*
 * Converts events to and from their 8-byte records and moves them one at a time through the record
 * file.
 */
#include "perf/PerfFile.h"

std::array<uint8_t, 8> TPerfEvent::ToBytes() const {
  const auto p = static_cast<uint32_t>(Position);
  return {static_cast<uint8_t>(p),
          static_cast<uint8_t>(p >> 8),
          static_cast<uint8_t>(p >> 16),
          static_cast<uint8_t>(p >> 24),
          Code,
          0,
          0,
          0};
}

TPerfEvent TPerfEvent::FromBytes(const std::array<uint8_t, 8>& b) {
  // Rebuilt unsigned, then cast back, so a position of -1 stored as FF FF FF FF reads as -1.
  const uint32_t p =
      uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
  return {static_cast<int32_t>(p), b[4]};
}

void TPerfFile::Write(const TPerfEvent& event) {
  const auto bytes = event.ToBytes();
  file_.Write(bytes.data());
}

TPerfEvent TPerfFile::Read() {
  std::array<uint8_t, 8> bytes;
  file_.Read(bytes.data());
  return TPerfEvent::FromBytes(bytes);
}
