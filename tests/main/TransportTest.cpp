/*
 * Tests of the transport's states over the fake device. The Transport fixture creates the window
 * with its track and reaches each state the way a user would: plain play, armed (Rec plus a file
 * name), a recording run, or a playback run of a small take. State() reads the record and playback
 * flags, the device's mode and position and the four button enables together, and names the state
 * they form, or "inconsistent". A table checks every transition; later tests cover the watch that
 * RecordTimerTimer runs at the track's end, the end markers written to the take, the blinking of
 * Rec, refused device commands, errors inside a tick and a run with no device.
 */
#include <fstream>
#include <iterator>

#include "tests/main/MainWindowFixture.h"

namespace {

struct Transport : MainWindowTest {
  TfrmMain* f = nullptr;
  std::string take;

  // The base SetUp has to run first, so that the folder and the fakes exist before the window is
  // created.
  void SetUp() override {
    MainWindowTest::SetUp();
    f = &CreateWithTrack();
    take = folder + "take.ASS";
  }

  // The states, reached as a user reaches them.
  void PlainPlay() { f->btnPlayClick(f->btnPlay); }
  // The save dialog's fake answers from this queue; with nothing queued, Rec behaves as Cancel, as
  // the "Idle, Rec and Cancel" row shows.
  void Arm() {
    dialogs.answers.push_back(take);
    f->btnRecClick(f->btnRec);
  }
  void StartRecording() {
    Arm();
    f->btnPlayClick(f->btnPlay);
  }
  // The single record lies at 10 s, so tests can stop the run before any clip is due.
  void StartPlayback() {
    std::ofstream(folder + "play.ASS", std::ios::binary)
        << std::string("\x10\x27\x00\x00\x0B\x00\x00\x00", 8);  // clip 11 at 10 s, no end marker
    dialogs.answers.push_back(folder + "play.ASS");
    f->btnOpenClick(f->btnOpen);
  }
  // Run inside Guarded, an error in the watch becomes a message box, not an escaping exception.
  void Tick() {
    Application().Guarded([this] { f->RecordTimerTimer(nullptr); });
  }

  // The transport state that the fields, the mode and the buttons show together.
  std::string State() const {
    auto buttons = [&](bool play, bool rec, bool open, bool pause) {
      return f->btnPlay->isEnabled() == play && f->btnRec->isEnabled() == rec &&
             f->btnOpen->isEnabled() == open && f->btnPause->isEnabled() == pause;
    };
    // Mode and position come from the fake device, so State() reflects the commands that actually
    // reached it.
    const TMPModes mode = device.mode;
    // Idle and Armed both require the track to be stopped and rewound to 0.
    const bool stoppedAtStart = mode == TMPModes::mpStopped && device.position == 0;
    if (!f->Recording && !f->PlayingBack) {
      if (stoppedAtStart && buttons(true, true, true, true)) return "Idle";
      if (mode == TMPModes::mpPlaying && buttons(true, false, false, true)) return "Plain play";
    }
    if (f->Recording && !f->PlayingBack) {
      if (stoppedAtStart && buttons(true, true, false, true)) return "Armed";
      if (mode == TMPModes::mpPlaying && buttons(true, true, false, true)) return "Recording run";
    }
    // A playback run disables all four buttons whatever the device mode, since its track does not
    // start until the first PlayTimer tick.
    if (!f->Recording && f->PlayingBack && buttons(false, false, false, false)) {
      return "Playback run";
    }
    return "inconsistent";
  }

  std::string TakeBytes() const {
    std::ifstream in(take, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }
  // Face 0 is Rec's unlit image and face 1 its lit one, as the blink test's alternation shows.
  bool RecShows(int face) const { return f->btnRec->Bitmaps().Up == f->ImageList.Image(face); }
};

TEST_F(Transport, EveryTransitionLeadsToItsState) {
  struct Row {
    const char* what;
    void (Transport::*from)();
    std::function<void(Transport&)> event;
    const char* to;
  };
  auto play = [](Transport& t) { t.f->btnPlayClick(t.f->btnPlay); };
  auto stop = [](Transport& t) { t.f->btnStopClick(t.f->btnStop); };
  // Putting the device at its end is not enough; the state changes only when the watch's tick
  // notices it.
  auto trackEnds = [](Transport& t) {
    t.device.PlayToEnd();
    t.Tick();
  };
  auto rec = [](Transport& t) {
    t.dialogs.answers.push_back(t.take);
    t.f->btnRecClick(t.f->btnRec);
  };
  const Row rows[] = {
      {"Idle, Play", nullptr, play, "Plain play"},
      {"Idle, Rec and a name", nullptr, rec, "Armed"},
      {"Idle, Rec and Cancel", nullptr, [](Transport& t) { t.f->btnRecClick(t.f->btnRec); },
       "Idle"},
      {"Idle, Open and a file", nullptr, [](Transport& t) { t.StartPlayback(); }, "Playback run"},
      {"Idle, Stop", nullptr, stop, "Idle"},
      {"Armed, Play", &Transport::Arm, play, "Recording run"},
      {"Armed, Stop", &Transport::Arm, stop, "Idle"},
      {"Armed, Rec", &Transport::Arm, rec, "Armed"},
      {"Plain play, Stop", &Transport::PlainPlay, stop, "Idle"},
      {"Plain play, track ends", &Transport::PlainPlay, trackEnds, "Idle"},
      {"Plain play, Play", &Transport::PlainPlay, play, "Plain play"},
      {"Recording run, Stop", &Transport::StartRecording, stop, "Idle"},
      {"Recording run, track ends", &Transport::StartRecording, trackEnds, "Idle"},
      {"Recording run, Play", &Transport::StartRecording, play, "Recording run"},
      {"Recording run, Rec", &Transport::StartRecording, rec, "Recording run"},
      {"Playback run, Stop", &Transport::StartPlayback, stop, "Idle"},
      {"Playback run, track ends", &Transport::StartPlayback,
       [](Transport& t) {
         t.f->PlayTimerTimer(nullptr);  // the first tick starts the track
         t.device.PlayToEnd();
         t.Tick();
       },
       "Idle"},
      {"Idle, a tick", nullptr, [](Transport& t) { t.Tick(); }, "Idle"},
  };
  // Every row begins from a rewound Idle with no queued answers, so no row's state leaks into the
  // next; a null from leaves the start at Idle.
  for (const Row& r : rows) {
    f->StopAndRewind();
    dialogs.answers.clear();  // an answer that no dialog asked for stays behind
    ASSERT_EQ(State(), "Idle") << r.what;
    if (r.from) (this->*r.from)();
    r.event(*this);
    EXPECT_EQ(State(), r.to) << r.what;
  }
  EXPECT_TRUE(boxes.boxes.empty());
}

// A second Play while the track plays sends the device nothing.
TEST_F(Transport, PlayWhileTheTrackPlaysChangesNothing) {
  f->btnPlayClick(nullptr);
  device.commands.clear();
  f->btnPlayClick(nullptr);
  EXPECT_TRUE(device.commands.empty());
  EXPECT_EQ(State(), "Plain play");
}

// The device sits at its end, so Play seeks and then plays; the next tick finds the track playing,
// not at its end, so the watch stays quiet.
TEST_F(Transport, PlayJustAfterThePlainTrackEndedStartsAgainFromTheStart) {
  f->btnPlayClick(nullptr);
  device.PlayToEnd();
  device.commands.clear();
  f->btnPlayClick(nullptr);
  EXPECT_EQ(device.commands, (std::vector<std::string>{"seek", "play"}));
  EXPECT_EQ(State(), "Plain play");
  device.commands.clear();
  Tick();  // the end that has passed is not noticed
  EXPECT_TRUE(device.commands.empty());
}

// Position 30000 is mid-track, so the first tick changes nothing; the end brings stop, rewind and
// re-enabled buttons, and after the rewind the watch stays quiet.
TEST_F(Transport, TheWatchRewindsAndReenablesRecAndOpenAfterThePlainTrackEnds) {
  f->btnPlayClick(nullptr);
  device.position = 30000;
  Tick();
  EXPECT_EQ(State(), "Plain play");  // still playing: nothing to notice
  device.PlayToEnd();
  Tick();
  EXPECT_EQ(State(), "Idle");
  EXPECT_EQ(device.position, 0);
  device.commands.clear();
  Tick();  // rewound: the watch does not fire again
  EXPECT_TRUE(device.commands.empty());
}

// A keeps its record at 1500; B, pressed after the end, sounds but is not written, and the watch
// then closes the take with two end markers at the track's end position.
TEST_F(Transport, ARecordingRunThatReachesTheEndGetsItsEndMarkerAtTheEndPosition) {
  StartRecording();
  device.position = 1500;
  uint16_t key = 'A';
  f->FormKeyDown(f, key, 0);
  device.PlayToEnd();
  key = 'B';
  f->FormKeyDown(f, key, 0);  // after the end, before the watch: fires, writes nothing
  Tick();
  EXPECT_EQ(State(), "Idle");
  EXPECT_FALSE(f->PerfFile.IsOpen());
  const std::string end("\x60\xEA\x00\x00\xFF\x00\x00\x00", 8);  // 60000 ms, end marker
  EXPECT_EQ(TakeBytes(), std::string("\xDC\x05\x00\x00\x0B\x00\x00\x00", 8) + end + end);
  EXPECT_EQ(sounds.played, (std::vector<std::string>{"F11", "F12"}));
}

// Play at the end sends nothing and leaves the take's one 8-byte record in place; the watch then
// appends two 8-byte end markers, giving 24 bytes.
TEST_F(Transport, PlayBetweenARecordingsEndAndTheWatchKeepsTheRecording) {
  StartRecording();
  device.position = 1500;
  uint16_t key = 'A';
  f->FormKeyDown(f, key, 0);
  device.PlayToEnd();
  device.commands.clear();
  f->btnPlayClick(nullptr);
  EXPECT_TRUE(device.commands.empty());
  EXPECT_EQ(TakeBytes().size(), 8u);  // not emptied
  Tick();
  EXPECT_EQ(TakeBytes().size(), 24u);  // closed with both end markers
  EXPECT_EQ(State(), "Idle");
}

// Arming leaves an existing take untouched, and so do a tick and a Stop; after the disarm the next
// tick shows Rec unlit.
TEST_F(Transport, StopWhileArmedDisarmsAndWritesNothing) {
  std::ofstream(take) << "old take";
  Arm();
  Tick();
  f->btnStopClick(nullptr);
  EXPECT_EQ(State(), "Idle");
  EXPECT_EQ(TakeBytes(), "old take");
  Tick();
  EXPECT_TRUE(RecShows(0));
  EXPECT_TRUE(boxes.boxes.empty());
}

// Stop writes its own position as the end marker twice, then rewinds.
TEST_F(Transport, StopDuringARecordingWritesTheStopPositionTwice) {
  StartRecording();
  device.position = 4000;
  f->btnStopClick(nullptr);
  const std::string end("\xA0\x0F\x00\x00\xFF\x00\x00\x00", 8);
  EXPECT_EQ(TakeBytes(), end + end);
  EXPECT_EQ(device.position, 0);
}

// Before arming, a tick leaves Rec unlit and BlinkPhase false.
TEST_F(Transport, RecBlinksOnceASecondWhileArmedAndRunning) {
  Tick();
  EXPECT_TRUE(RecShows(0));
  EXPECT_FALSE(f->BlinkPhase);
  Arm();
  std::vector<int> faces;
  for (int i = 0; i < 4; ++i) {
    Tick();
    faces.push_back(RecShows(0) ? 0 : RecShows(1) ? 1 : -1);
  }
  // At 500 ms a tick, the alternation gives one lit face each second.
  EXPECT_EQ(faces, (std::vector<int>{0, 1, 0, 1}));  // the first tick after arming is unlit
  f->btnPlayClick(nullptr);
  Tick();
  EXPECT_TRUE(RecShows(0));
  // On the tick that ends the recording, the face chosen at its start is still set.
  device.PlayToEnd();
  Tick();
  EXPECT_TRUE(RecShows(1));
  EXPECT_EQ(State(), "Idle");
  Tick();
  EXPECT_TRUE(RecShows(0));
  // The phase is not reset: the next recording starts from where this one left off.
  EXPECT_FALSE(f->BlinkPhase);
}

// Even while Rec is disabled, each tick replaces its blank up image with face 0.
TEST_F(Transport, ADisabledRecStillGetsItsUpFaceEveryTick) {
  f->btnPlayClick(nullptr);
  f->btnRec->SetUp(QImage());
  Tick();
  EXPECT_FALSE(f->btnRec->isEnabled());
  EXPECT_TRUE(RecShows(0));
}

// With length 0, a stopped track at position 0 is already at its end, so the first tick ends the
// armed recording.
TEST_F(Transport, AZeroLengthTrackCountsAsEndedWheneverItIsStopped) {
  device.length = 0;
  Arm();
  Tick();
  EXPECT_EQ(State(), "Idle");
  EXPECT_FALSE(f->Recording);
}

// The refused seek leaves the position at the end, so each tick sees the end again and resends
// stop and seek.
TEST_F(Transport, ARefusedRewindLetsTheWatchFireAgainAtEveryTick) {
  f->btnPlayClick(nullptr);
  device.PlayToEnd();
  device.refuseSeek = true;
  for (int i = 0; i < 3; ++i) {
    device.commands.clear();
    Tick();
    EXPECT_EQ(device.commands, (std::vector<std::string>{"stop", "seek"})) << i;
  }
  EXPECT_TRUE(boxes.boxes.empty());  // refusals are never reported
  EXPECT_TRUE(f->btnRec->isEnabled());
}

// With every command refused, Stop still clears Recording and re-enables Open, and no box appears.
TEST_F(Transport, RefusedCommandsGoUnreportedAndTheStateMovesOn) {
  StartRecording();
  device.refuseAll = true;
  f->btnStopClick(nullptr);
  EXPECT_FALSE(f->Recording);
  EXPECT_TRUE(f->btnOpen->isEnabled());
  EXPECT_TRUE(boxes.boxes.empty());
}

// The failing length query throws partway through the tick; the rest of the tick, including the
// face step, is skipped, RecordTimer keeps running, and the next clean tick reaches Idle.
TEST_F(Transport, AnErrorInsideATickSkipsTheRestOfItAndTheTimerGoesOn) {
  f->btnPlayClick(nullptr);
  device.PlayToEnd();
  device.failLength = true;
  f->btnRec->SetUp(QImage());
  Tick();
  ASSERT_EQ(boxes.boxes.size(), 1u);
  EXPECT_EQ(boxes.boxes[0].text, "The device is not ready.");
  EXPECT_TRUE(f->btnRec->Bitmaps().Up.isNull());  // the face step was skipped
  EXPECT_TRUE(f->RecordTimer.Enabled());
  device.failLength = false;
  Tick();
  EXPECT_EQ(State(), "Idle");
}

// Stopping before the first PlayTimer tick ends the run with no play command ever sent, PlayTimer
// off and the take closed.
TEST_F(Transport, APlaybackRunEndsAtStopEvenBeforeItsTrackStarted) {
  StartPlayback();
  EXPECT_EQ(State(), "Playback run");
  EXPECT_TRUE(f->PlayTimer.Enabled());
  EXPECT_EQ(f->PlayTimer.Interval(), 100);
  f->btnStopClick(nullptr);
  EXPECT_EQ(State(), "Idle");
  EXPECT_FALSE(f->PlayTimer.Enabled());
  EXPECT_FALSE(f->PerfFile.IsOpen());
  EXPECT_EQ(std::count(device.commands.begin(), device.commands.end(), "play"), 0);
}

struct NoDevice : MainWindowTest {};

// An open that fails with empty text shows "Unknown error code."; with no device, Play and the
// watch both do nothing.
TEST_F(NoDevice, StopEndsTheRunAndFailsAtTheTrackWithTheDevicesText) {
  device.openResult = {false, ""};
  TfrmMain& f = CreateWithTrack();
  ASSERT_EQ(boxes.boxes.size(), 1u);
  EXPECT_EQ(boxes.boxes[0].text, "Unknown error code.");
  f.btnPlayClick(nullptr);  // no device: the mode is not Stopped, so Play stays quiet
  EXPECT_TRUE(f.btnRec->isEnabled());
  Application().Guarded([&] { f.RecordTimerTimer(nullptr); });  // nor does the watch
  EXPECT_EQ(boxes.boxes.size(), 1u);

  dialogs.answers.push_back(folder + "take.ASS");
  Application().Guarded([&] { f.btnRecClick(nullptr); });  // arms, then fails at Stop
  EXPECT_TRUE(f.Recording);
  EXPECT_FALSE(f.btnOpen->isEnabled());
  Application().Guarded([&] { f.btnStopClick(nullptr); });
  ASSERT_EQ(boxes.boxes.size(), 3u);
  EXPECT_EQ(boxes.boxes[2].caption, "PARPBOX");
  EXPECT_EQ(boxes.boxes[2].text, "No MCI device open.");
  // Stop clears Recording and re-enables Open before the step that fails.
  EXPECT_FALSE(f.Recording);  // the changes made before the failing step stay
  EXPECT_TRUE(f.btnOpen->isEnabled());
}

}  // namespace
