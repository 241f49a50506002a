/*
 * Holds the run's clock and its pending action: Begin primes CodeStart, ReadAhead finds the next
 * record to perform, and Performed moves the clock to that record's due position.
 */
#include "perf/PlaybackSchedule.h"

#include <algorithm>

void TPlaybackSchedule::Begin() {
  pending_ = {CodeStart, 0};
  hasPending_ = true;
  clock_ = 0;
}

void TPlaybackSchedule::Performed() {
  if (!hasPending_) return;
  clock_ = pending_.Due;
  hasPending_ = false;
}

bool TPlaybackSchedule::ReadAhead(const ReadRecord& read, int maxReads, const Observer& observer) {
  for (int i = 0; i < maxReads; ++i) {
    const TPerfEvent record = read();
    const int64_t delay = int64_t(record.Position) - clock_;
    // With the clock at 1000, a record at 1005 is passed over, while an end marker at 990 is kept
    // and, by the max below, falls due at 1000.
    if (delay < CatchUpMargin && record.Code != CodeEnd) {
      if (observer) observer(record, TRecordVerdict::TooSoon);
      continue;
    }
    if (observer) observer(record, TRecordVerdict::Perform);
    pending_ = {record.Code, std::max(record.Position, clock_)};
    hasPending_ = true;
    return true;
  }
  return false;
}

int64_t DelayUntilDue(const TPlaybackAction& action, int32_t trackPosition) {
  const int64_t at = int64_t(action.Due) - (action.IsClip() ? ClipLeadMs : 0);
  return std::max<int64_t>(0, at - trackPosition);
}
