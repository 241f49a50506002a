#pragma once

#include <array>
#include <cstdint>

#include "engine/RecordFile.h"

// One event of a recorded performance: the track position in milliseconds and what
// happened there. Stored as 8 bytes, little-endian: the position at offsets 0-3,
// the code at offset 4; offsets 5-7 carry nothing (written as 0, ignored on reading).
struct TPerfEvent {
  int32_t Position = 0;
  uint8_t Code = 0;

  std::array<uint8_t, 8> ToBytes() const;
  static TPerfEvent FromBytes(const std::array<uint8_t, 8>& bytes);
  bool operator==(const TPerfEvent&) const = default;
};

// Codes 1 to 54 are clip numbers; these four are the actions.
constexpr uint8_t CodeStart = 252;
constexpr uint8_t CodePause = 253;
constexpr uint8_t CodeResume = 254;
constexpr uint8_t CodeEnd = 255;

// A performance file: a bare sequence of TPerfEvent records, no header.
class TPerfFile {
 public:
  void Assign(const std::string& path) { file_.Assign(path); }
  void Rewrite() { file_.Rewrite(); }
  void Reset() { file_.Reset(); }
  void Write(const TPerfEvent& event);
  TPerfEvent Read();
  void Close() noexcept { file_.Close(); }
  bool IsOpen() const { return file_.IsOpen(); }
  const std::string& Path() const { return file_.Path(); }

 private:
  TRecordFile file_{8};
};
