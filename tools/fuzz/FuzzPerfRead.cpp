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
// How to build and run it: tools/fuzz/CMakeLists.txt.
#include <sys/mman.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "perf/PerfFile.h"
#include "perf/PlaybackSchedule.h"
#include "platform/Errors.h"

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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const int fd = TakeFd();
  Check(ftruncate(fd, 0) == 0);
  Check(size == 0 || pwrite(fd, data, size, 0) == ssize_t(size));
  CheckReader(data, size);
  const TRun whole = Play(data, size, MaxReadsPerStep);
  Check(Play(data, size, 1) == whole);
  Check(Play(data, size, 3) == whole);
  return 0;
}
