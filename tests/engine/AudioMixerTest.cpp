// The mixer rendered by hand: where clips start, how they cut each other off,
// how resampled clips end, and which clip a name plays.
#include <gtest/gtest.h>

#include <cmath>

#include "engine/audio/AudioEngine.h"
#include "engine/audio/SpscQueue.h"
#include "tests/engine/AudioTestSupport.h"

namespace {

using audiotest::ClipMap;
using audiotest::ConstantWave;
using audiotest::MakeWave;
using audiotest::Render;
using audiotest::U8;

// A clip whose every frame is different, so a wrong start or a skipped frame shows.
// Every level below the output limiter's knee (about 0.9 of full scale), so each sample
// comes out exactly as it went in.
std::vector<uint8_t> Ramp(int frames) {
  std::vector<uint8_t> samples;
  for (int i = 0; i < frames; ++i) samples.push_back(uint8_t(13 + i % 231));
  return samples;
}

class Mixer44100 : public ::testing::Test {
 protected:
  Mixer44100() {
    clips.files[":/clips/F01.wav"] = MakeWave(1, 44100, Ramp(1000));
    clips.files[":/clips/F02.wav"] = ConstantWave(2, 44100, 2000, 192);  // +0.5
    clips.files[":/clips/F03.wav"] = ConstantWave(1, 44100, 2000, 64);   // -0.5
    clips.files[":/clips/F04.wav"] = MakeWave(2, 44100, {20, 240, 30, 230, 40, 220});
    clips.files[":/clips/F05.wav"] = ConstantWave(1, 44100, 100, 140);
    clips.files[ClipBank::kDefaultPath] = ConstantWave(1, 44100, 300, 32);
    clips.files[":/clips/F06.wav"] = QByteArray("not a wave");
  }
  ClipMap clips;
};

TEST_F(Mixer44100, ClipStartsAtTheNextRenderedFrameWithEverySample) {
  AudioEngine engine(TAudioOutput::Manual, 44100, clips.Source());
  Render(engine, 100);
  ASSERT_TRUE(engine.PlayResource("F01"));
  const std::vector<float> out = Render(engine, 1200);
  const std::vector<uint8_t> ramp = Ramp(1000);
  for (int i = 0; i < 1000; ++i) {
    ASSERT_EQ(out[2 * i], U8(ramp[i])) << "frame " << i;
    ASSERT_EQ(out[2 * i + 1], U8(ramp[i])) << "frame " << i;  // mono on both sides
  }
  for (int i = 1000; i < 1200; ++i) ASSERT_EQ(out[2 * i], 0.0f) << "frame " << i;
  const TClipStatus status = engine.LastClip();
  EXPECT_EQ(status.startFrame, 100);
  EXPECT_EQ(status.endFrame, 1100);
  EXPECT_EQ(engine.FramesRendered(), 1300);
}

TEST(MixerLimiter, BendsPeaksPastTheKneeSmoothlyAndNeverPastFullScale) {
  ClipMap loud;
  // Full-scale square wave: +0.99 and -1.0, far above the knee.
  std::vector<uint8_t> square;
  for (int i = 0; i < 400; ++i) square.push_back((i / 50) % 2 ? 0 : 255);
  loud.files[":/clips/F01.wav"] = MakeWave(1, 44100, square);
  loud.files[ClipBank::kDefaultPath] = ConstantWave(1, 44100, 10, 128);
  AudioEngine engine(TAudioOutput::Manual, 44100, loud.Source());
  ASSERT_TRUE(engine.PlayResource("F01"));
  const std::vector<float> out = Render(engine, 400);
  for (int i = 0; i < 400; ++i) {
    const float in = U8(square[i]);
    ASSERT_LT(std::fabs(out[2 * i]), 1.0f) << i;
    ASSERT_GT(std::fabs(out[2 * i]), 0.9f) << i;           // bent, not cut down to the knee
    ASSERT_LT(std::fabs(out[2 * i]), std::fabs(in)) << i;  // and below what went in
    ASSERT_EQ(std::signbit(out[2 * i]), std::signbit(in)) << i;
  }
}

TEST_F(Mixer44100, StereoClipKeepsItsSides) {
  AudioEngine engine(TAudioOutput::Manual, 44100, clips.Source());
  ASSERT_TRUE(engine.PlayResource("F04"));
  const std::vector<float> out = Render(engine, 4);
  EXPECT_EQ(std::vector<float>(out.begin(), out.begin() + 8),
            (std::vector<float>{U8(20), U8(240), U8(30), U8(230), U8(40), U8(220), 0, 0}));
}

TEST_F(Mixer44100, NewFiringStartsOnItsFrameWhileTheCutOffClipFadesOut) {
  AudioEngine engine(TAudioOutput::Manual, 44100, clips.Source());
  const int ramp = engine.RampFrames();
  ASSERT_GT(ramp, 44);   // a few milliseconds
  ASSERT_LT(ramp, 441);  // and not more
  ASSERT_TRUE(engine.PlayResource("F02"));
  Render(engine, 50);
  ASSERT_TRUE(engine.PlayResource("F03"));
  const std::vector<float> out = Render(engine, 1000);
  EXPECT_EQ(engine.LastClip().startFrame, 50);
  // The first clip fades from +0.5 to nothing, without a step; the second sounds at once.
  float previous = 0.5f;
  for (int i = 0; i < ramp; ++i) {
    const float old = out[2 * i] - U8(64);
    ASSERT_LT(old, previous) << "frame " << i;
    ASSERT_GT(previous - old, 0.0f);
    ASSERT_LT(previous - old, 0.5f / ramp + 1e-6f) << "frame " << i;
    previous = old;
  }
  EXPECT_NEAR(previous, 0.0f, 0.5f / ramp + 1e-6f);
  for (int i = ramp; i < 1000; ++i) ASSERT_EQ(out[2 * i], U8(64)) << "frame " << i;
}

TEST_F(Mixer44100, RefiringTheSameClipStartsItAgainFromItsBeginning) {
  AudioEngine engine(TAudioOutput::Manual, 44100, clips.Source());
  ASSERT_TRUE(engine.PlayResource("F01"));
  Render(engine, 500);
  ASSERT_TRUE(engine.PlayResource("F01"));
  const std::vector<float> out = Render(engine, 1200);
  const std::vector<uint8_t> ramp = Ramp(1000);
  // After the fade of the first playing, only the new one from its start remains.
  for (int i = engine.RampFrames(); i < 1000; ++i) ASSERT_EQ(out[2 * i], U8(ramp[i])) << i;
  EXPECT_EQ(engine.LastClip().startFrame, 500);
  EXPECT_EQ(engine.LastClip().endFrame, 1500);
}

TEST_F(Mixer44100, UnknownNamesPlayTheDefaultSound) {
  for (const char* name : {"F00", "F-5", "F99", "F55", "F1", "f05", ""}) {
    AudioEngine engine(TAudioOutput::Manual, 44100, clips.Source());
    ASSERT_TRUE(engine.PlayResource(name)) << name;
    const std::vector<float> out = Render(engine, 400);
    EXPECT_EQ(out[0], U8(32)) << name;
    EXPECT_EQ(out[2 * 299], U8(32)) << name;
    EXPECT_EQ(out[2 * 300], 0.0f) << name;
  }
  AudioEngine engine(TAudioOutput::Manual, 44100, clips.Source());
  ASSERT_TRUE(engine.PlayResource("F05"));
  EXPECT_EQ(Render(engine, 1)[0], U8(140));
}

TEST_F(Mixer44100, MissingOrInvalidClipPlaysNothingAndSaysSo) {
  AudioEngine engine(TAudioOutput::Manual, 44100, clips.Source());
  ASSERT_TRUE(engine.PlayResource("F05"));
  Render(engine, 10);
  EXPECT_FALSE(engine.PlayResource("F06"));  // not a wave
  EXPECT_FALSE(engine.PlayResource("F40"));  // not in the bank
  const std::vector<float> out = Render(engine, 200);
  // The clip that was sounding goes on untouched.
  EXPECT_EQ(out[0], U8(140));
  EXPECT_EQ(out[2 * 89], U8(140));
  EXPECT_EQ(out[2 * 90], 0.0f);
  EXPECT_EQ(engine.LastClip().started, 1u);

  ClipMap empty;
  AudioEngine bare(TAudioOutput::Manual, 44100, empty.Source());
  EXPECT_FALSE(bare.PlayResource("F01"));  // nor a default sound to fall back on
  EXPECT_FALSE(bare.PlayResource("F00"));
}

// Resampled clips last exactly their length at the output rate, tail included.
TEST(MixerResampling, ClipsLastTheirLengthAtTheOutputRate) {
  struct Row {
    int channels, clipRate, outputRate;
    int64_t frames;
  };
  for (Row row :
       {Row{1, 11025, 44100, 9702}, Row{1, 32000, 44100, 22272}, Row{2, 11025, 44100, 3000},
        Row{2, 44100, 48000, 4410}, Row{1, 32000, 48000, 1000},
        // Whole chunks of the converter's input: the last one ends exactly at its buffer's end.
        Row{1, 11025, 44100, 2048}, Row{2, 32000, 48000, 4096}}) {
    // A full-scale 1 kHz square wave, loud to the last sample.
    std::vector<uint8_t> samples;
    for (int64_t i = 0; i < row.frames; ++i) {
      const uint8_t v = (i * 2000 / row.clipRate) % 2 ? 28 : 228;
      for (int c = 0; c < row.channels; ++c) samples.push_back(v);
    }
    ClipMap clips;
    clips.files[":/clips/F01.wav"] = MakeWave(row.channels, row.clipRate, samples);
    AudioEngine engine(TAudioOutput::Manual, row.outputRate, clips.Source());
    ASSERT_TRUE(engine.PlayResource("F01"));
    const int64_t expected = (row.frames * row.outputRate + row.clipRate - 1) / row.clipRate;
    const std::vector<float> out = Render(engine, int(expected) + 2000);
    const TClipStatus status = engine.LastClip();
    EXPECT_EQ(status.startFrame, 0);
    EXPECT_EQ(status.endFrame, expected) << row.clipRate << " -> " << row.outputRate;
    // Sound up to the last few milliseconds, silence after.
    float tail = 0;
    for (int64_t i = expected - row.outputRate / 200; i < expected - 30; ++i) {
      tail = std::max(tail, std::fabs(out[2 * i]));
    }
    EXPECT_GT(tail, 0.5f) << row.clipRate << " -> " << row.outputRate;
    for (int64_t i = expected; i < expected + 2000; ++i) ASSERT_EQ(out[2 * i], 0.0f) << i;
  }
}

TEST(MixerQueue, FullAndEmptyAreExplicit) {
  SpscQueue<int, 4> queue;
  int item = -1;
  EXPECT_FALSE(queue.TryPop(item));
  EXPECT_EQ(item, -1);
  for (int i = 0; i < 4; ++i) EXPECT_TRUE(queue.TryPush(i));
  EXPECT_FALSE(queue.TryPush(4));
  for (int i = 0; i < 4; ++i) {
    ASSERT_TRUE(queue.TryPop(item));
    EXPECT_EQ(item, i);
  }
  EXPECT_FALSE(queue.TryPop(item));
  EXPECT_TRUE(queue.TryPush(5));  // wraps around
  ASSERT_TRUE(queue.TryPop(item));
  EXPECT_EQ(item, 5);
}

TEST_F(Mixer44100, FiringsBeyondWhatTheQueueHoldsAreRefusedUntilTheMixerRuns) {
  AudioEngine engine(TAudioOutput::Manual, 44100, clips.Source());
  int accepted = 0;
  while (engine.PlayResource("F05") && accepted < 10000) ++accepted;
  EXPECT_GT(accepted, 16);
  EXPECT_LT(accepted, 10000);
  Render(engine, 1);
  EXPECT_TRUE(engine.PlayResource("F05"));
}

}  // namespace
