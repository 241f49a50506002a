// The transport over the real audio engine, rendered by hand: time is frames rendered.

#include <filesystem>
#include <random>
#include <vector>

#include "engine/audio/AudioEngine.h"
#include "tests/main/MainWindowFixture.h"

namespace {

struct TransportOnTheEngine : ::testing::Test {
  QTemporaryDir dir;
  testsupport::FakeMessageBoxes boxes;
  testsupport::FakeFileDialogs dialogs;
  std::unique_ptr<AudioEngine> engine;
  std::unique_ptr<TfrmMain> f;

  void SetUp() override {
    InitParpboxResources();
    const std::string folder = dir.path().toStdString() + "/";
    std::filesystem::copy_file(PARPBOX_BUILD_DIR "/fixtures/audio/tone-1s-44100-stereo.mp3",
                               folder + TrackFileName);
    Application().OverrideExeName(folder + "parpbox");
    engine = std::make_unique<AudioEngine>(TAudioOutput::Manual, 48000);
    f = std::make_unique<TfrmMain>(*engine, *engine);
    ASSERT_TRUE(boxes.boxes.empty());
    engine->WaitUntilDecoded();
  }
  void TearDown() override {
    f.reset();
    Application().OverrideExeName("");
  }
  void Render(int frames) {
    std::vector<float> out(2 * static_cast<size_t>(frames));
    engine->RenderFrames(out.data(), frames);
  }

  // Opens a take of these records for playback.
  void OpenTake(const std::vector<TPerfEvent>& records) {
    const std::string path = dir.filePath("take.ASS").toStdString();
    TPerfFile file;
    file.Assign(path);
    file.Rewrite();
    for (const TPerfEvent& r : records) file.Write(r);
    file.Close();
    dialogs.answers.push_back(path);
    f->btnOpenClick(nullptr);
    ASSERT_TRUE(f->PlayingBack);
  }

  // Renders device buffers of 256 frames and runs the player's tick whenever its
  // interval has passed in output frames, each tick late by a random 0 to maxLateMs,
  // until the run ends or frames have been rendered. stopAt (in output frames)
  // clicks Stop there.
  void PlayBack(int64_t frames, int64_t stopAt = -1, int maxLateMs = 40) {
    std::mt19937 random(7);
    const int rate = engine->OutputRate();
    int64_t nextTick = engine->FramesRendered() + int64_t(f->PlayTimer.Interval()) * rate / 1000;
    while (engine->FramesRendered() < frames && f->PlayingBack) {
      Render(256);
      if (stopAt >= 0 && engine->FramesRendered() >= stopAt) {
        f->btnStopClick(nullptr);
        stopAt = -1;
      }
      if (f->PlayingBack && engine->FramesRendered() >= nextTick) {
        f->PlayTimerTimer(nullptr);
        const int late = int(random() % unsigned(maxLateMs + 1));
        nextTick = engine->FramesRendered() + int64_t(f->PlayTimer.Interval() + late) * rate / 1000;
      }
    }
  }
  // The track frames on which clips started, in order.
  std::vector<int64_t> ClipStarts() {
    std::vector<int64_t> out;
    TClipStartEvent e;
    while (engine->PopClipStart(e)) out.push_back(e.trackFrame);
    return out;
  }
  int64_t FrameOf(int32_t ms) const { return engine->Track()->BufferFrameOfMs(ms); }
};

TEST_F(TransportOnTheEngine, TheTrackPlaysToItsEndAndTheNextTickReturnsToIdle) {
  const int32_t length = f->MediaPlayer.Length();
  EXPECT_NEAR(length, 1000, 30);
  f->btnPlayClick(nullptr);
  EXPECT_EQ(f->MediaPlayer.Mode(), TMPModes::mpPlaying);
  EXPECT_FALSE(f->btnRec->isEnabled());

  // A tick every 500 ms of output; the track ends between two of them.
  const int tickFrames = engine->OutputRate() / 2;
  int64_t endFrame = -1;
  for (int tick = 0; tick < 6 && endFrame < 0; ++tick) {
    for (int done = 0; done < tickFrames; done += 256) {
      Render(std::min(256, tickFrames - done));
      if (endFrame < 0 && f->MediaPlayer.Mode() == TMPModes::mpStopped) {
        endFrame = engine->FramesRendered();
        EXPECT_EQ(f->MediaPlayer.Position(), length);  // stopped exactly at the end
      }
    }
    f->RecordTimerTimer(nullptr);
  }
  ASSERT_GE(endFrame, 0);
  EXPECT_LE(engine->FramesRendered() - endFrame, tickFrames);  // noticed within 500 ms
  EXPECT_EQ(f->MediaPlayer.Mode(), TMPModes::mpStopped);
  EXPECT_EQ(f->MediaPlayer.Position(), 0);
  EXPECT_TRUE(f->btnRec->isEnabled());
  EXPECT_TRUE(f->btnOpen->isEnabled());
  EXPECT_TRUE(boxes.boxes.empty());
}

TEST_F(TransportOnTheEngine, StopMidTrackRewindsAndPlayStartsAgainFromTheStart) {
  f->btnPlayClick(nullptr);
  Render(24000);
  EXPECT_EQ(f->MediaPlayer.Position(), 500);
  f->btnStopClick(nullptr);
  Render(4800);
  EXPECT_EQ(f->MediaPlayer.Position(), 0);
  EXPECT_EQ(f->MediaPlayer.Mode(), TMPModes::mpStopped);
  f->btnPlayClick(nullptr);
  Render(4800);
  EXPECT_EQ(f->MediaPlayer.Position(), 100);
}

TEST_F(TransportOnTheEngine, APlayedBackTakeLandsOnTheSampleHoweverLateTheTicksCome) {
  OpenTake({{200, 1}, {215, 2}, {233, 3}, {480, 4}, {481, 5}, {700, CodeEnd}, {700, CodeEnd}});
  PlayBack(engine->OutputRate() * 2);
  // 481 is passed over, as 1 ms after a clip performed; every other clip sounds on
  // the very frame of its position.
  EXPECT_EQ(ClipStarts(),
            (std::vector<int64_t>{FrameOf(200), FrameOf(215), FrameOf(233), FrameOf(480)}));
  EXPECT_FALSE(f->PlayingBack);
  EXPECT_EQ(f->MediaPlayer.Position(), 0);
  EXPECT_TRUE(boxes.boxes.empty());
}

TEST_F(TransportOnTheEngine, ADenseTakeLandsOnTheSampleWhenTheWindowIsHeldUpForSeconds) {
  // A window whose thread is held up (a loaded machine, a niced process): every
  // tick up to 1.9 s late, over a take with clips 10 to 40 ms apart on a track of
  // three minutes. Each clip is on the mixer's list before its frame, and sounds
  // on it.
  f->MediaPlayer.Close();
  f->MediaPlayer.FileName = PARPBOX_BUILD_DIR "/fixtures/audio/track-3min-44100-stereo.mp3";
  f->MediaPlayer.Open();
  engine->WaitUntilDecoded();
  std::vector<TPerfEvent> take;
  std::vector<int64_t> frames;
  std::mt19937 random(3);
  for (int32_t at = 100; at < 8000; at += 10 + int32_t(random() % 31)) {
    take.push_back({at, uint8_t(1 + random() % 53)});
    frames.push_back(FrameOf(at));
  }
  take.push_back({8500, CodeEnd});
  OpenTake(take);
  PlayBack(engine->OutputRate() * 30, -1, 1900);
  EXPECT_FALSE(f->PlayingBack);
  EXPECT_EQ(ClipStarts(), frames);
  EXPECT_TRUE(boxes.boxes.empty());
}

TEST_F(TransportOnTheEngine, TheEndMarkerStopsTheTrackAtItsPositionNotBefore) {
  OpenTake({{600, CodeEnd}, {600, CodeEnd}});
  f->PlayTimerTimer(nullptr);  // starts the track
  int32_t lastPosition = 0;
  while (f->PlayingBack && engine->FramesRendered() < engine->OutputRate()) {
    Render(256);
    lastPosition = f->MediaPlayer.Position();
    f->PlayTimerTimer(nullptr);  // a tick after every buffer: as early as can be
  }
  EXPECT_FALSE(f->PlayingBack);
  EXPECT_GE(lastPosition, 600);
  EXPECT_LT(lastPosition, 600 + 6);  // within one buffer of it
}

TEST_F(TransportOnTheEngine, StopAfterAClipWasHandedOverKeepsItFromEverSounding) {
  OpenTake({{300, 1}, {800, CodeEnd}});
  // The clip is handed over at about 150 ms; Stop comes at 250 ms, before its frame.
  PlayBack(engine->OutputRate(), engine->OutputRate() / 4);
  EXPECT_FALSE(f->PlayingBack);
  f->btnPlayClick(nullptr);  // the track runs on past 300 ms
  Render(engine->OutputRate() / 2);
  EXPECT_TRUE(ClipStarts().empty());
}

}  // namespace
