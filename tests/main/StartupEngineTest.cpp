// Start-up over the real audio engine, with the track files a user may really have.

#include <QTest>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "engine/audio/AudioEngine.h"
#include "main/LazyAudio.h"
#include "tests/main/MainWindowFixture.h"

namespace {

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

TEST(StartupOnTheEngine, AnUnplayableTrackIsShownWithItsTextAndTheWindowRunsWithoutIt) {
  InitParpboxResources();
  Application().Title = "PARPBOX";
  const std::string good = ReadAll(PARPBOX_BUILD_DIR "/fixtures/audio/tone-1s-44100-stereo.mp3");
  struct Row {
    const char* what;
    std::string bytes;
    bool plays;
  };
  const Row rows[] = {
      {"empty", "", false},
      {"text renamed .mp3", "Orvin's lyrics, not his sound.\n", false},
      {"truncated", good.substr(0, 300), false},
      {"a good track", good, true},
  };
  for (const Row& r : rows) {
    QTemporaryDir dir;
    const std::string folder = dir.path().toStdString() + "/";
    std::ofstream(folder + TrackFileName, std::ios::binary) << r.bytes;
    Application().OverrideExeName(folder + "parpbox");
    testsupport::FakeMessageBoxes boxes;
    AudioEngine engine(TAudioOutput::Manual, 44100);
    TfrmMain f(engine, engine);
    EXPECT_TRUE(f.StartedUp()) << r.what;
    EXPECT_EQ(f.MediaPlayer.DeviceOpen(), r.plays) << r.what;
    if (r.plays) {
      EXPECT_TRUE(boxes.boxes.empty()) << r.what;
    } else {
      ASSERT_EQ(boxes.boxes.size(), 1u) << r.what;
      EXPECT_EQ(boxes.boxes[0].caption, "PARPBOX");
      EXPECT_FALSE(boxes.boxes[0].text.empty());
      EXPECT_EQ(boxes.boxes[0].text.back(), '.') << r.what;
      // Keys still fire clips without a track.
      uint16_t key = 'A';
      f.FormKeyDown(&f, key, 0);
      std::vector<float> out(2 * 256);
      engine.RenderFrames(out.data(), 256);
      EXPECT_TRUE(engine.LastClip().started) << r.what;
    }
  }
  Application().OverrideExeName("");
}

TEST(StartupOnTheEngine, WithoutSoundOutputTheTrackOpensEverythingWorksAndTheUserIsToldOnce) {
  InitParpboxResources();
  Application().Title = "PARPBOX";
  QTemporaryDir dir;
  const std::string folder = dir.path().toStdString() + "/";
  std::filesystem::copy_file(PARPBOX_BUILD_DIR "/fixtures/audio/tone-1s-44100-stereo.mp3",
                             folder + TrackFileName);
  Application().OverrideExeName(folder + "parpbox");
  // A driver SDL does not have: no output can be opened, as on a machine without
  // a sound server.
  const char* driver = getenv("SDL_AUDIODRIVER");
  const std::string saved = driver ? driver : "";
  setenv("SDL_AUDIODRIVER", "parpbox-no-such-driver", 1);
  {
    testsupport::FakeMessageBoxes boxes;
    TLazyAudio audio;
    std::vector<std::string> told;
    audio.OnOutputState = [&](const TOutputState& state) {
      told.push_back(state.open ? "open" : TLazyAudio::NoSoundText(state.tried));
    };
    TfrmMain f(audio, audio);
    EXPECT_TRUE(f.StartedUp());
    EXPECT_TRUE(boxes.boxes.empty());  // no box stops the start-up
    EXPECT_TRUE(f.MediaPlayer.DeviceOpen());
    f.btnPlayClick(f.btnPlay);
    EXPECT_EQ(f.MediaPlayer.Mode(), TMPModes::mpPlaying);
    // The engine's own clock runs the track (on a busy machine the whole track may
    // pass between two looks); the one-second track ends and the watch sees it,
    // while the tries to open an output go on failing.
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
          return f.MediaPlayer.Position() > 200 || f.MediaPlayer.Mode() == TMPModes::mpStopped;
        },
        30000));
    EXPECT_TRUE(QTest::qWaitFor([&] { return f.btnOpen->isEnabled(); }, 30000));  // the watch
    EXPECT_EQ(f.MediaPlayer.Mode(), TMPModes::mpStopped);
    EXPECT_EQ(f.MediaPlayer.Position(), 0);
    EXPECT_TRUE(f.btnOpen->isEnabled());
    f.btnStopClick(f.btnStop);
    EXPECT_TRUE(boxes.boxes.empty());  // never "No MCI device open"
    EXPECT_EQ(f.MediaPlayer.Position(), 0);
    ASSERT_EQ(told.size(), 1u);  // once for the outage, not once a try
    EXPECT_EQ(told[0].rfind("No sound output (tried parpbox-no-such-driver: ", 0), 0u) << told[0];
    EXPECT_NE(told[0].find("PARPBOX plays on silently and keeps trying."), std::string::npos);
  }
  if (driver)
    setenv("SDL_AUDIODRIVER", saved.c_str(), 1);
  else
    unsetenv("SDL_AUDIODRIVER");
  Application().OverrideExeName("");
}

TEST(StartupOnTheEngine, NoSoundTextNamesWhatWasTriedWithoutADoubleFullStop) {
  EXPECT_EQ(TLazyAudio::NoSoundText("alsa: Couldn't open audio device: No such file or directory."),
            "No sound output (tried alsa: Couldn't open audio device: No such file or "
            "directory). PARPBOX plays on silently and keeps trying.");
  EXPECT_EQ(TLazyAudio::NoSoundText("pulseaudio: Connection refused"),
            "No sound output (tried pulseaudio: Connection refused). PARPBOX plays on silently "
            "and keeps trying.");
}

}  // namespace
