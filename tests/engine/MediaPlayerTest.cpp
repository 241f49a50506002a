// The media player's operations over a fake track device.
#include <gtest/gtest.h>

#include <functional>

#include "engine/Errors.h"
#include "engine/MediaPlayer.h"
#include "tests/support/FakeDevices.h"

namespace {

using testsupport::FakeTrackDevice;
using Commands = std::vector<std::string>;

// Runs the operation and returns the message of the EMCIDeviceError it raises, or "(nothing
// raised)" if it returns normally; exceptions of any other type are not caught here and so fail
// the test.
std::string ErrorOf(const std::function<void()>& operation) {
  try {
    operation();
  } catch (const EMCIDeviceError& e) {
    return e.what();
  }
  return "(nothing raised)";
}

// Sets up a player already opened on "track.mp3". It then clears the fake device's command log,
// dropping the "open", so that each test compares only the commands its own calls send.
struct OpenPlayer {
  OpenPlayer() {
    player.FileName = "track.mp3";
    player.Open();
    device.commands.clear();
  }
  // Declared before player, so it is constructed first: members are built in declaration order,
  // and player is built from it.
  FakeTrackDevice device;
  TMediaPlayer player{device};
};

TEST(MediaPlayer, OperationsThatNeedADeviceRaiseWithoutOne) {
  FakeTrackDevice device;
  TMediaPlayer player(device);
  const std::vector<std::pair<const char*, std::function<void()>>> operations = {
      {"Play", [&] { player.Play(); }},     {"Stop", [&] { player.Stop(); }},
      {"Rewind", [&] { player.Rewind(); }}, {"Pause", [&] { player.Pause(); }},
      {"Resume", [&] { player.Resume(); }}, {"Length", [&] { player.Length(); }},
  };
  // Each operation must raise "No MCI device open". Streaming the name lets a failure say which
  // operation it was.
  for (const auto& [name, operation] : operations) {
    EXPECT_EQ(ErrorOf(operation), "No MCI device open") << name;
  }
  EXPECT_EQ(device.commands, Commands{});  // nothing reached the device
  // Mode and Position answer without a device, with values nothing acts on.
  device.mode = TMPModes::mpStopped;  // what a closed device would not report
  device.position = 1234;
  // Even though the fake now holds mpStopped and 1234, the player reports mpNotReady and 0. So
  // with no device open, neither query consults the device.
  EXPECT_EQ(player.Mode(), TMPModes::mpNotReady);
  EXPECT_EQ(player.Position(), 0);
  player.SetTimeFormat(TMPTimeFormats::tfMilliseconds);
  EXPECT_EQ(player.TimeFormat(), TMPTimeFormats::tfMilliseconds);
  player.Close();  // harmless
  EXPECT_FALSE(player.DeviceOpen());
}

TEST(MediaPlayer, OpenRaisesTheDevicesTextOrUnknownErrorCode) {
  struct Row {
    std::string deviceText, raised;
  };
  // A non-empty device text is raised word for word, while an empty one becomes "Unknown error
  // code".
  for (const Row& row :
       {Row{"The file is not an MP3 track", "The file is not an MP3 track"},
        Row{"ALSA: Couldn't open audio device", "ALSA: Couldn't open audio device"},
        Row{"", "Unknown error code"}}) {
    FakeTrackDevice device;
    device.openResult = {false, row.deviceText};
    TMediaPlayer player(device);
    player.FileName = "/somewhere/Orvin Quillet - Gridrunner.mp3";
    EXPECT_EQ(ErrorOf([&] { player.Open(); }), row.raised);
    // FileName reaches the device unchanged, spaces and dash included.
    EXPECT_EQ(device.openedPath, player.FileName);
    EXPECT_FALSE(player.DeviceOpen());
    // A failed Open leaves no device, so later operations still raise.
    EXPECT_EQ(ErrorOf([&] { player.Play(); }), "No MCI device open");
  }
}

TEST(MediaPlayer, OpenClosesAnOpenDeviceFirst) {
  OpenPlayer p;
  p.player.Open();
  // Opening an open player first closes the device it has.
  EXPECT_EQ(p.device.commands, (Commands{"close", "open"}));
  EXPECT_TRUE(p.player.DeviceOpen());
  p.player.Close();
  EXPECT_FALSE(p.player.DeviceOpen());
}

TEST(MediaPlayer, PlayRewindsFirstOnlyAtTheVeryEnd) {
  struct Row {
    bool autoRewind;
    int32_t position, length;
    Commands sent;
  };
  // Play seeks before playing only when AutoRewind is set and position equals length. At 59999 of
  // 60000 there is no seek, and 0 of 0 counts as the end.
  for (const Row& row :
       {Row{true, 60000, 60000, {"seek", "play"}}, Row{true, 59999, 60000, {"play"}},
        Row{true, 0, 0, {"seek", "play"}}, Row{false, 60000, 60000, {"play"}}}) {
    OpenPlayer p;
    p.player.AutoRewind = row.autoRewind;
    p.device.position = row.position;
    p.device.length = row.length;
    p.player.Play();
    EXPECT_EQ(p.device.commands, row.sent) << row.position << "/" << row.length;
    EXPECT_EQ(p.player.Mode(), TMPModes::mpPlaying);
  }
  OpenPlayer p;
  p.device.PlayToEnd();
  p.player.Play();
  // The seek sent at the end brings the position back to 0.
  EXPECT_EQ(p.player.Position(), 0);
}

TEST(MediaPlayer, PauseTogglesAndDoesNothingInOtherModes) {
  struct Row {
    TMPModes mode;
    Commands sent;
    TMPModes after;
  };
  // Pause sends "pause" while playing and "resume" while paused. In stopped or seeking mode it
  // sends nothing and the mode stays as it was.
  for (const Row& row : {Row{TMPModes::mpPlaying, {"pause"}, TMPModes::mpPaused},
                         Row{TMPModes::mpPaused, {"resume"}, TMPModes::mpPlaying},
                         Row{TMPModes::mpStopped, {}, TMPModes::mpStopped},
                         Row{TMPModes::mpSeeking, {}, TMPModes::mpSeeking}}) {
    OpenPlayer p;
    p.device.mode = row.mode;
    p.player.Pause();
    EXPECT_EQ(p.device.commands, row.sent) << int(row.mode);
    EXPECT_EQ(p.player.Mode(), row.after) << int(row.mode);
  }
}

TEST(MediaPlayer, ResumePlaysWhereTheDeviceRefusesIt) {
  OpenPlayer p;
  p.device.mode = TMPModes::mpStopped;  // a stopped device refuses to resume
  p.player.Resume();
  EXPECT_EQ(p.device.commands, (Commands{"resume", "play"}));
  EXPECT_EQ(p.player.Mode(), TMPModes::mpPlaying);
  // The refused "resume" leaves no error behind, because the "play" that follows succeeds.
  EXPECT_EQ(p.player.Error, 0);

  OpenPlayer paused;
  paused.device.mode = TMPModes::mpPaused;
  paused.player.Resume();
  EXPECT_EQ(paused.device.commands, (Commands{"resume"}));
}

TEST(MediaPlayer, RefusedCommandsAreKeptAndNeverRaised) {
  OpenPlayer p;
  p.device.refuseAll = true;
  p.device.mode = TMPModes::mpPlaying;
  EXPECT_NO_THROW(p.player.Stop());
  // With every command refused, Stop stores 1 in Error instead of throwing.
  EXPECT_EQ(p.player.Error, 1);
  EXPECT_NO_THROW(p.player.Play());
  EXPECT_NO_THROW(p.player.Pause());
  EXPECT_NO_THROW(p.player.Resume());
  EXPECT_EQ(p.player.Error, 1);
  p.player.Error = 0;
  EXPECT_NO_THROW(p.player.Rewind());
  EXPECT_EQ(p.player.Error, 0);  // the rewind's answer is thrown away
  // Resume's refusal adds a "play" after its "resume", as in the test above; Rewind sends only
  // "seek".
  EXPECT_EQ(p.device.commands, (Commands{"stop", "play", "pause", "resume", "play", "seek"}));
  p.device.refuseAll = false;
  p.player.Stop();
  // A Stop the device accepts puts Error back to 0.
  EXPECT_EQ(p.player.Error, 0);
}

}  // namespace
