// Clips scheduled at track positions, rendered by hand: several waiting at once,
// in whatever order they were handed over, live clips among them, and cancelled
// by Stop and Rewind before they sound.
#include <gtest/gtest.h>

#include <vector>

#include "engine/audio/AudioEngine.h"
#include "tests/engine/AudioTestSupport.h"

namespace {

using audiotest::ConstantWave;
using audiotest::Fixture;
using audiotest::Render;

// A playing one-second track at 44100 Hz (track frame = output frame) and three
// clips long enough that every start cuts the clip before it off.
struct Scheduled : ::testing::Test {
  audiotest::ClipMap clips;
  std::unique_ptr<AudioEngine> engine;

  void SetUp() override {
    for (const char* name : {"F01", "F02", "F03"}) {
      clips.files[std::string(":/clips/") + name + ".wav"] = ConstantWave(1, 44100, 30000, 140);
    }
    engine = std::make_unique<AudioEngine>(TAudioOutput::Manual, 44100, clips.Source());
    ASSERT_TRUE(engine->Open(Fixture("tone-1s-44100-stereo.mp3")).ok);
    engine->WaitUntilDecoded();
    ASSERT_TRUE(engine->Play());
  }
  // Every clip start journalled so far: the track frame it started on (-1: no
  // track) and whether it had waited for that frame.
  std::vector<std::pair<int64_t, bool>> Starts() {
    std::vector<std::pair<int64_t, bool>> out;
    TClipStartEvent e;
    while (engine->PopClipStart(e)) out.emplace_back(e.trackFrame, e.scheduled);
    return out;
  }
  void At(const char* clip, int32_t ms) {
    ASSERT_TRUE(engine->PlayResource(clip, TClipStart::AtTrack(ms)));
  }
};

TEST_F(Scheduled, ClipsWaitingTogetherEachStartOnTheFrameOfTheirOwnPosition) {
  for (const bool reversed : {false, true}) {
    SCOPED_TRACE(reversed ? "handed over out of order" : "handed over in order");
    ASSERT_TRUE(engine->SeekToStart());
    ASSERT_TRUE(engine->Play());
    Render(*engine, 256);
    Starts();
    if (reversed) {
      At("F03", 300);
      At("F02", 200);
      At("F01", 100);
    } else {
      At("F01", 100);
      At("F02", 200);
      At("F03", 300);
    }
    // Rendered in odd blocks, so that no frame lies on a block's edge.
    for (int i = 0; i < 60; ++i) Render(*engine, 311);
    EXPECT_EQ(Starts(),
              (std::vector<std::pair<int64_t, bool>>{{4410, true}, {8820, true}, {13230, true}}));
  }
}

TEST_F(Scheduled, AClipStartsExactlyOnItsFrameWithinARenderedBlock) {
  At("F01", 250);  // buffer frame 11025
  Render(*engine, 11000);
  std::vector<float> out = Render(*engine, 64);
  // The track is a tone; the clip adds a small constant: the step shows where it begins.
  std::vector<float> track;
  {
    AudioEngine alone(TAudioOutput::Manual, 44100, clips.Source());
    ASSERT_TRUE(alone.Open(Fixture("tone-1s-44100-stereo.mp3")).ok);
    alone.WaitUntilDecoded();
    ASSERT_TRUE(alone.Play());
    Render(alone, 11000);
    track = Render(alone, 64);
  }
  for (int i = 0; i < 64; ++i) {
    const float clip = out[2 * i] - track[2 * i];
    if (i < 25) {
      EXPECT_FLOAT_EQ(clip, 0.0f) << "frame " << 11000 + i;
    } else {
      EXPECT_NEAR(clip, audiotest::U8(140), 1e-6) << "frame " << 11000 + i;
    }
  }
}

TEST_F(Scheduled, ALiveClipSoundsAtOnceAndTheNextScheduledOneCutsItOff) {
  At("F01", 200);
  Render(*engine, 2000);
  ASSERT_TRUE(engine->PlayResource("F02"));  // a key between the hand-over and the frame
  Render(*engine, 10000);
  EXPECT_EQ(Starts(), (std::vector<std::pair<int64_t, bool>>{{2000, false}, {8820, true}}));
}

TEST_F(Scheduled, StopAndRewindDropEveryClipThatHasNotStarted) {
  const struct {
    const char* name;
    bool (AudioEngine::*end)();
  } rows[] = {{"Stop", &AudioEngine::Stop}, {"Rewind", &AudioEngine::SeekToStart}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    ASSERT_TRUE(engine->SeekToStart());
    ASSERT_TRUE(engine->Play());
    Render(*engine, 1000);
    Starts();
    At("F01", 100);
    At("F02", 300);
    Render(*engine, 5000);  // F01 has started, F02 waits
    ASSERT_TRUE(((*engine).*row.end)());
    ASSERT_TRUE(engine->Play());  // the track runs on past 300 ms: F02 never comes
    Render(*engine, 30000);
    EXPECT_EQ(Starts(), (std::vector<std::pair<int64_t, bool>>{{4410, true}}));
  }
}

TEST_F(Scheduled, ClipsBeyondTheTracksEndNeverStart) {
  At("F01", 5000);
  Render(*engine, 60000);  // the track ends at 44100
  EXPECT_EQ(engine->Mode(), TMPModes::mpStopped);
  EXPECT_TRUE(Starts().empty());
}

}  // namespace
