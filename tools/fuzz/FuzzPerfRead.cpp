// libFuzzer target: a take of arbitrary bytes, read as the player reads it.
//
// The reader: every whole record reads back as its bytes say, in order, and the
// read after the last one fails with "Read beyond end of file".
// The playback schedule, fed the same file: from CodeStart at 0, each action is
// due no earlier than the one before; a clip or other action is due at its own
// position, at least CatchUpMargin after the one before; an end marker is never
// passed over, and the run reads nothing after the first one it performs, or
// else fails only when no whole record is left. The same actions come out
// whatever number of records a read-ahead may read (1, 3, MaxReadsPerStep), since
// a read-ahead that stops early loses nothing.
// The player, fed the same file, called as the window's play timer calls it
// (back after each delay, late by a few milliseconds that the input chooses, an
// "at once" after a pass of the event loop) and as the render calls it (each
// delay rendered in whole blocks of 256, 512 or 1024 frames) and as dump and
// check call it (exactly after each delay): the same commands reach the track
// and the same clips are fired, code for code, and each run ends the same way,
// in a bounded number of calls; no delay asked for is negative.
// How to build and run it: tools/fuzz/CMakeLists.txt.
#include <sys/mman.h>
#include <unistd.h>

#include <array>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "engine/Errors.h"
#include "perf/PerfFile.h"
#include "perf/PlaybackSchedule.h"
#include "perf/Player.h"
#include "perf/VirtualTrack.h"
#include "tests/support/PlayerCallers.h"

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

// One file in memory, rewritten for every input and opened by its path, as the
// player opens a take.
int TakeFd() {
  static const int fd = memfd_create("take.ASS", MFD_CLOEXEC);
  Check(fd >= 0);
  return fd;
}

std::string TakePath() {
  return "/proc/self/fd/" + std::to_string(TakeFd());
}

TPerfEvent RecordAt(const uint8_t* data, size_t i) {
  std::array<uint8_t, 8> bytes;
  std::memcpy(bytes.data(), data + 8 * i, 8);
  return TPerfEvent::FromBytes(bytes);
}

bool IsEndOfFile(const EInOutError& e) {
  return std::string(e.what()) == "Read beyond end of file" && e.ErrorCode == 0;
}

void CheckReader(const uint8_t* data, size_t size) {
  TPerfFile take;
  take.Assign(TakePath());
  take.Reset();
  for (size_t i = 0; i < size / 8; ++i) Check(take.Read() == RecordAt(data, i));
  try {
    take.Read();
    Check(false);
  } catch (const EInOutError& e) {
    Check(IsEndOfFile(e));
  }
  take.Close();
}

struct TRun {
  std::vector<TPlaybackAction> actions;  // performed, in order, CodeStart first
  size_t reads = 0;                      // records read
  bool endOfFile = false;                // ended by the failed read
  bool operator==(const TRun& o) const {
    if (actions.size() != o.actions.size()) return false;
    for (size_t i = 0; i < actions.size(); ++i) {
      if (actions[i].Code != o.actions[i].Code || actions[i].Due != o.actions[i].Due) return false;
    }
    return reads == o.reads && endOfFile == o.endOfFile;
  }
};

// A playback run over the file, performing each action as soon as it is pending.
TRun Play(const uint8_t* data, size_t size, int maxReads) {
  TPerfFile take;
  take.Assign(TakePath());
  take.Reset();
  TRun run;
  TPlaybackSchedule schedule;
  schedule.Begin();
  Check(schedule.HasPending() && schedule.Pending().Code == CodeStart &&
        schedule.Pending().Due == 0);
  const auto read = [&] {
    const TPerfEvent record = take.Read();
    Check(run.reads < size / 8 && record == RecordAt(data, run.reads));
    ++run.reads;
    return record;
  };
  const auto observer = [&](const TPerfEvent& record, TRecordVerdict verdict) {
    if (verdict == TRecordVerdict::TooSoon) {
      Check(record.Code != CodeEnd);
      Check(int64_t(record.Position) - schedule.Clock() < CatchUpMargin);
    }
  };
  for (;;) {
    Check(schedule.HasPending());
    const TPlaybackAction action = schedule.Pending();
    const int32_t before = schedule.Clock();
    Check(action.Due >= before);
    if (!run.actions.empty() && action.Code != CodeEnd) {
      Check(int64_t(action.Due) - before >= CatchUpMargin);
    }
    Check(DelayUntilDue(action, action.Due) == 0);
    Check(DelayUntilDue(action, INT32_MIN) >= 0);
    run.actions.push_back(action);
    schedule.Performed();
    Check(!schedule.HasPending() && schedule.Clock() == action.Due);
    if (action.Code == CodeEnd) break;
    try {
      while (!schedule.ReadAhead(read, maxReads, observer)) Check(!schedule.HasPending());
    } catch (const EInOutError& e) {
      Check(IsEndOfFile(e) && run.reads == size / 8);
      run.endOfFile = true;
      break;
    }
    const TPerfEvent last = RecordAt(data, run.reads - 1);
    Check(schedule.Pending().Code == last.Code);
    if (last.Code != CodeEnd) Check(schedule.Pending().Due == last.Position);
  }
  // The run stops at the first end marker: nothing after it is read.
  for (size_t i = 0; i + 1 < run.reads; ++i) Check(RecordAt(data, i).Code != CodeEnd);
  take.Close();
  return run;
}

// A playback run by the player, read from the file, with the caller's waits.
testsupport::PlayerRun Perform(size_t size, const std::function<int64_t(int64_t)>& wait) {
  TPerfFile take;
  take.Assign(TakePath());
  take.Reset();
  // Every call performs an action, reads MaxReadsPerStep records or waits; a
  // wait on a playing track ends on the call after it, give or take a millisecond
  // of rounding, and one on a still track is waited once.
  const int64_t records = int64_t(size / 8);
  const int64_t bound = 4 * (records + 2) + records / MaxReadsPerStep + 8;
  testsupport::PlayerRun run = testsupport::RunPlayer([&take] { return take.Read(); }, -1,
                                                      [&wait](int64_t delay) {
                                                        Check(delay >= 0);
                                                        return wait(delay);
                                                      },
                                                      bound);
  Check(run.end != TPlayerStep::Wait);        // ended within the bound
  Check(run.end != TPlayerStep::TrackAtEnd);  // the virtual track never ends
  take.Close();
  return run;
}

void CheckCallersPerformAlike(const uint8_t* data, size_t size) {
  // The timer's lateness, 0 to 63 ms, from the bytes of the input in turn.
  size_t next = 0;
  const auto late = [&]() -> int64_t {
    if (size == 0) return 0;
    return data[next++ % size] & 63;
  };
  const testsupport::PlayerRun window = Perform(size, testsupport::TimerCaller(late));
  // A late timer can carry the track's clock to where it stops, INT32_MAX ms
  // (24.8 days, where the media player's Play rewinds first); a real track ends
  // long before. Near there only an end within the bound is asked for.
  for (size_t i = 0; i < size / 8; ++i) {
    if (RecordAt(data, i).Position > INT32_MAX - 1000) return;
  }
  const testsupport::PlayerRun punctual = Perform(size, testsupport::TimerCaller([] { return 0; }));
  const testsupport::PlayerRun exact =
      Perform(size, [](int64_t delay) { return TVirtualTrack::FramesOf(delay); });
  for (const testsupport::PlayerRun& other :
       {punctual, exact, Perform(size, testsupport::RenderCaller(256)),
        Perform(size, testsupport::RenderCaller(512)),
        Perform(size, testsupport::RenderCaller(1024))}) {
    Check(other.log == window.log);
    Check(other.end == window.end);
  }
  // The track is started first, and ends stopped and rewound.
  Check(!window.log.empty() && window.log.front() == "play");
  Check(window.log.size() >= 3 && window.log[window.log.size() - 2] == "stop" &&
        window.log.back() == "rewind");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const int fd = TakeFd();
  Check(ftruncate(fd, 0) == 0);
  Check(size == 0 || pwrite(fd, data, size, 0) == ssize_t(size));
  CheckReader(data, size);
  const TRun whole = Play(data, size, MaxReadsPerStep);
  Check(Play(data, size, 1) == whole);
  Check(Play(data, size, 3) == whole);
  CheckCallersPerformAlike(data, size);
  return 0;
}
