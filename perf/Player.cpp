#include "perf/Player.h"

#include <algorithm>

#include "platform/Errors.h"
#include "soundpad/SoundPad.h"

void TPlayer::Begin(TPlaybackSchedule::ReadRecord read, TPlaybackSchedule::Observer observer) {
  read_ = std::move(read);
  observer_ = std::move(observer);
  schedule_.Begin();
  started_ = false;
  readDelay_ = 0;
  waitedAtRest_ = false;
  delay_ = 0;
  error_ = nullptr;
}

bool TPlayer::TrackAtItsEnd() const {
  return started_ && media_.Mode() == TMPModes::mpStopped && media_.Position() >= media_.Length();
}

void TPlayer::Perform(const TPlaybackAction& action, bool trackPlays) {
  switch (action.Code) {
    case CodeStart:
      media_.Play();
      started_ = true;
      break;
    case CodeEnd:
      media_.Stop();
      media_.Rewind();
      break;
    case CodePause:
      media_.Resume();
      break;
    case CodeResume:
      media_.Pause();
      break;
    default:
      FireClip(sounds_, action.ClipNumber(),
               trackPlays ? TClipStart::AtTrack(action.Due) : TClipStart::Now());
      break;
  }
}

TPlayerStep TPlayer::Step() {
  int reads = 0;
  int clips = 0;
  const auto read = [this, &reads] {
    ++reads;
    return read_();
  };
  for (;;) {
    if (schedule_.HasPending()) {
      if (TrackAtItsEnd()) return TPlayerStep::TrackAtEnd;
      const TPlaybackAction action = schedule_.Pending();
      const bool plays = media_.Mode() == TMPModes::mpPlaying;
      if (plays) {
        const int64_t wait = DelayUntilDue(action, media_.Position());
        if (wait > 0) return Wait(wait);
      } else if (!waitedAtRest_) {
        waitedAtRest_ = true;
        if (readDelay_ > 0) return Wait(readDelay_);
      }
      if (action.IsClip() && ++clips > MaxClipsPerStep) return Wait(0);
      Perform(action, plays);
      schedule_.Performed();
      if (action.Code == CodeEnd) return TPlayerStep::Ended;
    }
    // A long run of records that are all passed over is read on in the next call.
    if (reads >= MaxReadsPerStep) return Wait(0);
    bool found = false;
    try {
      found = schedule_.ReadAhead(read, MaxReadsPerStep - reads, observer_);
    } catch (const EInOutError&) {
      error_ = std::current_exception();
      media_.Stop();
      media_.Rewind();
      return TPlayerStep::ReadFailed;
    }
    if (!found) continue;
    // Measured on the track's clock as it stands just after the read; a still
    // track hands no clip over early, since its frame is not on its way.
    readDelay_ = std::max<int64_t>(0, int64_t(schedule_.Pending().Due) - media_.Position());
    waitedAtRest_ = false;
  }
}
