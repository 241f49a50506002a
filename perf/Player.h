#pragma once

#include <cstdint>
#include <exception>

#include "engine/MediaPlayer.h"
#include "engine/SoundPlayer.h"
#include "perf/PlaybackSchedule.h"

// Clips handed over in one call of the player at most: every clip within the
// lead, so that one call of a window held up for long still hands over all that
// is due soon. Only after a stall longer than the lead (the clips then overdue)
// do the rest follow in the next call, so that the sound player's list of clips
// waiting for their frames never overflows.
inline constexpr int MaxClipsPerStep = MaxClipsWaiting;

// The longest wait the player asks for while the track plays. A wait is measured
// on the track's clock but spent on the caller's, and the two differ in pace (a
// sound card's crystal, a driver that runs fast), so a long wait is cut into
// steps of this, each measured afresh, and its error stays that of one step.
inline constexpr int64_t MaxWaitMs = 500;

// What a call of the player asks of its caller.
enum class TPlayerStep {
  Wait,        // call again after Delay() milliseconds; 0: at once, as soon as it can
  TrackAtEnd,  // the track stands stopped at its end: nothing more is performed, and the
               // run ends through the end-of-track watch (a render: its end)
  Ended,       // the end marker was performed: the track is stopped and rewound
  ReadFailed,  // a read of the take failed: the track is stopped and rewound; Error().
               // It comes once the last clip handed over has started, so that a take
               // cut short sounds its last clip
};

// The performance of one take: which record is performed when, what each code
// does, how far one call reads ahead and hands over, and how a run ends. The
// window's play timer and the companion's render both only call Step and wait as
// it says, so a take performs the same actions, code for code, in both.
//
// What is performed follows TPlaybackSchedule: the records alone decide it, never
// the moment of a call. When is measured on the track's own clock while the
// track plays: a clip is handed to the sound player ClipLeadMs before its due
// position and starts on that position's own frame; any other action waits for
// its position. While the track stands still (paused) its clock does not run: the
// pending action, a clip included, is then performed on the call that comes after
// the delay it lay ahead when it was read (a clip then starts at once, no track
// frame being on its way).
//
// The codes: CodeStart plays the track; a clip code fires FireClip with the code
// as a signed 8-bit number; CodePause resumes the track (the media player's
// Resume, which plays where the device refuses) and CodeResume toggles it (the
// media player's Pause: pauses a playing track, resumes a paused one); CodeEnd
// stops and rewinds the track and ends the run. Once the track has played to its
// end nothing more is performed.
//
// No Qt, no timer: the caller brings the time. Every call comes from the thread
// that owns the media player and the sound player (the GUI thread in the window).
class TPlayer {
 public:
  TPlayer(TMediaPlayer& media, SoundPlayer& sounds) : media_(media), sounds_(sounds) {}

  // A new run over a take: CodeStart at position 0 is pending. read is called
  // for each record; it raises EInOutError when none can be read (the run then
  // ends as at a failed read), anything else it raises leaves Step unhandled.
  // observer, when given, is told of every record read and what became of it.
  void Begin(TPlaybackSchedule::ReadRecord read, TPlaybackSchedule::Observer observer = {});

  // Performs what is due, reads ahead to the next action, and says what the
  // caller does next. Reads MaxReadsPerStep records and hands over
  // MaxClipsPerStep clips at most, then asks to be called again at once.
  // Errors of the media player (no device open) are raised; the pending action
  // then stays pending.
  TPlayerStep Step();

  // After Wait: milliseconds until the next call, 0 for at once.
  int64_t Delay() const { return delay_; }
  // After ReadFailed: what the failed read raised.
  std::exception_ptr Error() const { return error_; }
  // The code of the action that the next call performs.
  uint8_t NextCode() const { return schedule_.Pending().Code; }
  const TPlaybackSchedule& Schedule() const { return schedule_; }

 private:
  TPlayerStep Wait(int64_t ms) {
    delay_ = ms;
    return TPlayerStep::Wait;
  }
  void Perform(const TPlaybackAction& action, bool trackPlays);
  bool TrackAtItsEnd() const;
  // After a failed read: waits while the last clip handed over has yet to start on
  // a playing track, then stops and rewinds the track and ends the run.
  TPlayerStep EndAfterFailedRead();

  TMediaPlayer& media_;
  SoundPlayer& sounds_;
  TPlaybackSchedule::ReadRecord read_;
  TPlaybackSchedule::Observer observer_;
  TPlaybackSchedule schedule_;
  bool started_ = false;       // CodeStart performed: the track has been asked to play
  int64_t clipDue_ = -1;       // the track position of the last clip handed over to wait
                               // for its frame; -1: none since the run began
  bool readFailed_ = false;    // a read has failed: the run ends once clipDue_ has passed
  int64_t readDelay_ = 0;      // how far the pending action lay ahead when it was read
  bool waitedAtRest_ = false;  // the caller has waited readDelay_ on a still track
  int64_t delay_ = 0;
  std::exception_ptr error_;
};
