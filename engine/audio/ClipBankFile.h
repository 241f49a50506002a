#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// The clip bank as one block of bytes: the clips' files one after the other, behind
// an index of their paths. The build packs it (resources/gen/ClipPack.cpp) into the
// clip library, and the programs read their clips from it in place
// (engine/audio/ClipLibrary.h).
//
//   bytes 0-7    "PBCLIPS1"
//   bytes 8-11   the number of clips, 32 bits little-endian
//   bytes 12-15  zero
//   bytes 16-    one entry of 32 bytes a clip: its path in the bank (":/clips/F01.wav",
//                up to 23 bytes, the rest zeros), then where its file begins (counted
//                from byte 0) and how long it is, each 32 bits little-endian
//   then         the files, each beginning on a multiple of 16 bytes
namespace clip_bank_file {

constexpr char kMagic[8] = {'P', 'B', 'C', 'L', 'I', 'P', 'S', '1'};
constexpr size_t kHeaderBytes = 16;
constexpr size_t kEntryBytes = 32;
constexpr size_t kPathBytes = 24;  // the path and at least one zero
constexpr uint32_t kMostClips = 1024;

struct TEntry {
  std::string path;
  const uint8_t* data = nullptr;
  size_t size = 0;
};

// The entries, or what is wrong and at which byte of the block.
struct TParse {
  bool ok = false;
  std::vector<TEntry> entries;
  std::string error;
  size_t offset = 0;
};

inline uint32_t Le32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

inline void PutLe32(std::string& out, size_t at, uint32_t value) {
  for (int i = 0; i < 4; ++i) out[at + size_t(i)] = char(value >> (8 * i) & 0xFF);
}

// The block of these files, each given as its path and its bytes. Paths longer than
// kPathBytes - 1 are refused (an empty block).
inline std::string Encode(const std::vector<std::pair<std::string, std::string>>& files) {
  const size_t index = kHeaderBytes + kEntryBytes * files.size();
  std::string out(index, '\0');
  std::memcpy(out.data(), kMagic, sizeof kMagic);
  PutLe32(out, 8, uint32_t(files.size()));
  for (size_t i = 0; i < files.size(); ++i) {
    const auto& [path, bytes] = files[i];
    if (path.empty() || path.size() >= kPathBytes) return {};
    out.resize((out.size() + 15) / 16 * 16, '\0');
    const size_t entry = kHeaderBytes + kEntryBytes * i;
    std::memcpy(out.data() + entry, path.data(), path.size());
    PutLe32(out, entry + kPathBytes, uint32_t(out.size()));
    PutLe32(out, entry + kPathBytes + 4, uint32_t(bytes.size()));
    out += bytes;
  }
  return out;
}

inline TParse Refuse(std::string error, size_t offset) {
  TParse parse;
  parse.error = std::move(error);
  parse.offset = offset;
  return parse;
}

// Reads the index of a block; the entries point into the block itself.
inline TParse Parse(const uint8_t* block, size_t size) {
  if (block == nullptr || size < kHeaderBytes) return Refuse("The clip bank is cut short", size);
  if (std::memcmp(block, kMagic, sizeof kMagic) != 0) return Refuse("This is no clip bank", 0);
  const uint32_t count = Le32(block + 8);
  if (count == 0 || count > kMostClips) return Refuse("The clip bank's count is wrong", 8);
  if (Le32(block + 12) != 0) return Refuse("The clip bank's header is not zero", 12);
  const size_t index = kHeaderBytes + kEntryBytes * count;
  if (index > size) return Refuse("The clip bank's index is cut short", size);
  TParse parse;
  for (uint32_t i = 0; i < count; ++i) {
    const uint8_t* entry = block + kHeaderBytes + kEntryBytes * i;
    const size_t at = size_t(entry - block);
    const size_t length = strnlen(reinterpret_cast<const char*>(entry), kPathBytes);
    if (length == 0 || length == kPathBytes) return Refuse("A clip's path is no path", at);
    const uint64_t begin = Le32(entry + kPathBytes), bytes = Le32(entry + kPathBytes + 4);
    if (begin < index || bytes == 0 || begin + bytes > size)
      return Refuse("A clip lies outside the clip bank", at + kPathBytes);
    parse.entries.push_back(
        {std::string(reinterpret_cast<const char*>(entry), length), block + begin, size_t(bytes)});
  }
  parse.ok = true;
  return parse;
}

}  // namespace clip_bank_file
