#pragma once

#include <QByteArray>
#include <array>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "engine/audio/ClipWave.h"

// The program's clips by name. The 54 names "F01" to "F54" each select one entry
// of a fixed table, and the entry's own resource path is read; no path is ever
// made from a name. Any other name selects the default sound.
//
// The bytes come from a source (the clip library in the programs, a map of
// synthetic clips in tests). Each entry is fetched the first time it is fired and
// its bytes are then kept, so the mixer may read a clip in place while it sounds:
// from the clip library the bytes are its mapping, and nothing is copied.
// GUI thread only.
class ClipBank {
 public:
  // Returns the bytes of the file at a path in the bank, or an empty array when absent.
  using Source = std::function<QByteArray(const std::string& resourcePath)>;

  static constexpr int kClipCount = 54;
  static constexpr const char* kDefaultPath = ":/clips/default.wav";

  // The clips of the clip library beside the program (engine/audio/ClipLibrary.h),
  // read in place; nothing at all when it is missing or damaged, which
  // InstalledClipLibrary().error then says.
  static Source Installed();

  explicit ClipBank(Source source = Installed());

  // The path in the bank of the entry a name selects: ":/clips/F01.wav" for "F01",
  // kDefaultPath for a name that is not one of the 54.
  static const char* ResourcePath(const std::string& name);

  // The clip a name selects (the default sound for an unknown name), or nothing
  // when that entry is missing or not a valid clip.
  std::optional<TClipView> Find(const std::string& name);

  // Why the entry a name selects could not be used, empty when it can.
  std::string Problem(const std::string& name);

  // Fetches every entry (their bytes are not copied) and returns where each valid
  // clip's samples lie, so that they can be made resident before a first firing.
  struct TSpan {
    const uint8_t* data;
    size_t bytes;
  };
  std::vector<TSpan> Spans();

 private:
  struct Entry {
    bool fetched = false;
    QByteArray bytes;
    TClipView clip;
  };
  static int IndexOf(const std::string& name);  // 0..53, or kClipCount for the default
  Entry* Load(int index, std::string* problem);

  Source source_;
  std::array<Entry, kClipCount + 1> entries_;
};
