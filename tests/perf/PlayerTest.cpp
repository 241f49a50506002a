// The player over a simulated track, called as the window's timer calls it and
// as the render does: what each code does, how a run ends, and that both callers
// perform the same actions.

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <vector>

#include "engine/Errors.h"
#include "perf/Player.h"
#include "tests/support/PlayerCallers.h"

namespace {

using testsupport::PlayerRun;
using testsupport::RenderCaller;
using testsupport::RunPlayer;
using testsupport::TimerCaller;
using Log = std::vector<std::string>;

TPlaybackSchedule::ReadRecord Reader(const std::vector<TPerfEvent>& records) {
  auto next = std::make_shared<size_t>(0);
  return [records, next] {
    if (*next >= records.size()) throw EInOutError("Read beyond end of file", 0);
    return records[(*next)++];
  };
}

// A timer late by 0 to 40 ms, the same pattern every run.
std::function<int64_t()> Late(unsigned seed = 1) {
  auto random = std::make_shared<std::mt19937>(seed);
  return [random] { return int64_t((*random)() % 41); };
}

PlayerRun AsTheWindow(const std::vector<TPerfEvent>& take, int64_t trackMs = -1) {
  return RunPlayer(Reader(take), trackMs, TimerCaller(Late()), 100000);
}

PlayerRun AsTheRender(const std::vector<TPerfEvent>& take, int64_t trackMs = -1) {
  return RunPlayer(Reader(take), trackMs, RenderCaller(512), 100000);
}

TEST(Player, PauseAndResumeCodesDoTheSameInTheWindowAndTheRender) {
  struct Case {
    const char* name;
    std::vector<TPerfEvent> take;
    Log log;
  };
  const Case cases[] = {
      // 254 is the media player's Pause, a toggle: the second one resumes.
      {"alternating 254",
       {{1000, 254}, {2000, 254}, {3000, 254}, {4000, 255}},
       {"play", "pause", "resume", "pause", "stop", "rewind"}},
      // 253 is Resume, which plays where the device refuses (a playing track).
      {"repeated 253",
       {{1000, 253}, {2000, 253}, {3000, 255}},
       {"play", "resume", "play", "resume", "play", "stop", "rewind"}},
      {"254 then 253",
       {{1000, 254}, {1500, 253}, {2500, 255}},
       {"play", "pause", "resume", "stop", "rewind"}},
      // A clip while the track stands still fires once its delay has passed, at once.
      {"a clip while paused",
       {{1000, 254}, {1200, 11}, {1500, 253}, {2000, 12}, {2500, 255}},
       {"play", "pause", "F11 now", "resume", "F12 at 2000", "stop", "rewind"}},
      {"alternating 253 and 254",
       {{500, 253}, {1000, 254}, {1500, 253}, {2000, 254}, {2500, 254}, {3000, 255}},
       {"play", "resume", "play", "pause", "resume", "pause", "resume", "stop", "rewind"}},
  };
  for (const Case& c : cases) {
    const PlayerRun window = AsTheWindow(c.take);
    const PlayerRun render = AsTheRender(c.take);
    EXPECT_EQ(window.end, TPlayerStep::Ended) << c.name;
    EXPECT_EQ(window.log, c.log) << c.name;
    EXPECT_EQ(render.log, c.log) << c.name;
  }
}

TEST(Player, ARunEndsAtTheEndMarkerAFailedReadOrTheTracksOwnEnd) {
  // No end marker (a take cut short): the clips, and once the last one has
  // started on its position, the failed read stops and rewinds the track.
  const auto read = Reader({{500, 1}, {2600, 2}});
  TVirtualTrack track;
  Log log;
  int32_t stoppedAt = -1;
  track.OnEvent = [&](const std::string& what) {
    log.push_back(what);
    if (what == "stop") stoppedAt = track.Position();
  };
  TMediaPlayer media(track);
  TPlayer player(media, track);
  player.Begin(read);
  TPlayerStep step;
  while ((step = player.Step()) == TPlayerStep::Wait) track.Pass(player.Delay() * 44100 / 1000 + 1);
  ASSERT_EQ(step, TPlayerStep::ReadFailed);
  EXPECT_EQ(log, (Log{"play", "F01 at 500", "F02 at 2600", "stop", "rewind"}));
  EXPECT_GE(stoppedAt, 2600);
  EXPECT_LE(stoppedAt, 2601);
  try {
    std::rethrow_exception(player.Error());
  } catch (const EInOutError& e) {
    EXPECT_STREQ(e.what(), "Read beyond end of file");
  }

  // A track of 1 s: the clip due a lead after its end is never handed over, nor
  // anything later, and the run ends with the track.
  const std::vector<TPerfEvent> longer = {
      {500, 1}, {1100 + ClipLeadMs, 2}, {1500 + ClipLeadMs, 253}, {600000, 255}};
  for (const PlayerRun& run : {AsTheWindow(longer, 1000), AsTheRender(longer, 1000)}) {
    EXPECT_EQ(run.end, TPlayerStep::TrackAtEnd);
    EXPECT_EQ(run.log, (Log{"play", "F01 at 500"}));
  }
}

TEST(Player, AClipIsHandedOverALeadBeforeItsPositionAndTheEndComesOnItsOwn) {
  TVirtualTrack track;
  Log log;
  track.OnEvent = [&log](const std::string& what) { log.push_back(what); };
  TMediaPlayer media(track);
  TPlayer player(media, track);
  const int32_t at = 400 + ClipLeadMs;
  player.Begin(Reader({{at, 11}, {at + 900, 255}}));
  ASSERT_EQ(player.Step(), TPlayerStep::Wait);  // played; the clip waits
  EXPECT_EQ(player.NextCode(), 11);
  EXPECT_EQ(player.Delay(), 400);
  track.Pass(400 * 44100 / 1000 + 1);
  ASSERT_EQ(player.Step(), TPlayerStep::Wait);
  EXPECT_EQ(player.NextCode(), CodeEnd);
  // The end lies more than MaxWaitMs ahead: it is looked at again after that.
  EXPECT_EQ(player.Delay(), MaxWaitMs);
  track.Pass((at + 700 - track.Position()) * 44100 / 1000);
  ASSERT_EQ(player.Step(), TPlayerStep::Wait);
  EXPECT_EQ(player.Delay(), at + 900 - track.Position());
  EXPECT_EQ(log, (Log{"play", "F11 at " + std::to_string(at)}));
}

TEST(Player, LongRunsOfRecordsAndClipsAreSpreadOverCallsThatComeBackAtOnce) {
  std::vector<TPerfEvent> take(3000, TPerfEvent{0, 9});  // all passed over
  const int clips = MaxClipsPerStep + 99;
  for (int i = 0; i < clips; ++i) take.push_back({ClipLeadMs + 1000 + 10 * i, 1});
  const int32_t end = ClipLeadMs + 1000 + 10 * clips + 100;
  take.push_back({end, 255});
  TVirtualTrack track;
  Log log;
  track.OnEvent = [&log](const std::string& what) { log.push_back(what); };
  TMediaPlayer media(track);
  TPlayer player(media, track);
  player.Begin(Reader(take));
  std::vector<int64_t> delays;
  TPlayerStep step;
  while ((step = player.Step()) == TPlayerStep::Wait) {
    delays.push_back(player.Delay());
    // The first wait is missed by far (a stall of the caller): every clip is then overdue.
    const int64_t stall = end - 100 - track.Position();
    track.Pass(delays.back() == 0 ? 0 : TVirtualTrack::FramesOf(std::max(stall, delays.back())));
  }
  EXPECT_EQ(step, TPlayerStep::Ended);
  // 1024 reads a call: twice at once; then the overdue clips, MaxClipsPerStep a
  // call: once more at once.
  ASSERT_GE(delays.size(), 4u);
  EXPECT_EQ(delays[0], 0);
  EXPECT_EQ(delays[1], 0);
  EXPECT_GT(delays[2], 0);
  EXPECT_EQ(delays[3], 0);
  EXPECT_EQ(std::count_if(log.begin(), log.end(),
                          [](const std::string& s) { return s.rfind("F01", 0) == 0; }),
            clips);
}

TEST(Player, TheWindowAndTheRenderPerformTheSameActionsForRandomTakes) {
  std::mt19937 random(7);
  for (int t = 0; t < 300; ++t) {
    std::vector<TPerfEvent> take;
    int32_t at = int32_t(random() % 50) - 20;
    const int n = int(random() % 60);
    for (int i = 0; i < n; ++i) {
      at += int32_t(random() % 300) - 40;
      const unsigned pick = random() % 10;
      const uint8_t code = pick == 0   ? 253
                           : pick == 1 ? 254
                           : pick == 2 ? 252
                                       : uint8_t(random() % 256);
      take.push_back({at, code});
    }
    if (random() % 4 != 0) take.push_back({at + int32_t(random() % 500), 255});
    const PlayerRun window = RunPlayer(Reader(take), -1, TimerCaller(Late(unsigned(t))), 100000);
    const PlayerRun render = AsTheRender(take);
    ASSERT_EQ(window.log, render.log) << "take " << t;
    ASSERT_EQ(window.end, render.end) << "take " << t;
    ASSERT_NE(window.end, TPlayerStep::Wait) << "take " << t << " never ended";
  }
}

}  // namespace
