#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <iterator>

#include "platform/VirtualKeys.h"
#include "tests/main/MainWindowFixture.h"
#include "tests/support/FileSizeLimit.h"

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

  // Records a take at path with one clip key a tick until a write fails, then
  // presses a few more keys and stops. Every key from the failure on must say
  // "Disk full" and stay silent, and the file must hold the whole records written
  // before it, nothing more, nothing torn.
  void RecordUntilTheDiskIsFull(const std::string& path) {
    dialogs.answers.push_back(path);
    f->btnRecClick(nullptr);
    f->btnPlayClick(nullptr);
    ASSERT_TRUE(boxes.boxes.empty());
    std::string written;
    for (int32_t i = 0; boxes.boxes.empty() && i < 100000; ++i) {
      device.position = 10 * i;
      Key('A');
      if (boxes.boxes.empty()) written += Record(10 * i, 11);
    }
    ASSERT_EQ(boxes.boxes.size(), 1u) << "the disk never filled";
    RecordProperty("whole_records_before_the_disk_filled", int(written.size() / 8));
    const size_t fired = sounds.played.size();
    EXPECT_EQ(fired, written.size() / 8);  // the key whose write failed stayed silent
    for (int more = 0; more < 5; ++more) {
      device.position += 10;
      Key('0');
    }
    ASSERT_EQ(boxes.boxes.size(), 6u);
    for (const auto& box : boxes.boxes) EXPECT_EQ(box.text, "Disk full.");
    EXPECT_EQ(sounds.played.size(), fired);
    f->btnStopClick(nullptr);  // the end markers do not fit either; nothing is said
    EXPECT_EQ(boxes.boxes.size(), 6u);
    EXPECT_FALSE(f->Recording);
    EXPECT_EQ(Bytes(path), written);
  }
};

// A tmpfs of a few KB mounted over a folder, in a mount namespace of this thread's
// own, so that nobody else sees it and it goes with the process.
class SmallFilesystem {
 public:
  explicit SmallFilesystem(const std::string& at) : at_(at) {
    mkdir(at.c_str(), 0777);
    if (unshare(CLONE_NEWNS) != 0) {
      why_ = std::string("no mount namespace of our own: ") + std::strerror(errno);
    } else if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
      why_ = std::string("mounts cannot be made private: ") + std::strerror(errno);
    } else if (mount("tmpfs", at.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=8k") != 0) {
      why_ = std::string("tmpfs cannot be mounted: ") + std::strerror(errno);
    } else {
      mounted_ = true;
    }
  }
  ~SmallFilesystem() {
    if (mounted_) umount2(at_.c_str(), MNT_DETACH);
  }
  bool Mounted() const { return mounted_; }
  const std::string& WhyNot() const { return why_; }

 private:
  std::string at_;
  std::string why_;
  bool mounted_ = false;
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

TEST_F(Performance, AStopBeforeTheLastKeysClipHasStartedPutsTheEndMarkerNoEarlier) {
  // A key's record holds where its clip starts, a few milliseconds after the key;
  // a Stop in that time must not write an end marker before it.
  const std::string take = folder + "take.ASS";
  dialogs.answers.push_back(take);
  f->btnRecClick(nullptr);
  f->btnPlayClick(nullptr);
  device.position = 1138;
  sounds.liveTrackMs = 1145;
  Key('V');
  device.position = 1143;
  f->btnStopClick(nullptr);
  EXPECT_EQ(Bytes(take), Record(1145, 32) + Record(1145, 255) + Record(1145, 255));

  // The next take starts afresh: its end marker is where its own Stop comes.
  dialogs.answers.push_back(take);
  f->btnRecClick(nullptr);
  f->btnPlayClick(nullptr);
  device.position = 500;
  f->btnStopClick(nullptr);
  EXPECT_EQ(Bytes(take), Record(500, 255) + Record(500, 255));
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

TEST_F(Performance, RecRefusesTheBackingTrackAndTheProgramFileHoweverTheyAreNamed) {
  const std::string exe = folder + "parpbox";  // the program file of this window
  std::ofstream(exe) << "program";
  ASSERT_EQ(symlink(TrackPath().c_str(), (folder + "link.ASS").c_str()), 0);
  ASSERT_EQ(link(TrackPath().c_str(), (folder + "hard.ASS").c_str()), 0);
  ASSERT_EQ(symlink(folder.c_str(), (folder + "alias").c_str()), 0);
  const std::string track =
      "That file is the MP3 I play along with, and recording would destroy it!\r"
      "Please choose another name for your ASS file.";
  const std::string program =
      "That file is PARPBOX itself, and recording would destroy it!\r"
      "Please choose another name for your ASS file.";
  const std::pair<std::string, std::string> cases[] = {
      {TrackPath(), track},
      {folder + "./" + TrackFileName, track},
      {folder + "alias/" + TrackFileName, track},
      {folder + "link.ASS", track},
      {folder + "hard.ASS", track},
      {exe, program},
      {folder + "alias/parpbox", program},
  };
  for (const auto& [chosen, text] : cases) {
    boxes.boxes.clear();
    dialogs.answers.push_back(chosen);
    f->btnRecClick(nullptr);
    ASSERT_EQ(boxes.boxes.size(), 1u) << chosen;
    EXPECT_EQ(boxes.boxes[0].caption, "Error");
    EXPECT_EQ(boxes.boxes[0].text, text) << chosen;
    EXPECT_FALSE(f->Recording) << chosen;
    EXPECT_TRUE(f->btnOpen->isEnabled()) << chosen;
    f->btnPlayClick(nullptr);  // plain play: nothing is created
    f->btnStopClick(nullptr);
  }
  EXPECT_EQ(Bytes(TrackPath()), "mp3");
  EXPECT_EQ(Bytes(exe), "program");

  // A take beside them is armed as before.
  boxes.boxes.clear();
  dialogs.answers.push_back(folder + "alias/take.ASS");
  f->btnRecClick(nullptr);
  EXPECT_TRUE(boxes.boxes.empty());
  EXPECT_TRUE(f->Recording);
}

TEST_F(Performance, RecRefusesTheTracksNameAlsoWhileTheTrackIsMissing) {
  std::remove(TrackPath().c_str());
  ASSERT_EQ(symlink(folder.c_str(), (folder + "alias").c_str()), 0);
  dialogs.answers.push_back(folder + "alias/" + TrackFileName);
  f->btnRecClick(nullptr);
  ASSERT_EQ(boxes.boxes.size(), 1u);
  EXPECT_FALSE(f->Recording);
  struct stat st;
  EXPECT_NE(stat(TrackPath().c_str(), &st), 0);  // nothing created in its place
}

TEST_F(Performance, ATakeOnAFullFilesystemKeepsWholeRecordsAndEveryLaterKeySaysDiskFull) {
  SmallFilesystem small(folder + "small");
  if (!small.Mounted()) GTEST_SKIP() << small.WhyNot() << " (the file size limit test still runs)";
  RecordUntilTheDiskIsFull(folder + "small/take.ASS");
}

TEST_F(Performance, ATakeAtTheFileSizeLimitKeepsWholeRecordsAndEveryLaterKeySaysDiskFull) {
  // Room for three records and half of a fourth: each write from the fourth on
  // stores only part of its record.
  testsupport::FileSizeLimit limit(3 * 8 + 4);
  ASSERT_TRUE(limit.Ok());
  RecordUntilTheDiskIsFull(folder + "limited.ASS");
  EXPECT_EQ(Bytes(folder + "limited.ASS").size(), 24u);
}

// --- Playing back ----------------------------------------------------------------

TEST_F(Performance, HandsEachClipOverEarlyForItsPositionAndEndsAtTheEndMarker) {
  // Clips a lead and more after the start, so that each is handed over on a tick of its own.
  const int32_t L = ClipLeadMs;
  Open(Record(L + 400, 11) + Record(L + 650, 1) + Record(L + 1800, 255) + Record(L + 1800, 255));
  EXPECT_EQ(dialogs.asked.at(0).Title, "Choose an ASS file to play back!");
  EXPECT_EQ(f->NextCode, CodeStart);
  PlayTick();  // starts the track; clip 11 is handed over a lead before its position
  EXPECT_EQ(device.mode, TMPModes::mpPlaying);
  EXPECT_EQ(f->NextCode, 11);
  EXPECT_EQ(f->PlayTimer.Interval(), 400);
  device.position = 400 + 40;  // the tick came 40 ms late: no matter
  PlayTick();
  EXPECT_EQ(f->PlayTimer.Interval(), 650 - device.position);
  device.position = 650;
  PlayTick();
  EXPECT_EQ(sounds.played, (std::vector<std::string>{"F11", "F01"}));
  EXPECT_EQ(sounds.startsAt, (std::vector<int32_t>{L + 400, L + 650}));  // each on its position
  EXPECT_EQ(f->NextCode, CodeEnd);
  // The end comes on time, looked at again at least every MaxWaitMs on the way.
  EXPECT_EQ(f->PlayTimer.Interval(), MaxWaitMs);
  device.position = L + 1400;
  PlayTick();
  EXPECT_EQ(f->PlayTimer.Interval(), 400);

  device.position = L + 1799;  // a tick a little early does not stop the track early
  PlayTick();
  EXPECT_TRUE(f->PlayingBack);
  EXPECT_EQ(device.mode, TMPModes::mpPlaying);
  EXPECT_EQ(f->PlayTimer.Interval(), 1);
  device.position = L + 1800;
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
  // Read right after clip 1 was handed over, a lead early, clip 2 lies far enough
  // ahead of the track; but a punctual tick at its position finds it 5 ms ahead.
  const int32_t L = ClipLeadMs;
  Open(Record(L + 1000, 1) + Record(L + 1005, 2) + Record(L + 1020, 3) + Record(L + 2000, 255));
  PlayTick();
  device.position = 1000;
  PlayTick();
  device.position = 1020;
  PlayTick();
  EXPECT_EQ(sounds.played, (std::vector<std::string>{"F01", "F03"}));
}

TEST_F(Performance, ALongRunOfOverdueRecordsIsReadOverSeveralTicks) {
  std::string bytes;
  for (int i = 0; i < 3000; ++i) bytes += Record(0, 9);
  Open(bytes + Record(ClipLeadMs + 300, 2) + Record(ClipLeadMs + 1000, 255));
  int ticks = 0;
  do {
    PlayTick();
    ++ticks;
  } while (f->NextCode != 2 && ticks < 10);
  EXPECT_EQ(ticks, 3);  // 1024 records a tick at most
  EXPECT_TRUE(sounds.played.empty());
  EXPECT_EQ(f->PlayTimer.Interval(), 300);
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
  int32_t at = ClipLeadMs + 100;
  for (auto [code, name] : cases) {
    bytes += Record(at, code);
    at += 100;
    expected.push_back(name);
  }
  Open(bytes + Record(at, 255) + Record(at, 255));
  PlayTick();
  for (size_t i = 0; i < std::size(cases); ++i) {
    device.position = 100 * int32_t(i + 1);
    PlayTick();
  }
  EXPECT_EQ(sounds.played, expected);
}

TEST_F(Performance, AFileWithoutEndMarkerEndsWithReadBeyondEndOfFileShownOnce) {
  // A take cut short: its last clip is handed over a lead early and the read after
  // it fails then, but the run goes on until that clip has started.
  Open(Record(1000, 7) + Record(ClipLeadMs + 500, 8));
  PlayTick();
  EXPECT_EQ(f->PlayTimer.Interval(), 500);
  device.position = 500;
  PlayTick();
  EXPECT_EQ(sounds.played, (std::vector<std::string>{"F07", "F08"}));
  EXPECT_TRUE(f->PlayingBack);
  EXPECT_TRUE(boxes.boxes.empty());
  EXPECT_EQ(f->PlayTimer.Interval(), MaxWaitMs);
  device.position = ClipLeadMs + 499;  // early: the clip has yet to start
  PlayTick();
  EXPECT_TRUE(f->PlayingBack);
  EXPECT_EQ(device.mode, TMPModes::mpPlaying);
  EXPECT_EQ(f->PlayTimer.Interval(), 1);
  device.position = ClipLeadMs + 500;
  PlayTick();
  ASSERT_EQ(boxes.boxes.size(), 1u);
  EXPECT_EQ(boxes.boxes[0].text, "Read beyond end of file.");
  EXPECT_FALSE(f->PlayingBack);
  EXPECT_FALSE(f->PlayTimer.Enabled());
  EXPECT_EQ(device.position, 0);
  EXPECT_EQ(sounds.played.size(), 2u);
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

TEST_F(Performance, OpenRefusesAFifoAtOnceAndStartsNoRun) {
  const std::string fifo = folder + "fifo.ASS";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0666), 0);
  dialogs.answers.push_back(fifo);
  Application().Guarded([&] { f->btnOpenClick(nullptr); });  // would block in the first tick
  ASSERT_EQ(boxes.boxes.size(), 1u);
  EXPECT_EQ(boxes.boxes[0].text, "File access denied.");
  EXPECT_FALSE(f->PlayingBack);
  EXPECT_FALSE(f->PlayTimer.Enabled());
  EXPECT_FALSE(f->PerfFile.IsOpen());
  EXPECT_TRUE(f->btnOpen->isEnabled() && f->btnPlay->isEnabled());
}

TEST_F(Performance, PauseCodesToggleTheTrackThroughTheMediaPlayer) {
  // 254 is the media player's Pause, a toggle; 253 its Resume, which plays where
  // the track is not paused. The same commands as the render's (PlayerTest).
  Open(Record(1000, 254) + Record(2000, 254) + Record(3000, 253) + Record(3500, 254) +
       Record(4000, 253) + Record(5000, 255));
  for (int tick = 0; tick < 20 && f->PlayingBack; ++tick) {
    PlayTick();
    if (device.mode == TMPModes::mpPlaying) device.position += f->PlayTimer.Interval();
  }
  EXPECT_FALSE(f->PlayingBack);
  EXPECT_EQ(device.commands,
            (std::vector<std::string>{"open", "stop", "seek", "play", "pause", "resume", "resume",
                                      "play", "pause", "resume", "stop", "seek"}));
  EXPECT_TRUE(boxes.boxes.empty());
}

TEST_F(Performance, ClipKeysDuringPlaybackFireAndWriteNothing) {
  Open(Record(1000, 255));
  PlayTick();
  Key('Q');
  EXPECT_EQ(sounds.played, (std::vector<std::string>{"F27"}));
  EXPECT_FALSE(f->Recording);
}

// --- Through the real timer and event loop ---------------------------------------

// A track whose position runs on while it plays, Speed times as fast as the
// steady clock, so that a take of seconds plays in a fraction of one.
class RunningTrack : public testsupport::FakeTrackDevice {
 public:
  static constexpr int Speed = 20;
  bool Play() override {
    const bool ok = FakeTrackDevice::Play();
    if (ok) since_ = std::chrono::steady_clock::now(), from_ = position;
    return ok;
  }
  bool Stop() override { return Hold(FakeTrackDevice::Stop()); }
  bool Pause() override { return Hold(FakeTrackDevice::Pause()); }
  bool Resume() override {
    const bool ok = FakeTrackDevice::Resume();
    if (ok) since_ = std::chrono::steady_clock::now(), from_ = position;
    return ok;
  }
  int32_t Position() const override {
    if (mode != TMPModes::mpPlaying) return position;
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::steady_clock::now() - since_)
                        .count();
    return from_ + int32_t(ms * Speed);
  }

 private:
  bool Hold(bool ok) {
    if (ok && mode != TMPModes::mpPlaying) position = Position();
    return ok;
  }
  std::chrono::steady_clock::time_point since_;
  int32_t from_ = 0;
};

struct RealTimer : MainWindowTest {
  RunningTrack track;
  std::unique_ptr<TfrmMain> window;
  void SetUp() override {
    MainWindowTest::SetUp();
    PutTrack();
    track.length = INT32_MAX;  // the watch never ends these runs
    window = std::make_unique<TfrmMain>(track, sounds);
  }
  void TearDown() override {
    window.reset();
    MainWindowTest::TearDown();
  }
  // Opens the take and lets the event loop run until the run ends, or for
  // seconds at most; whether it ended.
  bool PlayThrough(const std::string& bytes, int seconds) {
    const std::string path = folder + "take.ASS";
    std::ofstream(path, std::ios::binary) << bytes;
    dialogs.answers.push_back(path);
    Application().Guarded([&] { window->btnOpenClick(nullptr); });
    EXPECT_TRUE(window->PlayingBack);
    QElapsedTimer clock;
    clock.start();
    while (window->PlayingBack && clock.elapsed() < seconds * 1000) {
      QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 50);
    }
    return !window->PlayingBack;
  }
};

std::string Clips(int count, int32_t from, int32_t step) {
  std::string bytes;
  for (int i = 0; i < count; ++i) bytes += Record(from + i * step, uint8_t(1 + i));
  return bytes;
}

TEST_F(RealTimer, AStretchOfZeroBytesInATakeDoesNotStallTheRun) {
  // 8192 zero bytes, as a crash or a copy can leave in a file: 1024 records at
  // position 0, all passed over in one tick, which then has to come back at once.
  const std::string take = Clips(6, 1000, 500) + std::string(8192, '\0') + Clips(9, 5000, 400) +
                           Record(9000, 255) + Record(9000, 255);
  ASSERT_TRUE(PlayThrough(take, 30))
      << "the run stalled after " << sounds.played.size() << " clips";
  EXPECT_EQ(sounds.played.size(), 15u);
  EXPECT_TRUE(boxes.boxes.empty());
  EXPECT_EQ(track.mode, TMPModes::mpStopped);
  EXPECT_EQ(track.position, 0);
  EXPECT_FALSE(window->PlayTimer.Enabled());
  EXPECT_TRUE(window->btnOpen->isEnabled());
}

TEST_F(RealTimer, AMillionRecordsPassedOverAreReadOnToTheEndMarker) {
  std::string take;
  take.reserve(8'000'016);
  for (int i = 0; i < 1'000'000; ++i) take += Record(0, 7);
  take += Record(6000, 255) + Record(6000, 255);
  ASSERT_TRUE(PlayThrough(take, 60)) << "the run stalled";
  EXPECT_TRUE(sounds.played.empty());
  EXPECT_TRUE(boxes.boxes.empty());
  EXPECT_EQ(track.position, 0);
  EXPECT_TRUE(window->btnOpen->isEnabled());
}

}  // namespace
