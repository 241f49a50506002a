#pragma once

#include <cstdint>
#include <functional>

#include "perf/PerfFile.h"

// A record read ahead is performed only if it falls due at least this long after
// the action performed last; a record due sooner is passed over and never performed.
inline constexpr int32_t CatchUpMargin = 10;

// How far ahead of its due position a clip is handed to the mixer, which then
// starts it on the exact output frame of that position. A busy desktop holds the
// window's thread up for hundreds of milliseconds (a loaded machine, a niced
// process, a slow paint), so the lead is long: a clip still lands on its frame
// when the player's call comes up to ClipLeadMs late, less the buffer the mixer
// has in hand. Since the clips performed lie at least CatchUpMargin apart, at
// most ClipLeadMs / CatchUpMargin + 1 of them wait for their frames at once,
// which bounds the mixer's list of waiting clips.
inline constexpr int32_t ClipLeadMs = 2000;
inline constexpr int MaxClipsWaiting = ClipLeadMs / CatchUpMargin + 1;

// Records read ahead in one step at most, so that a long run of records that are
// all passed over never holds the caller for more than a few milliseconds.
inline constexpr int MaxReadsPerStep = 1024;

// One action of a playback run: a record's code and the track position at which
// it is performed.
struct TPlaybackAction {
  uint8_t Code = CodeStart;
  int32_t Due = 0;

  // Every code but the four actions names a clip, fired as a signed 8-bit number.
  bool IsClip() const { return Code < CodeStart; }
  int ClipNumber() const { return static_cast<int8_t>(Code); }
};

// What the read-ahead made of one record.
enum class TRecordVerdict {
  Perform,  // the next action of the run
  TooSoon,  // due less than CatchUpMargin after the action performed last: passed over
};

// The player's rule of which records of a take are performed, and when, as a
// timer that always came exactly on time would perform them: a run starts with
// CodeStart at position 0; each action performed moves the run's clock to its due
// position; the read-ahead then passes over every record due less than
// CatchUpMargin after that clock and stops at the next one.
//
// The end marker is never passed over: one due less than CatchUpMargin ahead
// falls due at its own position, one that lies behind the clock at the clock, so
// the run ends there instead of reading past the end of the file.
//
// Since the rule depends only on the records, never on when the caller comes, a
// caller that comes early or late performs exactly the same actions. No Qt, no
// timer, no device: the window's tick and an offline render share it.
class TPlaybackSchedule {
 public:
  // Reads the next record; raises EInOutError when none can be read.
  using ReadRecord = std::function<TPerfEvent()>;
  // Told of every record read and what became of it.
  using Observer = std::function<void(const TPerfEvent&, TRecordVerdict)>;

  // A new run: CodeStart at position 0 is pending.
  void Begin();

  // Whether an action waits to be performed; false after Performed until a
  // read-ahead has found the next one.
  bool HasPending() const { return hasPending_; }
  const TPlaybackAction& Pending() const { return pending_; }

  // The pending action has been performed: the run's clock moves to its due position.
  void Performed();

  // Reads records until one is to be performed and makes it pending (true), or
  // until maxReads records have been passed over (false: call again, nothing is
  // lost). A failed read raises; the records read before it stay consumed.
  bool ReadAhead(const ReadRecord& read, int maxReads = MaxReadsPerStep,
                 const Observer& observer = {});

  // The due position of the action performed last.
  int32_t Clock() const { return clock_; }

 private:
  TPlaybackAction pending_{};
  bool hasPending_ = false;
  int32_t clock_ = 0;
};

// When the caller should next come to act on a pending action, in milliseconds
// from now, given the track position now: a clip ClipLeadMs before its due
// position, any other action at its due position. Zero when it is time already.
int64_t DelayUntilDue(const TPlaybackAction& action, int32_t trackPosition);
