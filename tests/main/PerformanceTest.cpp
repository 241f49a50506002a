#include <sys/stat.h>

#include <fstream>
#include <iterator>

#include "platform/VirtualKeys.h"
#include "tests/main/MainWindowFixture.h"

namespace {

std::string Record(int32_t position, uint8_t code) {
  const TPerfEvent e{position, code};
  const auto b = e.ToBytes();
  return std::string(b.begin(), b.end());
}

struct Performance : MainWindowTest {
  TfrmMain* f = nullptr;
  void SetUp() override {
    MainWindowTest::SetUp();
    f = &CreateWithTrack();
  }
  std::string Bytes(const std::string& path) const {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }
  void Key(uint16_t key) {
    Application().Guarded([&] { f->FormKeyDown(f, key, 0); });
  }

  // Opens a performance holding these bytes for playback.
  void Open(const std::string& bytes) {
    const std::string path = folder + "perf.ASS";
    std::ofstream(path, std::ios::binary) << bytes;
    dialogs.answers.push_back(path);
    Application().Guarded([&] { f->btnOpenClick(nullptr); });
  }
  void PlayTick() {
    Application().Guarded([&] { f->PlayTimerTimer(nullptr); });
  }
};

// --- Recording -------------------------------------------------------------------

TEST_F(Performance, RecordsEachClipFiredWhileTheTrackPlaysThenTheEndMarkerTwice) {
  const std::string take = folder + "take.ASS";
  dialogs.answers.push_back(take);
  f->btnRecClick(nullptr);
  EXPECT_EQ(dialogs.asked.at(0).Title, "Enter the ASS name to save your farts in!");
  Key('A');  // armed, not playing: fires and writes nothing
  f->btnPlayClick(nullptr);
  device.position = 1500;
  Key('A');
  Key(vk::Space);  // no clip, no record
  device.position = 2250;
  Key('0');
  Key('0');  // a second press in the same millisecond is a record of its own
  device.position = 4000;
  f->btnStopClick(nullptr);
  EXPECT_EQ(Bytes(take), Record(1500, 11) + Record(2250, 1) + Record(2250, 1) + Record(4000, 255) +
                             Record(4000, 255));
  EXPECT_EQ(sounds.played.size(), 4u);
}

TEST_F(Performance, RecWhileArmedOrRecordingAsksNothing) {
  dialogs.answers.push_back(folder + "take.ASS");
  f->btnRecClick(nullptr);
  f->btnRecClick(nullptr);
  f->btnPlayClick(nullptr);
  f->btnRecClick(nullptr);
  EXPECT_EQ(dialogs.asked.size(), 1u);
}

TEST_F(Performance, ARecordingWithoutClipsIsTwoEndMarkers) {
  dialogs.answers.push_back(folder + "quiet.ASS");
  f->btnRecClick(nullptr);
  f->btnPlayClick(nullptr);
  device.position = 700;
  f->btnStopClick(nullptr);
  EXPECT_EQ(Bytes(folder + "quiet.ASS"), Record(700, 255) + Record(700, 255));
}

TEST_F(Performance, AFileThatCannotBeCreatedIsReportedAndTheTrackPlaysOn) {
  const std::string take = folder + "locked.ASS";
  std::ofstream(take) << "keep me";
  chmod(take.c_str(), 0444);
  dialogs.answers.push_back(take);
  f->btnRecClick(nullptr);
  Application().Guarded([&] { f->btnPlayClick(nullptr); });
  ASSERT_EQ(boxes.boxes.size(), 1u);
  EXPECT_EQ(boxes.boxes[0].text, "File access denied.");
  EXPECT_EQ(device.mode, TMPModes::mpPlaying);
  EXPECT_TRUE(f->Recording);
  EXPECT_FALSE(f->btnOpen->isEnabled());
  Key('A');  // no open file: the write fails and the clip stays silent
  EXPECT_EQ(boxes.boxes.size(), 2u);
  EXPECT_TRUE(sounds.played.empty());
  f->btnStopClick(nullptr);
  EXPECT_EQ(boxes.boxes.size(), 2u);
  EXPECT_FALSE(f->Recording);
  EXPECT_EQ(Bytes(take), "keep me");
}

TEST_F(Performance, ClosingDuringARecordingKeepsEveryRecordWritten) {
  const std::string take = folder + "cut.ASS";
  dialogs.answers.push_back(take);
  f->btnRecClick(nullptr);
  f->btnPlayClick(nullptr);
  device.position = 100;
  Key('Z');
  f->btnCloseClick(nullptr);
  EXPECT_EQ(Bytes(take), Record(100, 36));  // on disk already, no end marker
}

// --- Playing back ----------------------------------------------------------------

TEST_F(Performance, HandsEachClipOverEarlyForItsPositionAndEndsAtTheEndMarker) {
  Open(Record(1500, 11) + Record(2250, 1) + Record(4000, 255) + Record(4000, 255));
  EXPECT_EQ(dialogs.asked.at(0).Title, "Choose an ASS file to play back!");
  EXPECT_EQ(f->NextCode, CodeStart);
  PlayTick();  // starts the track; clip 11 is handed over a lead before 1500
  EXPECT_EQ(device.mode, TMPModes::mpPlaying);
  EXPECT_EQ(f->NextCode, 11);
  EXPECT_EQ(f->PlayTimer.Interval(), 1500 - ClipLeadMs);
  device.position = 1500 - ClipLeadMs + 40;  // the tick came 40 ms late: no matter
  PlayTick();
  EXPECT_EQ(f->PlayTimer.Interval(), 2250 - ClipLeadMs - device.position);
  device.position = 2250 - ClipLeadMs;
  PlayTick();
  EXPECT_EQ(sounds.played, (std::vector<std::string>{"F11", "F01"}));
  EXPECT_EQ(sounds.startsAt, (std::vector<int32_t>{1500, 2250}));  // each on its own position
  EXPECT_EQ(f->NextCode, CodeEnd);
  EXPECT_EQ(f->PlayTimer.Interval(), 4000 - device.position);  // the end comes on time

  device.position = 3999;  // a tick a little early does not stop the track early
  PlayTick();
  EXPECT_TRUE(f->PlayingBack);
  EXPECT_EQ(device.mode, TMPModes::mpPlaying);
  EXPECT_EQ(f->PlayTimer.Interval(), 1);
  device.position = 4000;
  PlayTick();
  EXPECT_FALSE(f->PlayingBack);
  EXPECT_FALSE(f->PlayTimer.Enabled());
  EXPECT_EQ(device.mode, TMPModes::mpStopped);
  EXPECT_EQ(device.position, 0);
  EXPECT_TRUE(f->btnPlay->isEnabled() && f->btnRec->isEnabled() && f->btnOpen->isEnabled());
  EXPECT_TRUE(boxes.boxes.empty());
}

TEST_F(Performance, RecordsLessThanTenMillisecondsAfterThePreviousArePassedOver) {
  Open(Record(5, 1) + Record(-20, 2) + Record(9, 3) + Record(10, 4) + Record(14, 5) +
       Record(30, 6) + Record(500, 255));
  // 5, -20 and 9 are due too soon after the start, 14 too soon after 10; the clips
  // at 10 and 30 lie within the lead and are both handed over at once.
  PlayTick();
  EXPECT_EQ(sounds.played, (std::vector<std::string>{"F04", "F06"}));
  EXPECT_EQ(sounds.startsAt, (std::vector<int32_t>{10, 30}));
  EXPECT_EQ(f->NextCode, CodeEnd);
  EXPECT_EQ(f->PlayTimer.Interval(), 500);
}

TEST_F(Performance, AnEarlyTickRescuesNoRecordThatAPunctualOneWouldPassOver) {
  // Read right after clip 1 was handed over, 150 ms early, clip 2 lies far enough
  // ahead of the track; but a punctual tick at 1000 finds it 5 ms ahead.
  Open(Record(1000, 1) + Record(1005, 2) + Record(1020, 3) + Record(2000, 255));
  PlayTick();
  device.position = 1000 - ClipLeadMs;
  PlayTick();
  device.position = 1020 - ClipLeadMs;
  PlayTick();
  EXPECT_EQ(sounds.played, (std::vector<std::string>{"F01", "F03"}));
}

TEST_F(Performance, ALongRunOfOverdueRecordsIsReadOverSeveralTicks) {
  std::string bytes;
  for (int i = 0; i < 3000; ++i) bytes += Record(0, 9);
  Open(bytes + Record(5000, 2) + Record(6000, 255));
  int ticks = 0;
  do {
    PlayTick();
    ++ticks;
  } while (f->NextCode != 2 && ticks < 10);
  EXPECT_EQ(ticks, 3);  // 1024 records a tick at most
  EXPECT_TRUE(sounds.played.empty());
  EXPECT_EQ(f->PlayTimer.Interval(), 5000 - ClipLeadMs);
  EXPECT_TRUE(boxes.boxes.empty());
}

TEST_F(Performance, AnEndMarkerLessThanTenMillisecondsAfterTheLastClipStillEndsTheRun) {
  Open(Record(3995, 7) + Record(4000, 255) + Record(4000, 255));
  PlayTick();
  device.position = 3995 - ClipLeadMs;
  PlayTick();
  EXPECT_EQ(f->NextCode, CodeEnd);
  device.position = 4000;
  PlayTick();
  EXPECT_EQ(sounds.played, (std::vector<std::string>{"F07"}));
  EXPECT_FALSE(f->PlayingBack);
  EXPECT_TRUE(boxes.boxes.empty());  // no "Read beyond end of file"
}

TEST_F(Performance, CodesOutsideTheKeysFireTheirPaddedNames) {
  const std::pair<uint8_t, const char*> cases[] = {{54, "F54"},  {0, "F00"},   {99, "F99"},
                                                   {101, "F01"}, {127, "F27"}, {128, "F28"},
                                                   {200, "F56"}, {251, "F-5"}};
  std::string bytes;
  std::vector<std::string> expected;
  int32_t at = 100;
  for (auto [code, name] : cases) {
    bytes += Record(at, code);
    at += 100;
    expected.push_back(name);
  }
  Open(bytes + Record(at, 255) + Record(at, 255));
  PlayTick();
  for (size_t i = 0; i < std::size(cases); ++i) {
    device.position = 100 * int32_t(i + 1) - ClipLeadMs;
    PlayTick();
  }
  EXPECT_EQ(sounds.played, expected);
}

TEST_F(Performance, AFileWithoutEndMarkerEndsWithReadBeyondEndOfFileShownOnce) {
  Open(Record(1000, 7));
  PlayTick();
  device.position = 1000 - ClipLeadMs;
  PlayTick();
  EXPECT_EQ(sounds.played, (std::vector<std::string>{"F07"}));
  ASSERT_EQ(boxes.boxes.size(), 1u);
  EXPECT_EQ(boxes.boxes[0].text, "Read beyond end of file.");
  EXPECT_FALSE(f->PlayingBack);
  EXPECT_FALSE(f->PlayTimer.Enabled());
  EXPECT_EQ(device.position, 0);
}

TEST_F(Performance, AnEmptyFileStartsTheTrackThenEndsWithTheReadError) {
  Open("");
  PlayTick();
  EXPECT_EQ(std::count(device.commands.begin(), device.commands.end(), "play"), 1);
  ASSERT_EQ(boxes.boxes.size(), 1u);
  EXPECT_EQ(boxes.boxes[0].text, "Read beyond end of file.");
  EXPECT_EQ(device.mode, TMPModes::mpStopped);
}

TEST_F(Performance, TheRunEndsAtTheFirstEndMarkerAndAStoredStartPlaysOn) {
  Open(Record(200, CodeStart) + Record(300, 255) + Record(400, 1));
  PlayTick();
  device.position = 200;
  device.commands.clear();
  PlayTick();
  EXPECT_EQ(device.commands, (std::vector<std::string>{"play"}));
  device.position = 300;
  PlayTick();
  EXPECT_FALSE(f->PlayingBack);
  EXPECT_TRUE(sounds.played.empty());
}

TEST_F(Performance, AFileThatCannotBeOpenedStartsNoRun) {
  const std::string path = folder + "ro.ASS";
  std::ofstream(path) << Record(100, 1);
  chmod(path.c_str(), 0444);
  f->btnPlayClick(nullptr);
  device.position = 5000;
  dialogs.answers.push_back(path);
  Application().Guarded([&] { f->btnOpenClick(nullptr); });
  ASSERT_EQ(boxes.boxes.size(), 1u);
  EXPECT_EQ(boxes.boxes[0].text, "File access denied.");
  EXPECT_EQ(device.position, 0);  // stopped and rewound before the open
  EXPECT_FALSE(f->PlayingBack);
  EXPECT_FALSE(f->PlayTimer.Enabled());

  dialogs.answers.push_back(std::nullopt);  // Cancel changes nothing
  f->btnOpenClick(nullptr);
  EXPECT_FALSE(f->PlayingBack);
}

TEST_F(Performance, ClipKeysDuringPlaybackFireAndWriteNothing) {
  Open(Record(1000, 255));
  PlayTick();
  Key('Q');
  EXPECT_EQ(sounds.played, (std::vector<std::string>{"F27"}));
  EXPECT_FALSE(f->Recording);
}

}  // namespace
