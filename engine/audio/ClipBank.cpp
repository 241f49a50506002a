/*
 * Gives the clips their bytes by name: IndexOf turns a name into a slot of the fixed table, or the
 * extra last slot for the default sound, and Load fetches that slot's bytes from the source,
 * parses them with ParseClipWave and keeps them. Find, Problem and Spans all go through Load. A
 * slot is marked fetched only after its clip parses, so a missing or invalid one is fetched and
 * parsed again on every later call.
 */
#include "engine/audio/ClipBank.h"

#include "engine/audio/ClipLibrary.h"

namespace {

// A table row: IndexOf compares the row's name with the name asked for, and Load reads only the
// row's path.
struct TClipEntryName {
  const char* name;
  const char* path;
};

// The clip bank: each name with the path of its file in the bank.
constexpr TClipEntryName kEntries[ClipBank::kClipCount] = {
    {"F01", ":/clips/F01.wav"}, {"F02", ":/clips/F02.wav"}, {"F03", ":/clips/F03.wav"},
    {"F04", ":/clips/F04.wav"}, {"F05", ":/clips/F05.wav"}, {"F06", ":/clips/F06.wav"},
    {"F07", ":/clips/F07.wav"}, {"F08", ":/clips/F08.wav"}, {"F09", ":/clips/F09.wav"},
    {"F10", ":/clips/F10.wav"}, {"F11", ":/clips/F11.wav"}, {"F12", ":/clips/F12.wav"},
    {"F13", ":/clips/F13.wav"}, {"F14", ":/clips/F14.wav"}, {"F15", ":/clips/F15.wav"},
    {"F16", ":/clips/F16.wav"}, {"F17", ":/clips/F17.wav"}, {"F18", ":/clips/F18.wav"},
    {"F19", ":/clips/F19.wav"}, {"F20", ":/clips/F20.wav"}, {"F21", ":/clips/F21.wav"},
    {"F22", ":/clips/F22.wav"}, {"F23", ":/clips/F23.wav"}, {"F24", ":/clips/F24.wav"},
    {"F25", ":/clips/F25.wav"}, {"F26", ":/clips/F26.wav"}, {"F27", ":/clips/F27.wav"},
    {"F28", ":/clips/F28.wav"}, {"F29", ":/clips/F29.wav"}, {"F30", ":/clips/F30.wav"},
    {"F31", ":/clips/F31.wav"}, {"F32", ":/clips/F32.wav"}, {"F33", ":/clips/F33.wav"},
    {"F34", ":/clips/F34.wav"}, {"F35", ":/clips/F35.wav"}, {"F36", ":/clips/F36.wav"},
    {"F37", ":/clips/F37.wav"}, {"F38", ":/clips/F38.wav"}, {"F39", ":/clips/F39.wav"},
    {"F40", ":/clips/F40.wav"}, {"F41", ":/clips/F41.wav"}, {"F42", ":/clips/F42.wav"},
    {"F43", ":/clips/F43.wav"}, {"F44", ":/clips/F44.wav"}, {"F45", ":/clips/F45.wav"},
    {"F46", ":/clips/F46.wav"}, {"F47", ":/clips/F47.wav"}, {"F48", ":/clips/F48.wav"},
    {"F49", ":/clips/F49.wav"}, {"F50", ":/clips/F50.wav"}, {"F51", ":/clips/F51.wav"},
    {"F52", ":/clips/F52.wav"}, {"F53", ":/clips/F53.wav"}, {"F54", ":/clips/F54.wav"},
};

}  // namespace

// A path the library does not hold gives an empty array, which Load reports as no clip at that
// path.
ClipBank::Source ClipBank::Installed() {
  return [](const std::string& resourcePath) -> QByteArray {
    const clip_bank_file::TEntry* clip = InstalledClipLibrary().Find(resourcePath);
    if (clip == nullptr) return {};
    // The clip library stays loaded until the program ends.
    return QByteArray::fromRawData(reinterpret_cast<const char*>(clip->data),
                                   qsizetype(clip->size));
  };
}

ClipBank::ClipBank(Source source) : source_(std::move(source)) {}

// For example "F07" gives 7 and slot 6; "F00" and "F55" fall outside 1 to 54, and "f07" fails the
// first test, so all three select the default.
int ClipBank::IndexOf(const std::string& name) {
  // Only the three characters "F", digit, digit can be a name of the table; the
  // table entry found from them must then spell the name exactly.
  if (name.size() != 3 || name[0] != 'F') return kClipCount;
  if (name[1] < '0' || name[1] > '9' || name[2] < '0' || name[2] > '9') return kClipCount;
  const int number = (name[1] - '0') * 10 + (name[2] - '0');
  if (number < 1 || number > kClipCount) return kClipCount;
  return name == kEntries[number - 1].name ? number - 1 : kClipCount;
}

const char* ClipBank::ResourcePath(const std::string& name) {
  const int index = IndexOf(name);
  return index == kClipCount ? kDefaultPath : kEntries[index].path;
}

// index runs from 0 to kClipCount, the last being the default slot. problem is written only on
// failure, so Problem returns it empty for a usable entry.
ClipBank::Entry* ClipBank::Load(int index, std::string* problem) {
  Entry& entry = entries_[size_t(index)];
  if (entry.fetched) return &entry;
  const char* path = index == kClipCount ? kDefaultPath : kEntries[index].path;
  // A bank made with an empty Source is handled as if every file were absent.
  QByteArray bytes = source_ ? source_(path) : QByteArray();
  if (bytes.isEmpty()) {
    if (problem) *problem = std::string("No clip at ") + path;
    return nullptr;
  }
  const TClipWaveParse parse =
      ParseClipWave(reinterpret_cast<const uint8_t*>(bytes.constData()), size_t(bytes.size()));
  if (!parse.ok) {
    if (problem) {
      *problem =
          std::string(path) + ": " + parse.error + " (byte " + std::to_string(parse.offset) + ")";
    }
    return nullptr;
  }
  // Kept for the rest of the bank's life: the mixer reads these bytes in place.
  entry.bytes = std::move(bytes);
  // The view was parsed from bytes.constData(); the move above hands that data over without
  // copying it, so the parsed bytes stay where they were.
  entry.clip = parse.clip;
  entry.fetched = true;
  return &entry;
}

std::optional<TClipView> ClipBank::Find(const std::string& name) {
  Entry* entry = Load(IndexOf(name), nullptr);
  if (entry == nullptr) return std::nullopt;
  return entry->clip;
}

// Loads as Find does, so asking why also keeps an entry that turns out valid.
std::string ClipBank::Problem(const std::string& name) {
  std::string problem;
  Load(IndexOf(name), &problem);
  return problem;
}

std::vector<ClipBank::TSpan> ClipBank::Spans() {
  std::vector<TSpan> spans;
  // Runs to kClipCount inclusive so the default sound is fetched too; entries that fail are
  // skipped without a reason, and each span is the whole fetched file.
  for (int index = 0; index <= kClipCount; ++index) {
    if (const Entry* entry = Load(index, nullptr)) {
      spans.push_back({reinterpret_cast<const uint8_t*>(entry->bytes.constData()),
                       size_t(entry->bytes.size())});
    }
  }
  return spans;
}
