// The transport over the real audio engine, rendered by hand: time is frames rendered.

#include <filesystem>
#include <vector>

#include "platform/audio/AudioEngine.h"
#include "tests/main/MainWindowFixture.h"

namespace {

struct TransportOnTheEngine : ::testing::Test {
  QTemporaryDir dir;
  testsupport::FakeMessageBoxes boxes;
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

}  // namespace
