// Start-up over the real audio engine, with the track files a user may really have.

#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "main/LazyAudio.h"
#include "platform/audio/AudioEngine.h"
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

TEST(StartupOnTheEngine, WithoutSoundOutputTheBoxSaysSoGivesSdlsTextAndTheWindowRuns) {
  InitParpboxResources();
  Application().Title = "PARPBOX";
  QTemporaryDir dir;
  const std::string folder = dir.path().toStdString() + "/";
  std::filesystem::copy_file(PARPBOX_BUILD_DIR "/fixtures/audio/tone-1s-44100-stereo.mp3",
                             folder + TrackFileName);
  Application().OverrideExeName(folder + "parpbox");
  // A driver SDL does not have: the device cannot be opened, as on a machine
  // without a sound card.
  const char* driver = getenv("SDL_AUDIODRIVER");
  const std::string saved = driver ? driver : "";
  setenv("SDL_AUDIODRIVER", "parpbox-no-such-driver", 1);
  {
    testsupport::FakeMessageBoxes boxes;
    TLazyAudio audio;
    TfrmMain f(audio, audio);
    EXPECT_TRUE(f.StartedUp());
    ASSERT_EQ(boxes.boxes.size(), 1u);
    const std::string& text = boxes.boxes[0].text;
    EXPECT_EQ(boxes.boxes[0].caption, "PARPBOX");
    EXPECT_EQ(text.rfind("Sound output could not be opened: ", 0), 0u) << text;
    EXPECT_NE(text.find("parpbox-no-such-driver"), std::string::npos) << text;  // SDL's own text
    EXPECT_NE(text.find(". PARPBOX runs without sound."), std::string::npos) << text;
  }
  if (driver)
    setenv("SDL_AUDIODRIVER", saved.c_str(), 1);
  else
    unsetenv("SDL_AUDIODRIVER");
  Application().OverrideExeName("");
}

TEST(StartupOnTheEngine, NoSoundTextEndsSdlsTextWithOneFullStop) {
  EXPECT_EQ(TLazyAudio::NoSoundText("ALSA: Couldn't open audio device: No such file or directory."),
            "Sound output could not be opened: ALSA: Couldn't open audio device: No such file or "
            "directory. PARPBOX runs without sound");
  EXPECT_EQ(TLazyAudio::NoSoundText("Audio target 'x' not available"),
            "Sound output could not be opened: Audio target 'x' not available. PARPBOX runs "
            "without sound");
}

}  // namespace
