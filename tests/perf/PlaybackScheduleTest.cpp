/*
 * Tests TPlaybackSchedule, which pulls records through a read callback and holds one pending
 * action at a time. PlayThrough drives it as a player does: Begin queues CodeStart at 0, and each
 * loop pass records and acknowledges any pending action, then calls ReadAhead with a read limit. A
 * run stops at the first CodeEnd it performs, or when the read past the record list throws. The
 * table cases fix which records are performed. Further tests check that a bounded read-ahead
 * changes nothing, that an observer hears a verdict for each record read, and how DelayUntilDue
 * times actions.
 */
#include <gtest/gtest.h>

#include <vector>

#include "engine/Errors.h"
#include "perf/PlaybackSchedule.h"

namespace {

// Reads records from a list; past its end, fails as the file does.
struct Take {
  std::vector<TPerfEvent> records;
  size_t next = 0;
  // next counts the records handed out; PlayThrough returns it as recordsRead.
  TPerfEvent Read() {
    if (next >= records.size()) throw EInOutError("Read beyond end of file", 0);
    return records[next++];
  }
};

// A whole run through the schedule: every action performed, in order, and
// whether it ended at an end marker (false: the read failed).
struct RunResult {
  std::vector<TPlaybackAction> performed;
  bool endedAtMarker = false;
  size_t recordsRead = 0;
};

// The catch swallows only the read failure, which leaves endedAtMarker false. Any other exception
// fails the test.
RunResult PlayThrough(std::vector<TPerfEvent> records, int maxReads = MaxReadsPerStep) {
  Take take{std::move(records)};
  TPlaybackSchedule schedule;
  schedule.Begin();
  RunResult run;
  try {
    for (;;) {
      if (schedule.HasPending()) {
        run.performed.push_back(schedule.Pending());
        // The loop breaks before Performed, so an end marker is recorded once and ends the run.
        if (schedule.Pending().Code == CodeEnd) {
          run.endedAtMarker = true;
          break;
        }
        schedule.Performed();
      }
      // ReadAhead runs on every pass, whether or not an action was just recorded.
      schedule.ReadAhead([&] { return take.Read(); }, maxReads);
    }
  } catch (const EInOutError&) {
  }
  run.recordsRead = take.next;
  return run;
}

std::vector<std::pair<uint8_t, int32_t>> Actions(const RunResult& run) {
  std::vector<std::pair<uint8_t, int32_t>> out;
  // Only code and due time are compared, as (code, due) pairs.
  for (const TPlaybackAction& a : run.performed) out.emplace_back(a.Code, a.Due);
  return out;
}

using ActionList = std::vector<std::pair<uint8_t, int32_t>>;

struct Case {
  const char* name;
  std::vector<TPerfEvent> records;
  ActionList performed;  // CodeStart at 0 comes first in every run
  bool endedAtMarker;
};

class PlaybackRule : public ::testing::TestWithParam<Case> {};

TEST_P(PlaybackRule, PerformsExactlyTheRecordsAPunctualPlayerPerforms) {
  const Case& c = GetParam();
  const RunResult run = PlayThrough(c.records);
  ActionList expected{{CodeStart, 0}};
  expected.insert(expected.end(), c.performed.begin(), c.performed.end());
  EXPECT_EQ(Actions(run), expected);
  EXPECT_EQ(run.endedAtMarker, c.endedAtMarker);
}

// Read together, the cases show a record is performed only at least 10 ms past the last performed
// action. From the start at 0, 9 is passed over, 10 is performed, 19 is only 9 past it, and 29 is
// 19 past it. Negative and decreasing positions fall short the same way. End markers are the
// exception: one 5 ms after a clip still ends the run at 4000, and one behind the clock ends it at
// the last performed time, 3995.
INSTANTIATE_TEST_SUITE_P(
    Takes, PlaybackRule,
    ::testing::Values(
        Case{"ExampleTake",
             {{1500, 11}, {2250, 1}, {4000, CodeEnd}, {4000, CodeEnd}},
             {{11, 1500}, {1, 2250}, {CodeEnd, 4000}},
             true},
        Case{"TenMillisecondsAheadIsPerformedNineIsNot",
             {{9, 1}, {10, 2}, {19, 3}, {29, 4}, {500, CodeEnd}},
             {{2, 10}, {4, 29}, {CodeEnd, 500}},
             true},
        Case{"OnlyTheFirstOfABurstIsPerformed",
             {{1000, 5}, {1003, 6}, {1007, 7}, {1009, 8}, {1010, 9}, {2000, CodeEnd}},
             {{5, 1000}, {9, 1010}, {CodeEnd, 2000}},
             true},
        Case{"NegativeAndDecreasingPositionsArePassedOver",
             {{-20, 1}, {5, 2}, {800, 3}, {400, 4}, {805, 5}, {900, 6}, {1000, CodeEnd}},
             {{3, 800}, {6, 900}, {CodeEnd, 1000}},
             true},
        Case{"TheRunEndsAtTheFirstOfTwoEndMarkers",
             {{300, CodeEnd}, {300, CodeEnd}, {400, 1}},
             {{CodeEnd, 300}},
             true},
        Case{"AStoredStartIsPerformedAtItsTime",
             {{200, CodeStart}, {300, CodeEnd}},
             {{CodeStart, 200}, {CodeEnd, 300}},
             true},
        Case{"PauseAndResumeCodesAreScheduledLikeAnyOther",
             {{200, CodePause}, {205, CodeResume}, {300, CodeResume}, {400, CodeEnd}},
             {{CodePause, 200}, {CodeResume, 300}, {CodeEnd, 400}},
             true},
        // Stop pressed less than 10 ms after the last clip: the end marker still
        // ends the run, at its own position, instead of being passed over.
        Case{"AnEndMarkerJustAfterTheLastClipEndsTheRunAtItsPosition",
             {{3995, 7}, {4000, CodeEnd}, {4000, CodeEnd}},
             {{7, 3995}, {CodeEnd, 4000}},
             true},
        Case{"AnEndMarkerBehindTheClockEndsTheRunAtOnce",
             {{3995, 7}, {3000, CodeEnd}},
             {{7, 3995}, {CodeEnd, 3995}},
             true},
        Case{"AnEndMarkerAtTheVeryStartEndsTheRunAtOnce", {{0, CodeEnd}}, {{CodeEnd, 0}}, true},
        Case{"ATakeWithoutEndMarkerEndsWithTheReadFailure",
             {{1000, 7}, {1005, 8}},
             {{7, 1000}},
             false},
        Case{"AnEmptyTakeEndsWithTheReadFailure", {}, {}, false}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

// The 3000 records at 0 are 0 ms past the start at 0, so all are passed over.
TEST(PlaybackSchedule, ABoundedReadAheadPerformsWhatAnUnboundedOneDoes) {
  // 3000 records all due at once, then one clip and the end: a step reads at most
  // 1024 of them, and the steps that follow carry on from where it stopped.
  std::vector<TPerfEvent> records(3000, TPerfEvent{0, 1});
  records.push_back({1200, 2});
  records.push_back({1200, 3});
  records.push_back({1500, CodeEnd});

  Take take{records};
  TPlaybackSchedule schedule;
  schedule.Begin();
  // Acknowledges the start that Begin queued, so ReadAhead looks for the next action.
  schedule.Performed();
  // steps counts ReadAhead calls, which return true once a new action is pending. 1024 records are
  // passed over per call, so 1024 and 2048 are read after two calls, and the third call reaches
  // {1200, 2}.
  int steps = 1;
  while (!schedule.ReadAhead([&] { return take.Read(); })) ++steps;
  EXPECT_EQ(steps, 3);
  EXPECT_EQ(schedule.Pending().Code, 2);
  // 3001 records read: the 3000 passed over plus the one now pending. {1200, 3} is still unread.
  EXPECT_EQ(take.next, 3001u);  // never more than one record beyond those passed over

  // A limit of 7 reads per step against a practically unbounded one. {1200, 3} is passed over in
  // both, being 0 ms after {1200, 2}.
  const RunResult bounded = PlayThrough(records, 7);
  const RunResult whole = PlayThrough(records, 1 << 30);
  EXPECT_EQ(Actions(bounded), Actions(whole));
  EXPECT_EQ(Actions(whole), (ActionList{{CodeStart, 0}, {2, 1200}, {CodeEnd, 1500}}));
}

TEST(PlaybackSchedule, TheObserverHearsOfEveryRecordRead) {
  Take take{{{5, 1}, {-3, 2}, {600, 3}}};
  TPlaybackSchedule schedule;
  schedule.Begin();
  schedule.Performed();
  std::vector<TRecordVerdict> verdicts;
  schedule.ReadAhead([&] { return take.Read(); }, MaxReadsPerStep,
                     [&](const TPerfEvent&, TRecordVerdict v) { verdicts.push_back(v); });
  // 5 is only 5 ms past the start and -3 lies behind it, so both are TooSoon. Reading stops at
  // 600, the first record to perform, giving three verdicts.
  EXPECT_EQ(verdicts, (std::vector<TRecordVerdict>{TRecordVerdict::TooSoon, TRecordVerdict::TooSoon,
                                                   TRecordVerdict::Perform}));
}

// A clip is due ClipLeadMs before its position and any other code at its position. The delay is
// the time left until then, and 0 once that moment has passed.
TEST(PlaybackSchedule, ClipsAreDueALeadEarlyAndOtherActionsOnTime) {
  const struct {
    TPlaybackAction action;
    int32_t now;
    int64_t delay;
  } rows[] = {
      {{7, 5000}, 0, 5000 - ClipLeadMs},
      {{7, 5000}, 5000 - ClipLeadMs, 0},
      {{7, 5000}, 4990, 0},  // late: at once
      {{7, 1000}, 0, 0},     // within the lead from the start
      {{CodeEnd, 1000}, 900, 100},
      {{CodeEnd, 1000}, 1000, 0},
      {{CodePause, 500}, 499, 1},
      {{200, 5000}, 0, 5000 - ClipLeadMs},  // code 200 is clip -56
  };
  for (const auto& r : rows) {
    EXPECT_EQ(DelayUntilDue(r.action, r.now), r.delay)
        << "code " << int(r.action.Code) << " at " << r.now;
  }
  // ClipNumber reads the code as a signed byte: 200 - 256 = -56.
  EXPECT_EQ(TPlaybackAction({200, 0}).ClipNumber(), -56);
  EXPECT_FALSE(TPlaybackAction({CodeStart, 0}).IsClip());
}

}  // namespace
