// parpbox-tool render over the real engine: the WAV it writes, every clip on its
// frame, and the ends a render can come to.

#include <gtest/gtest.h>

#include <QDir>
#include <QTemporaryDir>
#include <cstring>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <optional>
#include <vector>

#include "engine/audio/AudioEngine.h"
#include "engine/audio/ClipBank.h"
#include "engine/audio/ClipLibrary.h"
#include "perf/PerfFile.h"
#include "tools/parpbox-tool/Render.h"
#include "tools/parpbox-tool/Take.h"
#include "tools/parpbox-tool/Wav.h"

namespace {

const char* kTrack = PARPBOX_BUILD_DIR "/resources/demo-track.mp3";

std::vector<uint8_t> Take(std::initializer_list<TPerfEvent> records) {
  return TakeBytes(records);
}

struct Wav {
  int rate = 0;
  std::vector<int16_t> samples;  // interleaved stereo
  int64_t Frames() const { return int64_t(samples.size() / 2); }
};

uint32_t Le32(const std::vector<char>& b, size_t at) {
  return uint32_t(uint8_t(b[at])) | uint32_t(uint8_t(b[at + 1])) << 8 |
         uint32_t(uint8_t(b[at + 2])) << 16 | uint32_t(uint8_t(b[at + 3])) << 24;
}

Wav ReadWav(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  const std::vector<char> b{std::istreambuf_iterator<char>(in), {}};
  Wav wav;
  EXPECT_GE(b.size(), 44u);
  if (b.size() < 44) return wav;
  EXPECT_EQ(std::string(b.data(), 4), "RIFF");
  EXPECT_EQ(std::string(b.data() + 8, 8), "WAVEfmt ");
  EXPECT_EQ(Le32(b, 4), b.size() - 8);
  EXPECT_EQ(Le32(b, 40), b.size() - 44);
  EXPECT_EQ(uint8_t(b[22]), 2);   // stereo
  EXPECT_EQ(uint8_t(b[34]), 16);  // bits
  wav.rate = int(Le32(b, 24));
  wav.samples.resize((b.size() - 44) / 2);
  std::memcpy(wav.samples.data(), b.data() + 44, wav.samples.size() * 2);
  return wav;
}

class Render : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(InstalledClipLibrary().error, ""); }
  TRenderResult Run(const std::vector<uint8_t>& take, const std::string& name,
                    const std::string& track = kTrack) {
    return RenderTake(take, track, dir.path().toStdString() + "/" + name);
  }
  Wav Read(const std::string& name) { return ReadWav(dir.path().toStdString() + "/" + name); }
  QTemporaryDir dir;
};

// The first frame at which two renders differ, or -1.
int64_t FirstDifference(const Wav& a, const Wav& b) {
  const size_t n = std::min(a.samples.size(), b.samples.size());
  for (size_t i = 0; i < n; ++i)
    if (a.samples[i] != b.samples[i]) return int64_t(i / 2);
  return -1;
}

TEST_F(Render, TheExampleTakeLandsEachClipOnTheFrameOfItsPosition) {
  // The 32-byte example, and the same take with the clips alone left out.
  const TRenderResult full =
      Run(Take({{1500, 11}, {2250, 1}, {4000, 255}, {4000, 255}}), "example.wav");
  ASSERT_TRUE(full.ok) << full.error;
  const TRenderResult bare = Run(Take({{4000, 255}, {4000, 255}}), "bare.wav");
  ASSERT_TRUE(bare.ok) << bare.error;
  EXPECT_TRUE(full.readError.empty());
  EXPECT_EQ(full.rate, 44100);
  EXPECT_EQ(full.firstTrackFrame, 0);
  const Wav example = Read("example.wav"), track = Read("bare.wav");
  EXPECT_EQ(example.rate, 44100);
  EXPECT_EQ(example.Frames(), full.frames);
  // Both run to the end marker at 4 s; the example then plays on to the end of
  // F01, which still sounds there (AClipSoundingAtTheEndMarker...).
  EXPECT_GE(example.Frames(), 4 * 44100);
  EXPECT_GE(track.Frames(), 4 * 44100);
  EXPECT_LT(track.Frames(), 4 * 44100 + 44100 / 10);

  // Up to 1.5 s the two are the track alone. F11 moved to 2.011 s starts as
  // many frames after that position's own frame (88686, rounded up) as it did
  // after 1.5 s's (66150): each clip lands on the frame of its position, its
  // own quiet first samples aside.
  const int64_t at = FirstDifference(example, track);
  ASSERT_GE(at, 66150);
  ASSERT_TRUE(Run(Take({{2011, 11}, {4000, 255}}), "moved.wav").ok);
  EXPECT_EQ(FirstDifference(Read("moved.wav"), track) - 88686, at - 66150);
  EXPECT_LT(at - 66150, 44100 / 20);
  // The second clip cuts the first off at 2.25 s: from there the render is the
  // track and F01, whatever F11 still had to play.
  const TRenderResult second = Run(Take({{2250, 1}, {4000, 255}}), "second.wav");
  ASSERT_TRUE(second.ok) << second.error;
  const Wav alone = Read("second.wav");
  const int64_t ramp = 3 * 44100 / 1000 + 1;
  for (int64_t f = 99225 + ramp; f < 4 * 44100; ++f) {
    ASSERT_EQ(example.samples[size_t(2 * f)], alone.samples[size_t(2 * f)]) << "frame " << f;
  }
}

TEST_F(Render, PauseAndResumeCodesHoldTheTrackAsLongAsTheTakeSays) {
  // Code 254 pauses the track at 1 s; code 253, due 0.5 s later, resumes it
  // after half a second of output; the end marker comes at 2 s on the track.
  const TRenderResult r = Run(Take({{1000, 254}, {1500, 253}, {2000, 255}}), "paused.wav");
  ASSERT_TRUE(r.ok) << r.error;
  const Wav wav = Read("paused.wav");
  EXPECT_GE(wav.Frames(), 44100 * 5 / 2);
  EXPECT_LT(wav.Frames(), 44100 * 5 / 2 + 44100 / 10);
  // Silent while paused, once the track's fade is over (the pause falls on the
  // first block boundary after 1 s).
  for (int64_t f = 44100 + 44100 / 20; f < 44100 * 3 / 2; ++f)
    ASSERT_EQ(wav.samples[size_t(2 * f)], 0) << "frame " << f;

  // 254 toggles, as the window's media player does: the second one resumes.
  // Paused from 1 s to 2 s of output, playing again to 3 s on the track at 4 s,
  // paused again until the end marker, which comes a second later.
  const TRenderResult toggled =
      Run(Take({{1000, 254}, {2000, 254}, {3000, 254}, {4000, 255}}), "toggled.wav");
  ASSERT_TRUE(toggled.ok) << toggled.error;
  EXPECT_TRUE(toggled.readError.empty());
  const Wav t = Read("toggled.wav");
  EXPECT_GE(t.Frames(), 5 * 44100);
  EXPECT_LT(t.Frames(), 5 * 44100 + 44100 / 10);
  const auto silent = [&](double from, double to) {
    for (int64_t f = int64_t(from * 44100); f < int64_t(to * 44100); ++f)
      if (t.samples[size_t(2 * f)] != 0) return false;
    return true;
  };
  EXPECT_TRUE(silent(1.05, 1.95));
  EXPECT_FALSE(silent(2.05, 3.95));
  EXPECT_TRUE(silent(4.05, 4.95));
}

TEST_F(Render, AClipWhileTheTrackIsPausedFiresOnceItsDelayHasPassed) {
  // Paused at 1 s, F11 0.5 s later on the still track, the end a second after it.
  const TRenderResult r = Run(Take({{1000, 254}, {1500, 11}, {2500, 255}}), "still.wav");
  ASSERT_TRUE(r.ok) << r.error;
  const Wav wav = Read("still.wav");
  int64_t first = -1;  // the clip's first sound after the track's fade
  for (int64_t f = 44100 + 44100 / 20; f < wav.Frames() && first < 0; ++f)
    if (wav.samples[size_t(2 * f)] != 0) first = f;
  ASSERT_GE(first, 0);
  EXPECT_GE(first, 44100 * 3 / 2);
  EXPECT_LT(first, 44100 * 3 / 2 + 44100 / 20);
}

TEST_F(Render, AClipSoundingAtTheEndMarkerPlaysToItsEnd) {
  ClipBank bank(ClipBank::Installed());
  const std::optional<TClipView> clip = bank.Find("F01");
  ASSERT_TRUE(clip.has_value());
  const int64_t clipFrames = clip->frames * 44100 / clip->rate;
  const int64_t start = 2250 * 441 / 10;  // F01's position's frame
  ASSERT_GT(start + clipFrames, 4 * 44100 + 44100 / 10) << "F01 ends before the end marker";

  ASSERT_TRUE(Run(Take({{2250, 1}, {4000, 255}, {4000, 255}}), "tail.wav").ok);
  const Wav wav = Read("tail.wav");
  // The whole clip, then no more than a block and the resampler's few frames.
  EXPECT_GE(wav.Frames(), start + clipFrames);
  EXPECT_LT(wav.Frames(), start + clipFrames + 44100 / 20);
  // After the track's fade the clip sounds on alone, and it ends in its own
  // silence, not on a step.
  int64_t sounding = 0;
  for (int64_t f = 4 * 44100 + 44100 / 10; f < start + clipFrames - 44100 / 10; ++f)
    sounding += wav.samples[size_t(2 * f)] != 0;
  EXPECT_GT(sounding, (start + clipFrames - 4 * 44100) / 2);
  const int64_t last = wav.Frames() - 1;
  EXPECT_EQ(wav.samples[size_t(2 * last)], 0);
  EXPECT_EQ(wav.samples[size_t(2 * last + 1)], 0);
}

TEST_F(Render, ARunEndsWhereThePlaybackRunInTheWindowEnds) {
  // A take cut short (the window closed while recording) sounds its last clip:
  // the run ends once that clip has started, as the same take with its end
  // marker at that clip does, to the sample.
  const TRenderResult cut = Run(Take({{1000, 32}, {2500, 32}}), "cut.wav");
  ASSERT_TRUE(cut.ok) << cut.error;
  EXPECT_EQ(cut.readError, "Read beyond end of file");
  const TRenderResult ended =
      Run(Take({{1000, 32}, {2500, 32}, {2500, 255}, {2500, 255}}), "ended.wav");
  ASSERT_TRUE(ended.ok) << ended.error;
  const Wav a = Read("cut.wav"), b = Read("ended.wav");
  EXPECT_GT(a.Frames(), 2500 * 441 / 10);
  EXPECT_EQ(a.Frames(), b.Frames());
  EXPECT_EQ(FirstDifference(a, b), -1);

  // A take without one whole record has nothing to render: an earlier file stays.
  const std::string earlier = dir.path().toStdString() + "/earlier.wav";
  std::ofstream(earlier) << "before";
  const TRenderResult empty = Run(Take({}), "earlier.wav");
  ASSERT_TRUE(empty.ok) << empty.error;
  EXPECT_FALSE(empty.written);
  EXPECT_EQ(empty.readError, "Read beyond end of file");
  std::ifstream kept(earlier);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "before");

  // An end marker past the track's end: the run ends with the track, as the
  // window's end-of-track watch ends it, not at the marker.
  AudioEngine engine(TAudioOutput::Manual);
  ASSERT_TRUE(engine.Open(kTrack).ok);
  engine.WaitUntilDecoded();
  const int64_t trackFrames = int64_t(engine.Length()) * 441 / 10;
  const TRenderResult past = Run(Take({{1000, 32}, {600000, 255}, {600000, 255}}), "past.wav");
  ASSERT_TRUE(past.ok) << past.error;
  EXPECT_GE(past.frames, trackFrames);
  EXPECT_LT(past.frames, trackFrames + 44100 / 10);
}

TEST_F(Render, ErrorsSayWhatFailed) {
  const TRenderResult noTrack =
      Run(Take({{1000, 255}}), "x.wav", dir.path().toStdString() + "/none.mp3");
  EXPECT_FALSE(noTrack.ok);
  EXPECT_NE(noTrack.error.find("none.mp3"), std::string::npos) << noTrack.error;
  const TRenderResult noFolder =
      RenderTake(Take({{1000, 255}}), kTrack, dir.path().toStdString() + "/missing/out.wav");
  EXPECT_FALSE(noFolder.ok);
  EXPECT_NE(noFolder.error.find("cannot create"), std::string::npos) << noFolder.error;
}

TEST(WavWriter, RoundsAndClampsEachSampleTo16Bits) {
  EXPECT_EQ(TWavWriter::ToSample(0.0f), 0);
  EXPECT_EQ(TWavWriter::ToSample(1.0f), 32767);
  EXPECT_EQ(TWavWriter::ToSample(-1.0f), -32767);
  EXPECT_EQ(TWavWriter::ToSample(2.0f), 32767);
  EXPECT_EQ(TWavWriter::ToSample(-3.0f), -32767);
  EXPECT_EQ(TWavWriter::ToSample(0.5f / 32767), 1);  // half a step rounds away from zero
}

// Given its length, the writer holds to it: the header says so from the start,
// and a frame more or fewer is an error (the output would be a broken file).
TEST(WavWriter, ALengthGivenAheadIsHeldTo) {
  QTemporaryDir dir;
  const std::string path = dir.path().toStdString() + "/held.wav";
  const float frames[8] = {0.5f, -0.5f, 0.25f, -0.25f, 1.0f, -1.0f, 0.0f, 0.0f};
  {
    TWavWriter longer;
    ASSERT_TRUE(longer.Create(path, 44100, 2));
    ASSERT_TRUE(longer.Write(frames, 2));
    EXPECT_FALSE(longer.Write(frames, 1));
    EXPECT_NE(longer.Error().find("longer than the length its header gives"), std::string::npos);
  }
  {
    TWavWriter shorter;
    ASSERT_TRUE(shorter.Create(path, 44100, 4));
    ASSERT_TRUE(shorter.Write(frames, 3));
    EXPECT_FALSE(shorter.Finish());
    EXPECT_NE(shorter.Error().find("shorter than the length its header gives"), std::string::npos);
  }
  EXPECT_TRUE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).isEmpty());
  TWavWriter exact;
  ASSERT_TRUE(exact.Create(path, 44100, 4));
  ASSERT_TRUE(exact.Write(frames, 4));
  ASSERT_TRUE(exact.Finish());
  const Wav wav = ReadWav(path);  // its sizes checked there
  EXPECT_EQ(wav.Frames(), 4);
  EXPECT_EQ(wav.samples[4], 32767);
}

}  // namespace
