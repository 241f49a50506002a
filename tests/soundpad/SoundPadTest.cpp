/*
 * Tests the sound pad's key handling: ClipNumberForKey's map of 53 key codes to clips 1-53,
 * VirtualKeyCode's turning of Qt key events into those codes, ClipResourceName's two-character
 * names, and SoundPadKeyDown's path from a key press to a played clip and, while recording with
 * the track playing, a written record. The KeyPath fixture builds each TSoundPadContext from a
 * fake track device, a fake sound player and a writer that appends to records or throws when
 * failWrite is set. PlanningPlayer plans each live clip's start, so the recorded position comes
 * from its plan, not from the device.
 */
#include <gtest/gtest.h>

#include <QKeyEvent>
#include <stdexcept>

#include "platform/KeyEvents.h"
#include "soundpad/SoundPad.h"
#include "tests/support/FakeDevices.h"

namespace {

using testsupport::FakeSoundPlayer;
using testsupport::FakeTrackDevice;

TEST(KeyMap, MapsEveryOneOfTheFiftyThreeKeysToItsClip) {
  struct Row {
    uint16_t first, last;
    int firstClip;
  };
  // '0'-'9' give 1-10, 'A'-'Z' give 11-36, codes 96-105 give 37-46, and seven single codes give
  // 47-53.
  const Row rows[] = {{'0', '9', 1},  {'A', 'Z', 11}, {96, 105, 37},  {189, 189, 47},
                      {187, 187, 48}, {219, 219, 49}, {221, 221, 50}, {186, 186, 51},
                      {188, 188, 52}, {190, 190, 53}};
  // Indexed by clip number 0 to 54; the guard below keeps out-of-range results from indexing it.
  std::vector<int> seen(55, 0);
  for (const Row& r : rows) {
    for (uint16_t k = r.first; k <= r.last; ++k) {
      const int clip = ClipNumberForKey(k);
      EXPECT_EQ(clip, r.firstClip + (k - r.first)) << "key " << k;
      if (clip > 0 && clip < 55) ++seen[clip];
    }
  }
  // Each of clips 1-53 is reached by exactly one key.
  for (int c = 1; c <= 53; ++c) EXPECT_EQ(seen[c], 1) << "clip " << c;
  EXPECT_EQ(seen[54], 0);  // no key fires clip 54
  EXPECT_EQ(ClipNumberForKey('0'), 1);
  EXPECT_EQ(ClipNumberForKey('9'), 10);
}

TEST(KeyMap, EveryOtherCodeFiresNothing) {
  int mapped = 0;
  // Every 16-bit code is tried; exactly 53 fire a clip.
  for (int k = 0; k <= 0xFFFF; ++k) mapped += ClipNumberForKey(static_cast<uint16_t>(k)) != 0;
  EXPECT_EQ(mapped, 53);
  for (uint16_t k :
       {vk::Space,  vk::Return, vk::Escape,   vk::Tab,  vk::F1,       uint16_t(vk::F1 + 11),
        vk::Left,   vk::Up,     vk::Right,    vk::Down, vk::Oem2,     vk::Oem5,
        vk::Oem7,   vk::Oem3,   vk::Multiply, vk::Add,  vk::Subtract, vk::Decimal,
        vk::Divide, vk::Home}) {
    EXPECT_EQ(ClipNumberForKey(k), 0) << "key " << k;
  }
}

// Key events as the platforms deliver them: the physical key decides, not the character.
TEST(KeyTranslation, UsesThePhysicalKeySoModifiersAndLayoutChangeNothing) {
  struct Case {
    const char* what;
    int qtKey;
    Qt::KeyboardModifiers mods;
    quint32 scan;
    TScanCodes codes;
    int clip;
  };
  // The clip follows the physical key: Shift+1 gives clip 2 although Qt reports '!', and X11 scan
  // code 38 gives clip 11 whether Qt reports A or Q. Keypad digits give 37-46, but Num Lock off,
  // keypad operators and several punctuation keys give 0.
  const Case cases[] = {
      {"1 (offscreen)", Qt::Key_1, Qt::NoModifier, 0, TScanCodes::None, 2},
      {"Shift+1 (offscreen)", Qt::Key_Exclam, Qt::ShiftModifier, 0, TScanCodes::None, 2},
      {"Shift+1 (xcb)", Qt::Key_Exclam, Qt::ShiftModifier, 10, TScanCodes::X11, 2},
      {"Shift+0 (offscreen)", Qt::Key_ParenRight, Qt::ShiftModifier, 0, TScanCodes::None, 1},
      {"Ctrl+A", Qt::Key_A, Qt::ControlModifier, 38, TScanCodes::X11, 11},
      {"Caps Lock A", Qt::Key_A, Qt::NoModifier, 0, TScanCodes::None, 11},
      {"A on an AZERTY layout types Q", Qt::Key_Q, Qt::NoModifier, 38, TScanCodes::X11, 11},
      {"Z", Qt::Key_Z, Qt::NoModifier, 52, TScanCodes::X11, 36},
      {"Shift+minus", Qt::Key_Underscore, Qt::ShiftModifier, 0, TScanCodes::None, 47},
      {"Shift+equals", Qt::Key_Plus, Qt::ShiftModifier, 21, TScanCodes::X11, 48},
      {"{", Qt::Key_BraceLeft, Qt::ShiftModifier, 0, TScanCodes::None, 49},
      {"]", Qt::Key_BracketRight, Qt::NoModifier, 35, TScanCodes::X11, 50},
      {":", Qt::Key_Colon, Qt::ShiftModifier, 47, TScanCodes::X11, 51},
      {"<", Qt::Key_Less, Qt::ShiftModifier, 0, TScanCodes::None, 52},
      {"full stop", Qt::Key_Period, Qt::NoModifier, 60, TScanCodes::X11, 53},
      {"keypad 0", Qt::Key_0, Qt::KeypadModifier, 90, TScanCodes::X11, 37},
      {"keypad 9", Qt::Key_9, Qt::KeypadModifier, 81, TScanCodes::X11, 46},
      {"keypad 7 with Num Lock off", Qt::Key_Home, Qt::KeypadModifier, 79, TScanCodes::X11, 0},
      {"keypad minus", Qt::Key_Minus, Qt::KeypadModifier, 82, TScanCodes::X11, 0},
      {"keypad plus", Qt::Key_Plus, Qt::KeypadModifier, 86, TScanCodes::X11, 0},
      {"keypad decimal", Qt::Key_Period, Qt::KeypadModifier, 91, TScanCodes::X11, 0},
      {"keypad divide", Qt::Key_Slash, Qt::KeypadModifier, 106, TScanCodes::X11, 0},
      {"slash", Qt::Key_Slash, Qt::NoModifier, 61, TScanCodes::X11, 0},
      {"backslash", Qt::Key_Backslash, Qt::NoModifier, 51, TScanCodes::X11, 0},
      {"apostrophe", Qt::Key_Apostrophe, Qt::NoModifier, 48, TScanCodes::X11, 0},
      {"back-quote", Qt::Key_QuoteLeft, Qt::NoModifier, 49, TScanCodes::X11, 0},
      {"Space", Qt::Key_Space, Qt::NoModifier, 65, TScanCodes::X11, 0},
      {"Enter", Qt::Key_Return, Qt::NoModifier, 36, TScanCodes::X11, 0},
      {"Esc", Qt::Key_Escape, Qt::NoModifier, 9, TScanCodes::X11, 0},
      {"F5", Qt::Key_F5, Qt::NoModifier, 71, TScanCodes::X11, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ClipNumberForKey(VirtualKeyCode(c.qtKey, c.mods, c.scan, c.codes)), c.clip) << c.what;
  }
}

TEST(ClipNames, PadToTwoDigitsAndKeepTheLastTwoCharacters) {
  const std::pair<int, const char*> cases[] = {
      {1, "F01"},    {10, "F10"},  {53, "F53"},  {54, "F54"},  {0, "F00"},
      {99, "F99"},   {100, "F00"}, {101, "F01"}, {123, "F23"}, {127, "F27"},
      {-128, "F28"}, {-56, "F56"}, {-5, "F-5"}};
  // Numbers over 99 keep their last two digits (123 gives F23), negatives keep their last two
  // characters (-56 gives F56, -5 gives F-5), and 0 gives F00.
  for (auto [n, name] : cases) EXPECT_EQ(ClipResourceName(n), name) << n;
}

struct KeyPath : ::testing::Test {
  FakeTrackDevice device;
  // The player reads device, so the mode and position the tests set are what it sees.
  TMediaPlayer player{device};
  FakeSoundPlayer sounds;
  std::vector<std::pair<int32_t, int>> records;
  std::vector<std::string> order;
  bool failWrite = false;

  TSoundPadContext Context(bool recording) {
    // A writer that throws when failWrite is set and otherwise records the position and clip.
    return {recording, player, sounds, [this](int32_t pos, int clip) {
              if (failWrite) throw std::runtime_error("Disk full");
              records.push_back({pos, clip});
            }};
  }
  // Each test starts with a track open but stopped.
  void SetUp() override { device.Open("track.mp3"); }
};

TEST_F(KeyPath, FiresTheClipOfAMappedKeyAndNothingForOthers) {
  SoundPadKeyDown('A', Context(false));
  SoundPadKeyDown(vk::Space, Context(false));
  SoundPadKeyDown('0', Context(false));
  // Space plays nothing; clips are named without path or extension.
  EXPECT_EQ(sounds.played, (std::vector<std::string>{"F11", "F01"}));
  EXPECT_TRUE(records.empty());
}

TEST_F(KeyPath, RecordsOnlyWhileRecordingAndTheTrackPlays) {
  // Plays, but writes no record while the track is stopped.
  SoundPadKeyDown('A', Context(true));  // armed, track stopped
  device.mode = TMPModes::mpPlaying;
  device.position = 1500;
  SoundPadKeyDown('A', Context(true));
  SoundPadKeyDown('A', Context(true));  // an auto-repeat writes its own record
  SoundPadKeyDown(vk::Space, Context(true));
  SoundPadKeyDown('B', Context(false));
  // Only the two presses made while armed and playing are recorded; 'B' is played but not
  // recorded, as recording is off.
  EXPECT_EQ(records, (std::vector<std::pair<int32_t, int>>{{1500, 11}, {1500, 11}}));
  // Every mapped press plays, recorded or not: A three times and B once.
  EXPECT_EQ(sounds.played.size(), 4u);
}

TEST_F(KeyPath, AFailedWriteRaisesAndTheClipStaysSilent) {
  device.mode = TMPModes::mpPlaying;
  failWrite = true;
  // The write comes before the play, so a throw leaves nothing played.
  EXPECT_THROW(SoundPadKeyDown('A', Context(true)), std::runtime_error);
  EXPECT_TRUE(sounds.played.empty());
}

// A sound player that places each live clip itself, as the audio engine does.
struct PlanningPlayer : FakeSoundPlayer {
  std::vector<int64_t> moments;
  std::vector<int64_t> frames;
  TLiveStart PlanLiveStart(int64_t keyMomentNs) override {
    moments.push_back(keyMomentNs);
    TLiveStart plan;
    // The nth plan starts at output frame 1000+n and at track position 2000+n, so records and
    // frames show which plan was used.
    plan.start = TClipStart::AtOutput(1000 + int64_t(moments.size()));
    plan.trackMs = 2000 + int32_t(moments.size());
    return plan;
  }
  bool PlayResource(const std::string& name, TClipStart start) override {
    // -1 marks a start of any other kind.
    frames.push_back(start.kind == TClipStart::Kind::AtOutputFrame ? start.outputFrame : -1);
    return FakeSoundPlayer::PlayResource(name, start);
  }
};

TEST_F(KeyPath, RecordsThePositionWhereThePlayerWillStartTheClipAndFiresItThere) {
  PlanningPlayer planning;
  device.mode = TMPModes::mpPlaying;
  device.position = 1500;  // read before firing: not what is recorded
  TSoundPadContext context = Context(true);
  // The same context with a key moment of 777.
  TSoundPadContext live{context.recording, player, planning, context.writeRecord, 777};
  SoundPadKeyDown('A', live);
  SoundPadKeyDown('B', live);
  EXPECT_EQ(planning.moments, (std::vector<int64_t>{777, 777}));
  // Records carry the plan's track position, not the device's 1500.
  EXPECT_EQ(records, (std::vector<std::pair<int32_t, int>>{{2001, 11}, {2002, 12}}));
  EXPECT_EQ(planning.frames, (std::vector<int64_t>{1001, 1002}));
  failWrite = true;  // planned, but the write fails: the clip stays silent
  EXPECT_THROW(SoundPadKeyDown('C', live), std::runtime_error);
  // C is planned, but the failed write keeps it from playing.
  EXPECT_EQ(planning.played.size(), 2u);
}

}  // namespace
