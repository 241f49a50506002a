// parpbox-tool's reading of takes: the player's rule applied record by record,
// and the damaged files a user may hold.

#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QJsonObject>
#include <initializer_list>
#include <vector>

#include "tools/parpbox-tool/Keys.h"
#include "tools/parpbox-tool/Take.h"

namespace {

// Builds a take from records given as {due in ms, code}; the example below gives 4 records in 32
// bytes, so each record takes 8 bytes.
std::vector<uint8_t> Take(std::initializer_list<TPerfEvent> records) {
  return TakeBytes(records);
}

// The 32-byte example: clip 11 at 1.5 s, clip 1 at 2.25 s, stopped at 4 s.
const std::vector<uint8_t> kExample = Take({{1500, 11}, {2250, 1}, {4000, 255}, {4000, 255}});

// The end marker appears twice. Reading stops at the first one (index 2, due 4000), so the second
// is reported as Unread and the dump says why.
TEST(TakeDump, TheExampleFiresBothClipsAndEndsAtTheFirstEndMarker) {
  const TTakeReport r = ReadTake(kExample);
  ASSERT_EQ(r.rows.size(), 4u);
  EXPECT_EQ(r.rows[0].fate, TRecordFate::Fire);
  EXPECT_EQ(r.rows[0].due, 1500);
  EXPECT_EQ(r.rows[1].fate, TRecordFate::Fire);
  EXPECT_EQ(r.rows[2].fate, TRecordFate::Action);
  EXPECT_EQ(r.rows[3].fate, TRecordFate::Unread);
  EXPECT_TRUE(r.reachedEnd);
  EXPECT_EQ(r.endIndex, 2);
  EXPECT_EQ(r.endDue, 4000);
  EXPECT_EQ(CheckProblem(r), "");
  const std::string text = DumpText(r);
  EXPECT_NE(text.find("    0   0:01.500    11  F11   fire F11\n"), std::string::npos) << text;
  EXPECT_NE(text.find("    2   0:04.000   255  -     end\n"), std::string::npos) << text;
  EXPECT_NE(text.find("not read: after the end marker"), std::string::npos) << text;
  EXPECT_NE(text.find("4 records in 32 bytes; 2 clips fired, 0 records passed over."),
            std::string::npos)
      << text;
}

// Every kind of damaged file: what check says and what the dump names.
TEST(TakeCheck, DamagedFilesAreNamedPlainly) {
  // 20 bytes are two whole records (16 bytes) plus 4 of the third's 8, which is where the
  // problem's "4 of 8 bytes" comes from.
  std::vector<uint8_t> cut = kExample;
  cut.resize(20);  // two records and half of the end marker
  // Three bytes after the second end marker leave check with no problem, because the first end
  // marker is read before them. The dump still counts them as 3 stray bytes.
  std::vector<uint8_t> stray = kExample;
  stray.insert(stray.end(), {1, 2, 3});
  struct Row {
    const char* what;
    std::vector<uint8_t> bytes;
    std::string problem;  // empty: plays to its end marker
    std::string dumpSays;
    int fired;
  };
  // Each row gives the bytes, the exact CheckProblem text, a phrase the dump must contain, and the
  // clip count. An empty problem means the take plays to its end marker.
  const Row rows[] = {
      {"empty", {}, "the file is empty: Read beyond end of file", "0 records in 0 bytes", 0},
      {"cut short", cut,
       "no end marker before the last record, which is cut short (4 of 8 bytes): Read beyond end "
       "of file",
       "The last record is cut short: 4 stray bytes", 2},
      {"no end marker", Take({{1500, 11}, {2250, 1}}), "no end marker: Read beyond end of file",
       "Playback fails: no end marker", 2},
      {"records after the end marker", Take({{1500, 11}, {3000, 255}, {3500, 12}, {3600, 13}}), "",
       "2 records after the end marker never read", 1},
      {"one clip, one record after the end marker", Take({{1500, 11}, {3000, 255}, {3500, 12}}), "",
       "3 records in 24 bytes; 1 clip fired, 0 records passed over.", 1},
      {"stray bytes after the end marker", stray, "", "The last record is cut short: 3 stray bytes",
       2},
      {"codes outside the keys",
       Take({{100, 0}, {200, 54}, {300, 99}, {400, 101}, {500, 128}, {600, 251}, {700, 255}}), "",
       "6 clips fired (3 with no clip of their own)", 6},
  };
  // Each damaged file goes through all three outputs: check, the text dump and the JSON dump.
  for (const Row& row : rows) {
    const TTakeReport r = ReadTake(row.bytes);
    EXPECT_EQ(CheckProblem(r), row.problem) << row.what;
    EXPECT_EQ(r.clipsFired, row.fired) << row.what;
    const std::string text = DumpText(r);
    EXPECT_NE(text.find(row.dumpSays), std::string::npos) << row.what << "\n" << text;
    const QJsonObject summary = QJsonDocument::fromJson(QByteArray::fromStdString(DumpJson(r)))
                                    .object()["summary"]
                                    .toObject();
    // The JSON summary's reachesEnd must be true exactly when check finds no problem. Its
    // strayBytes must match the report's own count.
    EXPECT_EQ(summary["reachesEnd"].toBool(), row.problem.empty()) << row.what;
    EXPECT_EQ(summary["strayBytes"].toInt(), r.strayBytes) << row.what;
  }
}

// Codes 0 to 251 all fire a clip. Four of them name no clip, and unknownClips counts those four.
// The end marker at 800 ms is left unchecked.
TEST(TakeDump, CodesOutsideTheKeysFireTheNamesThePlayerGivesThem) {
  const TTakeReport r = ReadTake(Take({{100, 0},
                                       {200, 54},
                                       {300, 99},
                                       {400, 101},
                                       {500, 128},
                                       {600, 200},
                                       {700, 251},
                                       {800, 255}}));
  // These names are in record order, one per clip record, for the first seven rows.
  const char* names[] = {"F00", "F54", "F99", "F01", "F28", "F56", "F-5"};
  for (int i = 0; i < 7; ++i) {
    EXPECT_EQ(ClipNameOf(r.rows[size_t(i)].record.Code), names[i]);
    EXPECT_EQ(r.rows[size_t(i)].fate, TRecordFate::Fire) << names[i];
  }
  const std::string text = DumpText(r);
  EXPECT_NE(text.find("fire F00 (no such clip: the default sound)"), std::string::npos) << text;
  EXPECT_EQ(text.find("fire F54 (no such clip"), std::string::npos) << text;  // F54 is a clip
  EXPECT_NE(text.find("fire F56 (no such clip"), std::string::npos) << text;
  EXPECT_EQ(text.find("fire F01 (no such clip"), std::string::npos) << text;  // 101 fires F01
  EXPECT_EQ(r.unknownClips, 4);                                               // F00, F99, F56, F-5
}

TEST(TakeDump, RecordsDueTooSoonArePassedOverAndSaySo) {
  // A burst 3 ms apart, a record behind the clock, one exactly 10 ms on, an
  // end marker behind the clock (performed at the clock, not passed over).
  const TTakeReport r =
      ReadTake(Take({{5, 1}, {1000, 2}, {1003, 3}, {900, 4}, {1010, 5}, {1005, 255}}));
  // There are three pass-overs: rows 0, 2 and 3. Row 4 at 1010 ms is exactly 10 ms after the
  // action at 1000 ms, and it fires, so only a gap under 10 ms is passed over.
  ASSERT_EQ(r.rows.size(), 6u);
  EXPECT_EQ(r.rows[0].fate, TRecordFate::PassOver);  // 5 ms after the start at 0
  EXPECT_EQ(r.rows[1].fate, TRecordFate::Fire);
  EXPECT_EQ(r.rows[2].fate, TRecordFate::PassOver);
  // after holds the due time of the action the record came too soon behind, here 1000 ms for the
  // record due at 1003 ms.
  EXPECT_EQ(r.rows[2].after, 1000);
  EXPECT_EQ(r.rows[3].fate, TRecordFate::PassOver);
  EXPECT_EQ(r.rows[4].fate, TRecordFate::Fire);
  EXPECT_EQ(r.rows[5].fate, TRecordFate::Action);
  // The end marker was due at 1005 ms, behind the clock. It is reported as performed at 1010 ms,
  // the time of the last action, and it is not passed over.
  EXPECT_EQ(r.rows[5].due, 1010);
  EXPECT_EQ(r.passedOver, 3);
  const std::string text = DumpText(r);
  EXPECT_NE(text.find("pass over: due 3 ms after the action at 0:01.000 (under 10 ms)"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("end at 0:01.010"), std::string::npos) << text;
}

TEST(TakeDump, ActionCodesAreNamedAsThePlayerPerformsThem) {
  // The second argument picks the text for a track already paused. CodePause then says "resume",
  // and CodeResume says "resume (pause toggles)".
  EXPECT_EQ(ActionText(CodeStart), "play");
  EXPECT_EQ(ActionText(CodePause), "resume (plays on)");
  EXPECT_EQ(ActionText(CodePause, true), "resume");
  EXPECT_EQ(ActionText(CodeResume), "pause");
  EXPECT_EQ(ActionText(CodeResume, true), "resume (pause toggles)");
  EXPECT_EQ(ActionText(CodeEnd), "end");
  EXPECT_EQ(ActionText(36), "fire F36");
  // Positions print as minutes:seconds.milliseconds, so 61005 gives "1:01.005", and a negative
  // position gets a leading minus.
  EXPECT_EQ(FormatPosition(0), "0:00.000");
  EXPECT_EQ(FormatPosition(61005), "1:01.005");
  EXPECT_EQ(FormatPosition(-5), "-0:00.005");
}

TEST(TakeDump, AlternatingPauseCodesToggleAsThePlayerPerformsThem) {
  // Three 254s alternate pause and resume. The 253 after the third one resumes the track, and the
  // next 253 finds it already playing, so it plays on.
  const TTakeReport r = ReadTake(
      Take({{1000, 254}, {2000, 254}, {3000, 254}, {3500, 253}, {4000, 253}, {5000, 255}}));
  const char* says[] = {"pause",  "resume (pause toggles)", "pause",
                        "resume", "resume (plays on)",      "end"};
  ASSERT_EQ(r.rows.size(), 6u);
  for (size_t i = 0; i < 6; ++i) {
    EXPECT_EQ(r.rows[i].fate, TRecordFate::Action) << i;
    // Each dump line ends with two spaces, then the action text, then a newline, which is why this
    // search cannot match on a longer text.
    EXPECT_NE(DumpText(r).find(std::string("  ") + says[i] + "\n"), std::string::npos)
        << says[i] << "\n"
        << DumpText(r);
  }
  EXPECT_TRUE(r.reachedEnd);
}

TEST(Keys, FiftyThreeKeysFireEachClipOnceAndF54IsOnNoKey) {
  // There are 54 clips, but only 53 of them have a key. ClipResourceFileName takes clip numbers
  // starting at 1, so files[i] is clip i+1, and F54's file says it has no key.
  ASSERT_EQ(ClipKeys().size(), 53u);
  std::vector<std::string> files;
  for (int clip = 1; clip <= 54; ++clip) files.push_back(ClipResourceFileName(clip));
  EXPECT_EQ(files[0], "F01-key-0.wav");
  EXPECT_EQ(files[10], "F11-key-A.wav");
  EXPECT_EQ(files[36], "F37-key-keypad-0.wav");
  EXPECT_EQ(files[46], "F47-key-minus.wav");
  EXPECT_EQ(files[52], "F53-key-period.wav");
  EXPECT_EQ(files[53], "F54-no-key.wav");
  const std::string table = KeyTable();
  // Each table line gives the key name padded to a column, then the code, then the clip's name.
  EXPECT_NE(table.find("\nA             11  F11\n"), std::string::npos) << table;
  EXPECT_NE(table.find("\nkeypad 9      46  F46\n"), std::string::npos) << table;
  EXPECT_NE(table.find("\n.             53  F53\n"), std::string::npos) << table;
}

}  // namespace
