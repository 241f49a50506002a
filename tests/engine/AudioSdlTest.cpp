// The engine on a real SDL output: the dummy driver (no sound card needed), the
// disk driver (the mix written to a file), a driver that cannot be had, and
// PipeWire servers that are not there.
// Audio time is frames rendered: the tests wait for frames, never for a clock.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QTemporaryDir>
#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <thread>

#include "engine/audio/AudioEngine.h"
#include "engine/audio/AudioSink.h"
#include "tests/engine/AudioTestSupport.h"

namespace {

using audiotest::ScopedEnv;

// Lets the audio thread run until the condition holds; false if it never does.
bool AwaitAudio(const std::function<bool()>& condition) {
  return audiotest::Await(condition, std::chrono::milliseconds(0));
}

TEST(AudioSdl, DummyDeviceOpensAndRendersTrackAndClips) {
  ScopedEnv driver("SDL_AUDIODRIVER", "dummy");
  audiotest::ClipMap clips;
  clips.files[":/clips/F01.wav"] = audiotest::ConstantWave(1, 11025, 2000, 200);
  AudioEngine engine(TAudioOutput::Default, 44100, clips.Source());
  ASSERT_TRUE(engine.AwaitOutput()) << engine.DeviceError();
  EXPECT_GT(engine.OutputRate(), 0);
  EXPECT_GT(engine.BufferFrames(), 0);
  const TrackOpenResult opened = engine.Open(audiotest::Fixture("tone-1s-44100-stereo.mp3"));
  ASSERT_TRUE(opened.ok) << opened.errorText;
  ASSERT_TRUE(engine.Play());
  ASSERT_TRUE(engine.PlayResource("F01"));
  const int64_t from = engine.FramesRendered();
  ASSERT_TRUE(
      AwaitAudio([&] { return engine.FramesRendered() > from + 4 * engine.BufferFrames(); }));
  ASSERT_TRUE(AwaitAudio([&] { return engine.Position() > 0; }));
  EXPECT_EQ(engine.Mode(), TMPModes::mpPlaying);
  EXPECT_EQ(engine.LastClip().started, 1u);
  ASSERT_TRUE(engine.Stop());
  const int32_t stoppedAt = engine.Position();
  const int64_t later = engine.FramesRendered();
  ASSERT_TRUE(
      AwaitAudio([&] { return engine.FramesRendered() > later + 2 * engine.BufferFrames(); }));
  EXPECT_EQ(engine.Position(), stoppedAt);
  EXPECT_EQ(engine.Mode(), TMPModes::mpStopped);
}

TEST(AudioSdl, DiskDeviceWritesTheWholeClip) {
  QTemporaryDir dir;
  const std::string file = dir.filePath("out.raw").toStdString();
  ScopedEnv driver("SDL_AUDIODRIVER", "disk");
  ScopedEnv path("SDL_DISKAUDIOFILE", file.c_str());
  ScopedEnv fast("SDL_DISKAUDIODELAY", "0");
  audiotest::ClipMap clips;
  clips.files[":/clips/F01.wav"] = audiotest::ConstantWave(2, 44100, 3000, 224);
  int64_t start = 0, end = 0;
  int rate = 0;
  {
    AudioEngine engine(TAudioOutput::Default, 44100, clips.Source());
    ASSERT_TRUE(engine.AwaitOutput()) << engine.DeviceError();
    rate = engine.OutputRate();
    // Only what the device renders reaches the file: not what the engine's own clock
    // rendered before the device took over.
    ASSERT_TRUE(AwaitAudio([&] { return engine.DeviceRenders(); }));
    ASSERT_TRUE(engine.PlayResource("F01"));
    ASSERT_TRUE(AwaitAudio([&] { return engine.LastClip().endFrame >= 0; }));
    start = engine.LastClip().startFrame;
    end = engine.LastClip().endFrame;
  }                        // closing the device flushes the file
  ASSERT_EQ(rate, 44100);  // the disk driver grants what is asked
  EXPECT_EQ(end - start, 3000);
  std::ifstream in(file, std::ios::binary);
  std::vector<float> samples;
  float v;
  while (in.read(reinterpret_cast<char*>(&v), sizeof v)) samples.push_back(v);
  // The file also holds the silence SDL writes before the device is started,
  // so the clip is found by its first sample; from there it lasts to the frame.
  int64_t first = 0;
  while (2 * first < int64_t(samples.size()) && samples[2 * first] == 0.0f) ++first;
  ASSERT_GE(first, start);
  ASSERT_GE(int64_t(samples.size()), 2 * (first + end - start + 1));
  for (int64_t f = first; f < first + end - start; ++f) {
    ASSERT_EQ(samples[2 * f], audiotest::U8(224)) << f;
    ASSERT_EQ(samples[2 * f + 1], audiotest::U8(224)) << f;
  }
  EXPECT_EQ(samples[2 * (first + end - start)], 0.0f);
}

TEST(AudioSdl, WithoutADeviceTheEngineRunsOnItsOwnClockAndSaysWhatItTried) {
  // No output to be had: a driver SDL does not have, and no SDL library at all (the
  // output loads it when it first opens). Both are an outage, never a crash.
  struct Row {
    const char* what;
    const char* library;
    std::string told;  // found in what the engine says it tried
  };
  const Row rows[] = {
      {"a driver SDL lacks", kSdlLibrary, "no-such-driver"},
      {"no SDL library", "libparpbox-no-such-sdl.so.0",
       "the sound library could not be loaded (libparpbox-no-such-sdl.so.0: "},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    audiotest::ClipMap clips;
    clips.files[":/clips/F01.wav"] = audiotest::ConstantWave(1, 44100, 2000, 200);
    AudioEngine engine(MakeSdlSink("no-such-driver", row.library), clips.Source());
    ASSERT_TRUE(audiotest::Await([&] {
      engine.Service();
      return engine.OutputState().failedTry;
    }));
    EXPECT_FALSE(engine.DeviceOk());
    const TOutputState state = engine.OutputState();
    EXPECT_FALSE(state.open);
    EXPECT_TRUE(state.failedTry);
    EXPECT_EQ(state.outage, 1u);
    EXPECT_NE(state.tried.find(row.told), std::string::npos) << state.tried;
    // The track opens and plays, the clips start: all of it on the engine's own clock.
    const TrackOpenResult opened = engine.Open(audiotest::Fixture("tone-1s-44100-stereo.mp3"));
    ASSERT_TRUE(opened.ok) << opened.errorText;
    ASSERT_TRUE(engine.Play());
    ASSERT_TRUE(engine.PlayResource("F01"));
    ASSERT_TRUE(AwaitAudio([&] { return engine.Position() > 100; }));
    EXPECT_EQ(engine.Mode(), TMPModes::mpPlaying);
    ASSERT_TRUE(AwaitAudio([&] { return engine.LastClip().endFrame >= 0; }));
    EXPECT_EQ(engine.LastClip().endFrame - engine.LastClip().startFrame, 2000);
    // Further tries are about a second apart and do not count as a new outage.
    std::this_thread::sleep_for(std::chrono::milliseconds(1200));
    engine.Service();
    EXPECT_EQ(engine.OutputState().outage, 1u);
  }
}

// SDL's audio is one for the whole process: a sink that opens while an earlier
// sink's device is still open (its close, on a helper, not yet come) takes the
// driver over, and the earlier sink's close, when it comes, leaves the later one
// playing.
TEST(AudioSdl, AnEarlierSinksLateCloseLeavesTheLaterOnePlaying) {
  const TAudioSink::RenderFunction count = [](void* calls, float* out, int frames, int64_t) {
    std::memset(out, 0, sizeof(float) * 2 * size_t(frames));
    static_cast<std::atomic<int>*>(calls)->fetch_add(1);
  };
  std::atomic<int> firstCalls{0}, secondCalls{0};
  const std::unique_ptr<TAudioSink> first = MakeSdlSink("dummy");
  ASSERT_TRUE(first->Open(44100, 256, count, &firstCalls).ok);
  first->Start();
  ASSERT_TRUE(AwaitAudio([&] { return firstCalls.load() > 0; }));
  const std::unique_ptr<TAudioSink> second = MakeSdlSink("dummy");
  ASSERT_TRUE(second->Open(44100, 256, count, &secondCalls).ok);
  second->Start();
  first->Close();
  const int closedAt = secondCalls.load();
  EXPECT_TRUE(AwaitAudio([&] { return secondCalls.load() >= closedAt + 10; }));
  EXPECT_FALSE(second->Lost());
  second->Close();
}

// SDL's PipeWire driver is never handed a server that does not answer: not the
// socket a killed server left behind, nor one that takes the connection and says
// nothing (a server that hangs). SDL's driver waits for such a one for ever.
TEST(AudioSdl, APipeWireServerThatDoesNotAnswerIsNotHandedToSdl) {
  for (const bool listening : {false, true}) {
    SCOPED_TRACE(listening ? "a server that says nothing" : "the socket of a killed server");
    QTemporaryDir dir("/tmp/pbx-pw-XXXXXX");  // a socket path holds at most 107 bytes
    ASSERT_TRUE(dir.isValid());
    ScopedEnv driver("SDL_AUDIODRIVER", "pipewire");
    ScopedEnv runtime("PIPEWIRE_RUNTIME_DIR", dir.path().toStdString().c_str());
    ScopedEnv remote("PIPEWIRE_REMOTE", "pipewire-0");
    const int fd = audiotest::BindSocket(dir.filePath("pipewire-0").toStdString(), listening);
    ASSERT_NE(fd, -1) << std::strerror(errno);
    const std::unique_ptr<TAudioSink> sink = MakeOutputChooser()();
    const TAudioSink::TGrant grant = sink->Open(
        44100, 512, [](void*, float*, int, int64_t) {}, nullptr);
    if (fd >= 0) close(fd);
    EXPECT_FALSE(grant.ok);
    EXPECT_NE(grant.error.find("pipewire: no PipeWire server answered"), std::string::npos)
        << grant.error;
  }
}

}  // namespace
