/*
 * Checks the clip bank block format and the shared library that carries it. Encode and Parse must
 * agree on every file, keep each file's data 16-byte aligned from the block's start, and refuse a
 * damaged block with a message and the byte offset where the fault lies. The library built with
 * the program must hold every clip byte for byte, and a program of the build must find it through
 * its run path and hand out clips as pointers into its memory. A missing or damaged library must
 * give no clips and an error that names the file, says why and asks for a reinstall.
 */
#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "engine/audio/ClipBank.h"
#include "engine/audio/ClipBankFile.h"
#include "engine/audio/ClipLibrary.h"

namespace {

namespace fs = std::filesystem;
using clip_bank_file::Encode;
using clip_bank_file::Parse;

// The library as the build leaves it in its build folder.
const std::string kBuiltLibrary = std::string(PARPBOX_BUILD_DIR) + "/" + ClipLibraryFileName();

// Gives an empty string for a file that cannot be read.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// Truncates, so a shorter file fully replaces a longer one.
void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// Four bytes, least significant first: Le32(5000), that is 0x1388, gives 0x88 0x13 0 0.
std::string Le32(uint32_t v) {
  return {char(v & 0xFF), char(v >> 8 & 0xFF), char(v >> 16 & 0xFF), char(v >> 24)};
}

// The entries point into the string's bytes, so the string must outlive them.
clip_bank_file::TParse ParseBlock(const std::string& block) {
  return Parse(reinterpret_cast<const uint8_t*>(block.data()), block.size());
}

TEST(ClipBankFile, EncodeAndParseKeepEveryFileInPlace) {
  const std::string block =
      Encode({{":/clips/a.wav", "abc"}, {":/clips/long-name.wav", std::string(40, 'x')}});
  const auto parse = ParseBlock(block);
  ASSERT_TRUE(parse.ok) << parse.error;
  ASSERT_EQ(parse.entries.size(), 2u);
  EXPECT_EQ(parse.entries[0].path, ":/clips/a.wav");
  EXPECT_EQ(parse.entries[1].path, ":/clips/long-name.wav");
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(parse.entries[0].data), 3), "abc");
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(parse.entries[1].data), 40),
            std::string(40, 'x'));
  // Each file's data starts on a multiple of 16 bytes from the start of the block.
  for (const auto& entry : parse.entries) {
    const size_t at = size_t(entry.data - reinterpret_cast<const uint8_t*>(block.data()));
    EXPECT_EQ(at % 16, 0u) << entry.path;
  }
  // A path needs room for its closing zero.
  EXPECT_EQ(Encode({{std::string(23, 'p'), "a"}}).empty(), false);
  EXPECT_EQ(Encode({{std::string(24, 'p'), "a"}}), "");
  EXPECT_EQ(Encode({{"", "a"}}), "");
}

TEST(ClipBankFile, RefusesWhatIsNoClipBankAndSaysWhere) {
  // One clip of four bytes: header, one 32-byte entry, the file at byte 48.
  const std::string good = Encode({{":/clips/a.wav", "abcd"}});
  ASSERT_EQ(good.size(), 52u);
  // A copy of the good block with bytes overwritten from `at` on.
  const auto with = [&](size_t at, const std::string& bytes) {
    std::string block = good;
    block.replace(at, bytes.size(), bytes);
    return block;
  };
  struct Row {
    const char* name;
    std::string block;
    std::string error;
    size_t offset;
  };
  // Header: magic at 0, count at 8, zero at 12; the entry's path at 16, its offset at 40, its size
  // at 44. Size faults are told at 40, the entry's offset, and a clip of size zero counts as
  // outside.
  const std::vector<Row> rows = {
      {"nothing", "", "The clip bank is cut short", 0},
      {"a header cut short", good.substr(0, 10), "The clip bank is cut short", 10},
      {"another kind of file", with(0, "PBCLIPS2"), "This is no clip bank", 0},
      {"no clips", with(8, Le32(0)), "The clip bank's count is wrong", 8},
      {"an absurd count", with(8, Le32(5000)), "The clip bank's count is wrong", 8},
      {"a header not zero", with(12, "\x01"), "The clip bank's header is not zero", 12},
      {"the index cut short", good.substr(0, 30), "The clip bank's index is cut short", 30},
      {"an empty path", with(16, std::string(1, '\0')), "A clip's path is no path", 16},
      {"a path without its end", with(16, std::string(24, 'p')), "A clip's path is no path", 16},
      {"a clip inside the index", with(40, Le32(8)), "A clip lies outside the clip bank", 40},
      {"a clip past the end", with(44, Le32(5)), "A clip lies outside the clip bank", 40},
      {"a clip far past the end", with(44, Le32(0xFFFFFFFF)), "A clip lies outside the clip bank",
       40},
      {"an empty clip", with(44, Le32(0)), "A clip lies outside the clip bank", 40},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const auto parse = ParseBlock(row.block);
    EXPECT_FALSE(parse.ok);
    EXPECT_EQ(parse.error, row.error);
    EXPECT_EQ(parse.offset, row.offset);
    // A refused block gives no entries at all, not the ones read before the fault.
    EXPECT_TRUE(parse.entries.empty());
  }
}

TEST(ClipLibrary, TheBuiltLibraryHoldsEveryClipOfTheBankByteForByte) {
  const TClipLibrary library = LoadClipLibrary(kBuiltLibrary);
  ASSERT_EQ(library.error, "");
  EXPECT_EQ(library.path, kBuiltLibrary);
  // The default clip and one per number; n = 7 gives "F07", n = 12 gives "F12".
  ASSERT_EQ(library.clips.size(), size_t(ClipBank::kClipCount + 1));
  std::vector<std::string> paths = {ClipBank::kDefaultPath};
  for (int n = 1; n <= ClipBank::kClipCount; ++n)
    paths.push_back(
        ClipBank::ResourcePath(std::string("F") + char('0' + n / 10) + char('0' + n % 10)));
  for (const std::string& path : paths) {
    SCOPED_TRACE(path);
    const clip_bank_file::TEntry* clip = library.Find(path);
    ASSERT_NE(clip, nullptr);
    const std::string file =
        std::string(PARPBOX_BUILD_DIR) + "/resources/generated/" + path.substr(path.rfind('/') + 1);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(clip->data), clip->size), ReadFile(file));
  }
  EXPECT_EQ(library.Find(":/clips/F55.wav"), nullptr);
  // Lookup is by the full resource path; a bare file name finds nothing.
  EXPECT_EQ(library.Find("F01.wav"), nullptr);
}

TEST(ClipLibrary, AProgramOfTheBuildFindsTheBuildsLibraryThroughItsRunPath) {
  const TClipLibrary& library = InstalledClipLibrary();
  ASSERT_EQ(library.error, "");
  EXPECT_TRUE(fs::equivalent(library.path, kBuiltLibrary)) << library.path;
  const std::vector<std::string> folders = ClipLibraryFolders();
  bool listed = false;
  for (const std::string& folder : folders)
    if (fs::exists(folder) && fs::equivalent(folder, PARPBOX_BUILD_DIR)) listed = true;
  EXPECT_TRUE(listed);
  // The bank's clips are the library's bytes, not a copy of them.
  const QByteArray f01 = ClipBank::Installed()(":/clips/F01.wav");
  // Equal addresses show the bank hands out the library's own bytes.
  EXPECT_EQ(reinterpret_cast<const uint8_t*>(f01.constData()),
            library.Find(":/clips/F01.wav")->data);
}

TEST(ClipLibrary, AMissingOrDamagedLibraryIsSaidAndNothingOfItIsRead) {
  const std::string built = ReadFile(kBuiltLibrary);
  // Over a megabyte, so cuts at 64 bytes, 4096 bytes and half way all fall inside it.
  ASSERT_GT(built.size(), 1000000u);
  // Replaces every match in place with text of the same length, so no offset in the file moves.
  const auto patched = [&](const std::string& from, const std::string& to) {
    std::string bytes = built;
    for (size_t at = bytes.find(from); at != std::string::npos; at = bytes.find(from, at))
      bytes.replace(at, to.size(), to);
    return bytes;
  };
  // The first clip's size in the bank's index, made larger than the bank.
  const size_t bank = built.find("PBCLIPS1");
  ASSERT_NE(bank, std::string::npos);
  std::string runsOver = built;
  // 16 bytes of header and 28 into the first 32-byte entry come to byte 44, the first clip's size.
  runsOver.replace(bank + 16 + 28, 4, Le32(0x7FFFFFFF));
  struct Row {
    const char* name;
    std::optional<std::string> bytes;  // none: no file at all
    std::string why;
  };
  const std::vector<Row> rows = {
      {"missing", std::nullopt, "No such file or directory"},
      {"empty", "", "it is no shared library"},
      {"a text", "libparpbox-clips\n", "it is no shared library"},
      {"its ELF header alone", built.substr(0, 64), "it is cut short at 64 bytes"},
      {"cut to its first page", built.substr(0, 4096),
       "it is cut short at 4096 bytes; its contents need "},
      {"cut among the clips", built.substr(0, built.size() / 2), "it is cut short at "},
      {"a library without the bank", patched("parpbox_clip_bank", "parpbox_clip_bonk"),
       "it holds no clip bank"},
      {"a bank of another kind", patched("PBCLIPS1", "PBCLIPS2"),
       "This is no clip bank (byte 0 of the clip bank)"},
      {"a clip past the bank", runsOver,
       "A clip lies outside the clip bank (byte 40 of the clip bank)"},
  };
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  int n = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // A file name of its own each: the loader keeps a library it has loaded by its file.
    const std::string path = dir.filePath(QString("lib%1.so").arg(n++)).toStdString();
    // The missing row writes nothing, so the path names no file.
    if (row.bytes) WriteFile(path, *row.bytes);
    const TClipLibrary library = LoadClipLibrary(path);
    // Whatever the fault, none of the library's clips is handed out.
    EXPECT_TRUE(library.clips.empty());
    EXPECT_EQ(library.error.rfind("The clips cannot be read from " + path + ": ", 0), 0u)
        << library.error;
    EXPECT_NE(library.error.find(row.why), std::string::npos) << library.error;
    EXPECT_NE(library.error.find("Reinstall PARPBOX."), std::string::npos) << library.error;
  }
}

}  // namespace
