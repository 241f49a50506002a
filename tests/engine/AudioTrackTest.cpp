// The backing track in the audio engine, rendered by hand: opening (and refusing)
// files, the one clock, the end of the track, the transport commands, and clips
// scheduled at a track position.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QTemporaryDir>
#include <cmath>
#include <fstream>
#include <random>

#include "engine/MediaPlayer.h"
#include "engine/audio/AudioEngine.h"
#include "engine/audio/Mp3Track.h"
#include "tests/engine/AudioTestSupport.h"

namespace {

using audiotest::Fixture;
using audiotest::Render;
using audiotest::RenderUntilStopped;

// The three fixtures differ in length, channel count and rate: one second at 44100 Hz in stereo
// and in mono, and two seconds at 48000 Hz, which the engine must convert to its output rate.
const std::string kStereo = Fixture("tone-1s-44100-stereo.mp3");
const std::string kMono = Fixture("tone-1s-44100-mono.mp3");
const std::string k48000 = Fixture("tone-2s-48000-stereo.mp3");

// Reads the whole file as bytes; a file that cannot be opened gives an empty string. Used below to
// cut a real track short.
std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Each test gets a temporary folder of its own, removed with the fixture; Write puts bytes at a
// name in it and returns the full path.
class TrackFiles : public ::testing::Test {
 protected:
  std::string Write(const std::string& name, const std::string& bytes) {
    const std::string path = dir.filePath(QString::fromStdString(name)).toStdString();
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // its path is handed back.
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }
  QTemporaryDir dir;
};

TEST_F(TrackFiles, BadFilesAreRefusedWithAClearText) {
  // A fixed seed gives the same noise on every run, so the decoder's message for it stays the
  // same.
  std::mt19937 random(7);
  std::string noise(200000, '\0');
  for (char& c : noise) c = char(random());
  // A real WAV file of one second of stereo, refused for its contents and not its name.
  const std::string wave =
      audiotest::ConstantWave(2, 44100, 44100, 100).toStdString();  // a WAV named .mp3
  struct Row {
    std::string what, path, text;
  };
  const std::string fifo = dir.filePath("fifo.mp3").toStdString();
  // The named pipe is made before the rows because its row only names the path; nothing ever
  // writes to it.
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // Most refusals share kNotAnMp3Track; only long noise passes the decoder's first checks and
  // brings its own message, and a missing file gives the system's reason.
  const std::vector<Row> rows = {
      {"empty", Write("empty.mp3", ""), kNotAnMp3Track},
      {"text", Write("text.mp3", "These are the words of a song, not its sound.\n"),
       kNotAnMp3Track},
      {"short noise", Write("short.mp3", noise.substr(0, 3000)), kNotAnMp3Track},
      {"noise", Write("noise.mp3", noise),
       "Failed to find valid MPEG data within limit on resync."},
      {"truncated", Write("cut.mp3", ReadAll(kStereo).substr(0, 300)), kNotAnMp3Track},
      {"wave", Write("wave.mp3", wave), kNotAnMp3Track},
      {"missing", dir.filePath("nothing.mp3").toStdString(),
       "Cannot open the file: No such file or directory"},
      {"folder", dir.path().toStdString(), kNotAnMp3Track},
      {"named pipe", fifo, kNotAnMp3Track},
  };
  // One engine takes every row in turn, so each failed open must leave it as a fresh one: not
  // open, not ready, at zero, with Play refused.
  AudioEngine engine(TAudioOutput::Manual);
  for (const Row& row : rows) {
    const TrackOpenResult result = engine.Open(row.path);
    EXPECT_FALSE(result.ok) << row.what;
    EXPECT_EQ(result.errorText, row.text) << row.what;
    EXPECT_FALSE(engine.IsOpen()) << row.what;
    EXPECT_EQ(engine.Mode(), TMPModes::mpNotReady) << row.what;
    EXPECT_EQ(engine.Position(), 0) << row.what;
    EXPECT_EQ(engine.Length(), 0) << row.what;
    EXPECT_FALSE(engine.Play()) << row.what;
  }
}

TEST(Track, OpensStoppedAtZeroWithItsExactLength) {
  struct Row {
    std::string path;
    int32_t length;
    int channels, rate;
    // Frames are counted at the engine's output rate, so the two seconds at 48000 Hz come to 2 ×
    // 44100 = 88200.
    int64_t frames;  // at 44100 Hz
  };
  for (const Row& row : {Row{kStereo, 1000, 2, 44100, 44100}, Row{kMono, 1000, 1, 44100, 44100},
                         Row{k48000, 2000, 2, 48000, 88200}}) {
    AudioEngine engine(TAudioOutput::Manual, 44100);
    const TrackOpenResult result = engine.Open(row.path);
    ASSERT_TRUE(result.ok) << row.path << ": " << result.errorText;
    EXPECT_TRUE(engine.IsOpen());
    EXPECT_EQ(engine.Mode(), TMPModes::mpStopped);
    EXPECT_EQ(engine.Position(), 0);
    EXPECT_EQ(engine.Length(), row.length);
    const TTrackBuffer* track = engine.Track();
    EXPECT_EQ(track->channels, row.channels);
    EXPECT_EQ(track->trackRate, row.rate);
    EXPECT_EQ(track->frames, row.frames);
    EXPECT_TRUE(track->LengthKnown());
    // The head and the ring, whatever the track's length.
    EXPECT_EQ(engine.TrackBytes(),
              size_t(kTrackHeadSeconds + kTrackRingSeconds) * 44100 * size_t(row.channels) * 2);
  }
}

TEST(Track, PlaysItsDecodedFramesAfterAShortFadeIn) {
  AudioEngine engine(TAudioOutput::Manual, 44100);
  ASSERT_TRUE(engine.Open(kStereo).ok);
  // Decoding is awaited before Play, so that the frames compared below are all at hand.
  engine.WaitUntilDecoded();
  ASSERT_TRUE(engine.Play());
  // Render fills its buffer with 99 first, so any sample the engine leaves unwritten fails the
  // comparison.
  const std::vector<float> out = Render(engine, 4000);
  const std::vector<int16_t> samples = DecodeWholeMp3Track(kStereo, 44100).samples;
  const int ramp = engine.RampFrames();
  // The first RampFrames frames are faded in; only the frames after them must equal the reference
  // decode exactly, scaled from 16-bit by 1/32768.
  for (int i = ramp; i < 4000; ++i) {
    ASSERT_EQ(out[2 * i], float(samples[2 * i]) / 32768.0f) << i;
    ASSERT_EQ(out[2 * i + 1], float(samples[2 * i + 1]) / 32768.0f) << i;
  }
  // Without this check a silent track would pass against a silent reference.
  float loudest = 0;
  for (float v : out) loudest = std::max(loudest, std::fabs(v));
  EXPECT_GT(loudest, 0.3f);  // the tone is there
}

// At the natural end the track stands stopped with Position == Length, however
// the frames are rendered and whatever the file's rate.
TEST(Track, EndsStoppedWithPositionEqualToLength) {
  struct Row {
    std::string path;
    int outputRate, step;
  };
  // Steps of 256, 999 and 4096 frames; 999 divides none of the lengths, so the end falls inside a
  // step.
  for (const Row& row : {Row{kStereo, 44100, 256}, Row{kStereo, 44100, 999}, Row{kMono, 48000, 256},
                         Row{k48000, 44100, 256}, Row{k48000, 48000, 4096}}) {
    AudioEngine engine(TAudioOutput::Manual, row.outputRate);
    ASSERT_TRUE(engine.Open(row.path).ok);
    engine.WaitUntilDecoded();
    ASSERT_TRUE(engine.Play());
    // A limit of ten seconds of output is far past the longest fixture, so the loop ends by the
    // track stopping unless it never stops.
    const int64_t frames = RenderUntilStopped(engine, row.step, 10 * row.outputRate);
    EXPECT_EQ(engine.Mode(), TMPModes::mpStopped) << row.path;
    EXPECT_EQ(engine.Position(), engine.Length()) << row.path << " at " << row.outputRate;
    // It took the track's length at the output rate, to within the last step.
    const int64_t expected = engine.Track()->frames;
    // Whole steps overshoot by less than one step: 44100 frames at 999 per step take 45 steps,
    // 44955 frames, inside [44100, 45099).
    EXPECT_GE(frames, expected);
    EXPECT_LT(frames, expected + row.step);
    // It stays there.
    Render(engine, 1000);
    EXPECT_EQ(engine.Position(), engine.Length());
    // At the end there is nothing to pause, and nothing to resume either.
    EXPECT_FALSE(engine.Pause());
    EXPECT_FALSE(engine.Resume());
  }
}

// Position is in milliseconds, rounded down: 441 frames at 44100 Hz make 10 ms, and 44099 frames
// still only 999.
TEST(Track, PositionCountsTrackFrames) {
  AudioEngine engine(TAudioOutput::Manual, 44100);
  ASSERT_TRUE(engine.Open(k48000).ok);
  engine.WaitUntilDecoded();
  ASSERT_TRUE(engine.Play());
  EXPECT_EQ(engine.Position(), 0);
  Render(engine, 441);
  EXPECT_EQ(engine.Position(), 10);
  Render(engine, 44100 - 441 - 1);
  EXPECT_EQ(engine.Position(), 999);
  Render(engine, 1);
  EXPECT_EQ(engine.Position(), 1000);
}

TEST(Track, PlayAtTheEndStartsAgainFromTheStartThroughAutoRewind) {
  AudioEngine engine(TAudioOutput::Manual, 44100);
  // The player drives the same engine; with its AutoRewind as it starts, Play at the end goes back
  // to zero.
  TMediaPlayer player(engine);
  player.FileName = kStereo;
  player.Open();
  engine.WaitUntilDecoded();
  player.Play();
  RenderUntilStopped(engine, 256, 441000);
  ASSERT_EQ(player.Position(), player.Length());
  player.Play();
  EXPECT_EQ(player.Mode(), TMPModes::mpPlaying);
  EXPECT_EQ(player.Position(), 0);
  Render(engine, 4410);
  // 4410 frames at 44100 Hz are 100 ms.
  EXPECT_EQ(player.Position(), 100);
  // Without the rewind, Play at the end ends again at once.
  player.AutoRewind = false;
  // The track plays on from 100 ms to its end again before Play is tried without the rewind.
  RenderUntilStopped(engine, 256, 441000);
  player.Play();
  Render(engine, 256);
  // One step of 256 frames is enough for the track to stand stopped at its end once more.
  EXPECT_EQ(player.Mode(), TMPModes::mpStopped);
  EXPECT_EQ(player.Position(), player.Length());
}

TEST(Track, PauseHoldsThePositionAndResumePlaysOnFromIt) {
  AudioEngine engine(TAudioOutput::Manual, 44100);
  ASSERT_TRUE(engine.Open(kStereo).ok);
  engine.WaitUntilDecoded();
  // Both are refused on a track that was never played.
  EXPECT_FALSE(engine.Pause());   // not playing
  EXPECT_FALSE(engine.Resume());  // not paused
  ASSERT_TRUE(engine.Play());
  Render(engine, 4410);
  EXPECT_FALSE(engine.Resume());
  ASSERT_TRUE(engine.Pause());
  EXPECT_EQ(engine.Mode(), TMPModes::mpPaused);
  EXPECT_EQ(engine.Position(), 100);
  EXPECT_FALSE(engine.Pause());
  // Frames rendered while paused do not move the position.
  Render(engine, 4410);
  EXPECT_EQ(engine.Position(), 100);
  ASSERT_TRUE(engine.Resume());
  EXPECT_EQ(engine.Mode(), TMPModes::mpPlaying);
  Render(engine, 4410);
  EXPECT_EQ(engine.Position(), 200);
  // Play while paused plays on as well; Play while playing changes nothing.
  ASSERT_TRUE(engine.Pause());
  // Play while paused returns true and plays on from 200 ms; Play while playing returns true as
  // well.
  ASSERT_TRUE(engine.Play());
  EXPECT_TRUE(engine.Play());
  Render(engine, 4410);
  EXPECT_EQ(engine.Position(), 300);
}

TEST(Track, StopFreezesThePositionAndFadesTheSoundOut) {
  AudioEngine engine(TAudioOutput::Manual, 44100);
  ASSERT_TRUE(engine.Open(kStereo).ok);
  engine.WaitUntilDecoded();
  ASSERT_TRUE(engine.Play());
  Render(engine, 4410);
  ASSERT_TRUE(engine.Stop());
  EXPECT_EQ(engine.Mode(), TMPModes::mpStopped);
  EXPECT_EQ(engine.Position(), 100);
  // The frames after Stop carry the fade; the track's own samples from frame 4410 on are the
  // ceiling for them.
  const std::vector<float> out = Render(engine, 2000);
  const int ramp = engine.RampFrames();
  const std::vector<int16_t> samples = DecodeWholeMp3Track(kStereo, 44100).samples;
  // The fade goes on through the frames that follow, each quieter than the track itself.
  for (int i = 0; i < ramp - 1; ++i) {
    const float full = float(samples[2 * (4410 + i)]) / 32768.0f;
    ASSERT_LE(std::fabs(out[2 * i]), std::fabs(full)) << i;
  }
  float fading = 0;
  for (int i = 0; i < ramp / 2; ++i) fading = std::max(fading, std::fabs(out[2 * i]));
  EXPECT_GT(fading, 0.1f);  // not cut off at once
  // Past the ramp the output is exact silence, and the position has not moved.
  for (int i = ramp; i < 2000; ++i) ASSERT_EQ(out[2 * i], 0.0f) << i;
  EXPECT_EQ(engine.Position(), 100);
  EXPECT_TRUE(engine.Stop());  // stopped already: accepted, nothing changes
  // Play after Stop plays on from the held 100 ms, not from the start: 441 frames more make 110.
  ASSERT_TRUE(engine.Play());
  Render(engine, 441);
  EXPECT_EQ(engine.Position(), 110);
  // SeekToStart puts the position back to zero and leaves the track stopped.
  ASSERT_TRUE(engine.SeekToStart());
  EXPECT_EQ(engine.Mode(), TMPModes::mpStopped);
  EXPECT_EQ(engine.Position(), 0);
}

TEST(Track, OpenClosesTheTrackBeforeAndCloseLeavesNone) {
  AudioEngine engine(TAudioOutput::Manual, 44100);
  ASSERT_TRUE(engine.Open(kStereo).ok);
  ASSERT_TRUE(engine.Play());
  Render(engine, 1000);
  // Opening a second track while the first plays replaces it, stopped at zero; rendering then does
  // not move it.
  ASSERT_TRUE(engine.Open(k48000).ok);
  EXPECT_EQ(engine.Length(), 2000);
  EXPECT_EQ(engine.Mode(), TMPModes::mpStopped);
  EXPECT_EQ(engine.Position(), 0);
  Render(engine, 1000);
  EXPECT_EQ(engine.Position(), 0);
  // A failed open leaves no track at all.
  EXPECT_FALSE(engine.Open(Fixture("no-such-track.mp3")).ok);
  EXPECT_FALSE(engine.IsOpen());
  ASSERT_TRUE(engine.Open(kMono).ok);
  ASSERT_TRUE(engine.Play());
  engine.Close();
  EXPECT_FALSE(engine.IsOpen());
  EXPECT_EQ(engine.Mode(), TMPModes::mpNotReady);
  EXPECT_FALSE(engine.Stop());
  const std::vector<float> out = Render(engine, 256);
  // After Close the engine still writes its output, as silence rather than the 99 filler.
  EXPECT_EQ(out[2 * 255], 0.0f);
}

// A clip given a track position starts on the output frame where the track gets there.
TEST(Track, ClipAtATrackPositionStartsWhereTheTrackReachesIt) {
  audiotest::ClipMap clips;
  // The map is keyed by the full resource path; the clip is 100 frames of one value, mono.
  clips.files[":/clips/F01.wav"] = audiotest::ConstantWave(1, 44100, 100, 200);
  for (const std::string& path : {kStereo, k48000}) {
    AudioEngine engine(TAudioOutput::Manual, 44100, clips.Source());
    ASSERT_TRUE(engine.Open(path).ok);
    engine.WaitUntilDecoded();
    // With 300 frames rendered before Play, track position 500 ms (22050 frames) falls on output
    // frame 300 + 22050 = 22350, for both files.
    Render(engine, 300);  // the track starts at output frame 300
    ASSERT_TRUE(engine.Play());
    Render(engine, 1000);
    ASSERT_TRUE(engine.PlayResource("F01", TClipStart::AtTrack(500)));
    // Steps of 700 frames do not line up with 22350, so the start must fall inside a step; before
    // it no clip may have started.
    while (engine.FramesRendered() < 300 + 22050) {
      EXPECT_EQ(engine.LastClip().started, 0u) << path;
      Render(engine, 700);
    }
    const TClipStatus status = engine.LastClip();
    EXPECT_EQ(status.started, 1u);
    EXPECT_EQ(status.startFrame, 300 + 22050) << path;
    // At that frame the track reports the clip's position.
    AudioEngine probe(TAudioOutput::Manual, 44100);
    ASSERT_TRUE(probe.Open(path).ok);
    ASSERT_TRUE(probe.Play());
    probe.WaitUntilDecoded();
    Render(probe, 22049);
    EXPECT_EQ(probe.Position(), 499) << path;
    Render(probe, 1);
    EXPECT_EQ(probe.Position(), 500) << path;
  }
}

TEST(Track, AClipForAPassedPositionStartsAtOnceAndOneOnAStoppedTrackWaits) {
  audiotest::ClipMap clips;
  clips.files[":/clips/F01.wav"] = audiotest::ConstantWave(1, 44100, 100, 200);
  AudioEngine engine(TAudioOutput::Manual, 44100, clips.Source());
  // With no track at all, a clip given a track position starts at once, on frame 0.
  ASSERT_TRUE(engine.PlayResource("F01", TClipStart::AtTrack(500)));  // no track at all
  Render(engine, 10);
  EXPECT_EQ(engine.LastClip().startFrame, 0);
  ASSERT_TRUE(engine.Open(kStereo).ok);
  engine.WaitUntilDecoded();
  ASSERT_TRUE(engine.Play());
  Render(engine, 4410);
  // After 10 + 4410 frames the track stands at 100 ms, so 50 ms is passed and the clip starts on
  // the next frame, 4420.
  ASSERT_TRUE(engine.PlayResource("F01", TClipStart::AtTrack(50)));  // passed
  Render(engine, 10);
  EXPECT_EQ(engine.LastClip().startFrame, 4420);
  ASSERT_TRUE(engine.Stop());  // the track stands at buffer frame 4420
  // 200 ms is 8820 frames; stopped at 4420, the track needs 4400 more after Play, so the clip
  // waits through the 20000 stopped frames and starts at 4430 + 20000 + 4400.
  ASSERT_TRUE(engine.PlayResource("F01", TClipStart::AtTrack(200)));
  Render(engine, 20000);
  EXPECT_EQ(engine.LastClip().started, 2u);  // waits while the track stands still
  ASSERT_TRUE(engine.Play());
  Render(engine, 8820 - 4420 + 10);
  EXPECT_EQ(engine.LastClip().startFrame, 4430 + 20000 + (8820 - 4420));
}

TEST(Track, AClipPlaysToItsEndOverStop) {
  audiotest::ClipMap clips;
  // A clip of 20000 frames, longer than the time the track plays before Stop.
  clips.files[":/clips/F01.wav"] = audiotest::ConstantWave(1, 44100, 20000, 200);
  AudioEngine engine(TAudioOutput::Manual, 44100, clips.Source());
  ASSERT_TRUE(engine.Open(kStereo).ok);
  engine.WaitUntilDecoded();
  ASSERT_TRUE(engine.Play());
  ASSERT_TRUE(engine.PlayResource("F01"));
  Render(engine, 5000);
  ASSERT_TRUE(engine.Stop());
  ASSERT_TRUE(engine.SeekToStart());
  // The clip's last frame is output frame 19999, here index 14999 of this render after the first
  // 5000; the track is stopped and faded, so only the clip's 0.5625 is heard there.
  const std::vector<float> out = Render(engine, 16000);
  EXPECT_EQ(out[2 * 14999], audiotest::U8(200));
  EXPECT_EQ(out[2 * 15000], 0.0f);
  EXPECT_EQ(engine.LastClip().endFrame, 20000);
}

}  // namespace
