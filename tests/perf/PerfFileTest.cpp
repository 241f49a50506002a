/*
 * Tests TPerfFile, a file of fixed-size records. The tests write records and read them back, check
 * the error text each failure carries, check that every Write is in the file before it returns,
 * check that a short write leaves only whole records, and check that Reset opens only regular
 * files. A path is set with Assign, then opened by Rewrite (emptying any existing file) or Reset
 * (reading from the first record). Read and Write then work on that open file. The fixture gives
 * each test a temporary folder and helpers for raw bytes and error texts.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QTemporaryDir>
#include <fstream>
#include <iterator>

#include "engine/Errors.h"
#include "perf/PerfFile.h"
#include "tests/support/FileSizeLimit.h"

namespace {

// QTemporaryDir removes the folder and everything in it when the fixture is destroyed, so paths
// can repeat across tests.
struct PerfFileTest : ::testing::Test {
  QTemporaryDir dir;
  std::string Path(const char* name) { return dir.filePath(name).toStdString(); }

  static void WriteBytes(const std::string& path, const std::string& bytes) {
    // The temporary stream is flushed and closed at the end of the statement, so the bytes are in
    // the file before the next line opens it.
    std::ofstream(path, std::ios::binary) << bytes;
  }
  static std::string ReadBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    // A file that cannot be opened yields an empty string rather than an error.
    return {std::istreambuf_iterator<char>(in), {}};
  }
  // Turns an operation into the what() text of the EInOutError it throws, or "no error". Other
  // exceptions are not caught and fail the test.
  static std::string ErrorOf(const std::function<void()>& op) {
    try {
      op();
    } catch (const EInOutError& e) {
      return e.what();
    }
    return "no error";
  }
};

TEST_F(PerfFileTest, WritesTheDocumentedBytesAndReadsThemBack) {
  const std::string path = Path("take.ASS");
  TPerfFile f;
  f.Assign(path);
  f.Rewrite();
  for (TPerfEvent e : {TPerfEvent{1500, 11}, TPerfEvent{2250, 1}, TPerfEvent{4000, CodeEnd},
                       TPerfEvent{4000, CodeEnd}}) {
    f.Write(e);
  }
  f.Close();
  // The four records exactly as they must lie in the file, 8 bytes each. The repeated end marker
  // is stored twice, as given.
  const unsigned char expected[] = {0xDC, 0x05, 0,    0,    0x0B, 0,    0,    0, 0xCA, 0x08, 0,
                                    0,    0x01, 0,    0,    0,    0xA0, 0x0F, 0, 0,    0xFF, 0,
                                    0,    0,    0xA0, 0x0F, 0,    0,    0xFF, 0, 0,    0};
  EXPECT_EQ(ReadBytes(path), std::string(reinterpret_cast<const char*>(expected), sizeof expected));

  // Reset after Close reopens the same assigned path from its first record.
  f.Reset();
  EXPECT_EQ(f.Read(), (TPerfEvent{1500, 11}));
  EXPECT_EQ(f.Read(), (TPerfEvent{2250, 1}));
}

TEST_F(PerfFileTest, ReadsSignedPositionsAndIgnoresTheBytesAfterTheCode) {
  const std::string path = Path("odd.ASS");
  // Both records share their first five bytes and differ only in the last three, yet both read as
  // {-1, 7}.
  WriteBytes(path, std::string("\xFF\xFF\xFF\xFF\x07\x12\x34\x56", 8) +
                       std::string("\xFF\xFF\xFF\xFF\x07\x00\x00\x00", 8));
  TPerfFile f;
  f.Assign(path);
  f.Reset();
  EXPECT_EQ(f.Read(), (TPerfEvent{-1, 7}));
  EXPECT_EQ(f.Read(), (TPerfEvent{-1, 7}));
}

TEST_F(PerfFileTest, ReadingPastTheLastWholeRecordFails) {
  // An empty file, a 3-byte file, and one whole record plus 7 bytes. In each, the failing Read
  // finds no whole record left and must not return a partial one.
  for (const std::string& bytes :
       {std::string(), std::string("\x01\x02\x03", 3), std::string(8 + 7, '\x01')}) {
    const std::string path = Path("short.ASS");
    WriteBytes(path, bytes);
    TPerfFile f;
    f.Assign(path);
    f.Reset();
    // Only the 15-byte file has a whole record to consume before the failing Read.
    if (bytes.size() >= 8) f.Read();
    EXPECT_EQ(ErrorOf([&] { f.Read(); }), "Read beyond end of file") << bytes.size();
  }
}

TEST_F(PerfFileTest, CreatingEmptiesAnExistingFileButNeverAReadOnlyOne) {
  const std::string path = Path("old.ASS");
  WriteBytes(path, std::string(24, 'x'));
  TPerfFile f;
  f.Assign(path);
  f.Rewrite();
  EXPECT_TRUE(ReadBytes(path).empty());
  f.Close();

  WriteBytes(path, std::string(24, 'x'));
  // With the file read-only, both openings must fail, leave the 24 bytes untouched and leave f
  // closed.
  chmod(path.c_str(), 0444);
  EXPECT_EQ(ErrorOf([&] { f.Rewrite(); }), "File access denied");
  EXPECT_EQ(ErrorOf([&] { f.Reset(); }), "File access denied");
  EXPECT_EQ(ReadBytes(path), std::string(24, 'x'));
  EXPECT_FALSE(f.IsOpen());
}

TEST_F(PerfFileTest, FailuresCarryTheRuntimeTexts) {
  TPerfFile f;
  f.Assign(Path("missing.ASS"));
  // Each cause maps to its own text: a missing file on Reset, a missing folder on Rewrite, a Write
  // with nothing open, and a Write to /dev/full, whose writes always fail for lack of space.
  EXPECT_EQ(ErrorOf([&] { f.Reset(); }), "File not found");
  f.Assign(Path("no-such-folder/take.ASS"));
  EXPECT_EQ(ErrorOf([&] { f.Rewrite(); }), "Invalid filename");
  EXPECT_EQ(ErrorOf([&] { f.Write({1, 1}); }), "File access denied");  // nothing open
  f.Assign("/dev/full");
  f.Rewrite();
  EXPECT_EQ(ErrorOf([&] { f.Write({1, 1}); }), "Disk full");
  f.Close();
  f.Close();  // closing twice reports nothing
}

// ReadBytes opens the file separately while f stays open, so the sizes show what has reached the
// file.
TEST_F(PerfFileTest, EveryRecordIsOnDiskAsSoonAsItIsWritten) {
  const std::string path = Path("live.ASS");
  TPerfFile f;
  f.Assign(path);
  f.Rewrite();
  f.Write({10, 3});
  EXPECT_EQ(ReadBytes(path).size(), 8u);  // still open: nothing held back in the program
  f.Write({20, 4});
  EXPECT_EQ(ReadBytes(path).size(), 16u);
}

TEST_F(PerfFileTest, AShortWriteIsCutBackToTheLastWholeRecord) {
  const std::string path = Path("full.ASS");
  TPerfFile f;
  f.Assign(path);
  f.Rewrite();
  {
    testsupport::FileSizeLimit limit(12);  // room for one record and half of the next
    ASSERT_TRUE(limit.Ok());
    f.Write({1000, 1});
    // The second record would pass the 12-byte limit after 4 bytes. The failed write must leave
    // the size at 8, with no part of it kept.
    EXPECT_EQ(ErrorOf([&] { f.Write({2000, 2}); }), "Disk full");
    EXPECT_EQ(ReadBytes(path).size(), 8u);
    EXPECT_EQ(ErrorOf([&] { f.Write({2500, 2}); }), "Disk full");  // and again, from the same place
    EXPECT_EQ(ReadBytes(path).size(), 8u);
  }
  // The limit ends with the scope above. The third Read failing proves nothing lies between the
  // two whole records.
  f.Write({3000, 3});  // room again: the next record lands whole, right after the first
  f.Reset();
  EXPECT_EQ(f.Read(), (TPerfEvent{1000, 1}));
  EXPECT_EQ(f.Read(), (TPerfEvent{3000, 3}));
  EXPECT_EQ(ErrorOf([&] { f.Read(); }), "Read beyond end of file");
}

// Each target is tried directly and through a symlink. Opening a FIFO with no writer for reading
// would normally block, so the test hangs there if Reset does not refuse it.
TEST_F(PerfFileTest, PlaybackOpensOnlyARegularFileAndNeverBlocks) {
  const std::string fifo = Path("fifo.ASS");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0666), 0);
  const std::string folder = Path("folder.ASS");
  ASSERT_EQ(mkdir(folder.c_str(), 0777), 0);
  const std::string regular = Path("take.ASS");
  WriteBytes(regular, std::string(8, '\x01'));
  const std::pair<std::string, std::string> targets[] = {
      {"a FIFO", fifo},
      {"a device", "/dev/zero"},
      {"a folder", folder},
      {"a regular file", regular},
  };
  for (const auto& [what, target] : targets) {
    const std::string link = Path(("link to " + what).c_str());
    ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
    const char* expected = what == "a regular file" ? "no error" : "File access denied";
    for (const std::string& path : {target, link}) {
      TPerfFile f;
      f.Assign(path);
      EXPECT_EQ(ErrorOf([&] { f.Reset(); }), expected) << path;
      EXPECT_EQ(f.IsOpen(), what == "a regular file") << path;
    }
  }
}

}  // namespace
