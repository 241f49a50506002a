/*
 * Checks ParseClipWave against waves built byte by byte, and checks ClipBank's name lookup,
 * caching and fallback. The parser gets good headers in each accepted format, and good headers
 * with one field spoiled, for which it must report the byte offset of that field. ClipBank is
 * tried on a fake source that counts its fetches, and on the installed library for each clip's
 * rate and channel count.
 */
#include <gtest/gtest.h>

#include <set>

#include "engine/audio/ClipBank.h"
#include "engine/audio/ClipLibrary.h"
#include "engine/audio/ClipWave.h"
#include "tests/engine/AudioTestSupport.h"

namespace {

using audiotest::ClipMap;
using audiotest::MakeWave;

TClipWaveParse Parse(const QByteArray& bytes) {
  // Passes the array's bytes in place, so the parse's sample pointer stays valid only while that
  // array lives.
  return ParseClipWave(reinterpret_cast<const uint8_t*>(bytes.constData()), size_t(bytes.size()));
}

TEST(ClipWave, ReadsEveryFormatOfTheBank) {
  struct Row {
    int channels, rate;
  };
  for (Row row : {Row{1, 11025}, Row{1, 32000}, Row{1, 44100}, Row{2, 11025}, Row{2, 44100}}) {
    const QByteArray wave = MakeWave(row.channels, row.rate, std::vector<uint8_t>(12, 200));
    const TClipWaveParse parse = Parse(wave);
    ASSERT_TRUE(parse.ok) << parse.error;
    EXPECT_EQ(parse.clip.channels, row.channels);
    EXPECT_EQ(parse.clip.rate, row.rate);
    // Twelve one-byte samples make 12 mono frames or 6 stereo frames.
    EXPECT_EQ(parse.clip.frames, 12 / row.channels);
    // The samples are read in place, right after the header.
    EXPECT_EQ(parse.clip.samples, reinterpret_cast<const uint8_t*>(wave.constData()) + 44);
  }
}

TEST(ClipWave, RefusesAnyOtherFileAndSaysWhere) {
  const QByteArray good = MakeWave(2, 44100, std::vector<uint8_t>(8, 128));
  // Copies the good wave and overwrites bytes from offset on; a one-byte patch changes only the
  // low byte of a little-endian field.
  auto patched = [&good](int offset, std::vector<uint8_t> bytes) {
    QByteArray wave = good;
    for (size_t i = 0; i < bytes.size(); ++i) wave[offset + int(i)] = char(bytes[i]);
    return wave;
  };
  struct Row {
    const char* what;
    QByteArray bytes;
    size_t offset;
  };
  // Each expected offset is where the blamed field starts: one extra byte at the end is blamed on
  // the RIFF size at 4, and a stereo wave of 7 bytes on the data size at 40.
  const std::vector<Row> rows = {
      {"empty", QByteArray(), 0},
      {"shorter than the header", good.left(43), 43},
      {"not RIFF", patched(0, {'R', 'I', 'F', 'X'}), 0},
      {"RIFF size wrong", patched(4, {0, 0, 0, 0}), 4},
      {"a byte more than announced", good + QByteArray(1, '\0'), 4},
      {"not WAVE", patched(8, {'A', 'V', 'I', ' '}), 8},
      {"no fmt chunk", patched(12, {'L', 'I', 'S', 'T'}), 12},
      {"fmt chunk of 18 bytes", patched(16, {18}), 16},
      {"float samples", patched(20, {3}), 20},
      {"three channels", patched(22, {3}), 22},
      {"22050 Hz", patched(24, {0x22, 0x56}), 24},
      {"byte rate wrong", patched(28, {0, 0, 0, 0}), 28},
      {"block align wrong", patched(32, {1}), 32},
      {"16 bits", patched(34, {16}), 34},
      {"no data chunk", patched(36, {'f', 'a', 'c', 't'}), 36},
      {"data size wrong", patched(40, {9}), 40},
      {"a frame cut in half", MakeWave(2, 44100, std::vector<uint8_t>(7, 128)), 40},
      {"no samples", MakeWave(1, 44100, {}), 40},
  };
  for (const Row& row : rows) {
    const TClipWaveParse parse = Parse(row.bytes);
    EXPECT_FALSE(parse.ok) << row.what;
    EXPECT_FALSE(parse.error.empty()) << row.what;
    EXPECT_EQ(parse.offset, row.offset) << row.what << ": " << parse.error;
  }
}

TEST(ClipBank, NamesSelectTableEntriesAndAnythingElseTheDefault) {
  EXPECT_STREQ(ClipBank::ResourcePath("F01"), ":/clips/F01.wav");
  EXPECT_STREQ(ClipBank::ResourcePath("F10"), ":/clips/F10.wav");
  EXPECT_STREQ(ClipBank::ResourcePath("F47"), ":/clips/F47.wav");
  EXPECT_STREQ(ClipBank::ResourcePath("F54"), ":/clips/F54.wav");
  // Only F followed by exactly two digits from 01 to 54 selects an entry; case, spaces, path parts
  // and extensions all fall to the default.
  for (const char* name : {"F00", "F55", "F99", "F-5", "F1", "F001", "f01", " F01", "F01 ", "",
                           "G01", "F0x", "../F01", "F01.wav", ":/clips/F01.wav"}) {
    EXPECT_STREQ(ClipBank::ResourcePath(name), ClipBank::kDefaultPath) << '"' << name << '"';
  }
  // A name with a trailing NUL byte also falls to the default.
  EXPECT_STREQ(ClipBank::ResourcePath(std::string("F01\0", 4)), ClipBank::kDefaultPath);
}

TEST(ClipBank, FetchesAnEntryOnceAndKeepsItsBytes) {
  ClipMap map;
  map.files[":/clips/F07.wav"] = audiotest::ConstantWave(1, 44100, 100, 200);
  map.files[ClipBank::kDefaultPath] = audiotest::ConstantWave(2, 11025, 10, 60);
  map.files[":/clips/F08.wav"] = QByteArray("RIFF, but not really a wave file at all......");
  ClipBank bank(map.Source());

  const auto first = bank.Find("F07");
  ASSERT_TRUE(first.has_value());
  const auto again = bank.Find("F07");
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(first->samples, again->samples);
  EXPECT_EQ(first->frames, 100);
  // The source was asked only once, so the second Find came from the bank itself.
  EXPECT_EQ(*map.fetches, 1);

  const auto unknown = bank.Find("F99");
  ASSERT_TRUE(unknown.has_value());
  // F99 has no entry, so Find returns the default wave, a 11025 Hz stereo clip.
  EXPECT_EQ(unknown->rate, 11025);
  EXPECT_EQ(unknown->channels, 2);

  EXPECT_FALSE(bank.Find("F09").has_value());  // missing
  EXPECT_EQ(bank.Problem("F09"), "No clip at :/clips/F09.wav");
  EXPECT_FALSE(bank.Find("F08").has_value());  // invalid
  // Problem gives the path for a missing entry, the parser's error with its byte for a bad one,
  // and nothing for a clip that loaded.
  EXPECT_EQ(bank.Problem("F08"), ":/clips/F08.wav: The RIFF size does not match the file (byte 4)");
  EXPECT_EQ(bank.Problem("F07"), "");
}

// The clips of the clip library, in the formats of the table.
TEST(ClipBank, InstalledClipsHaveTheirFormats) {
  ASSERT_EQ(InstalledClipLibrary().error, "");
  const std::set<int> mono44100 = {7, 8, 9, 10, 11, 19, 20, 21, 22, 24, 25};
  ClipBank bank;
  for (int number = 1; number <= ClipBank::kClipCount; ++number) {
    const std::string name = std::string("F") + char('0' + number / 10) + char('0' + number % 10);
    const auto clip = bank.Find(name);
    ASSERT_TRUE(clip.has_value()) << bank.Problem(name);
    // F01 is 32000 Hz and F02 is 11025 Hz, both mono; the rest are 44100 Hz, mono if listed in
    // mono44100 and otherwise stereo.
    const int rate = number == 1 ? 32000 : number == 2 ? 11025 : 44100;
    const int channels = number <= 2 || mono44100.count(number) ? 1 : 2;
    EXPECT_EQ(clip->rate, rate) << name;
    EXPECT_EQ(clip->channels, channels) << name;
  }
  EXPECT_TRUE(bank.Find("F00").has_value()) << bank.Problem("F00");
  // The longest clip is F47 at about 26 s.
  const auto f47 = bank.Find("F47");
  ASSERT_TRUE(f47.has_value());
  // Frames divided by rate give seconds, so F47 must last 26.06 s within 0.1 s.
  EXPECT_NEAR(double(f47->frames) / f47->rate, 26.06, 0.1);
}

}  // namespace
