#include "perf/Player.h"

#include <algorithm>

#include "engine/Errors.h"
#include "engine/audio/Mixer.h"
#include "soundpad/SoundPad.h"

// Every clip the player has handed over ahead of its frame fits the engine's list
// of waiting clips, also with the clips due within one device buffer that have
// yet to start.
static_assert(Mixer::kMaxScheduled >= MaxClipsWaiting + 40);

void TPlayer::Begin(TPlaybackSchedule::ReadRecord read, TPlaybackSchedule::Observer observer) {
  read_ = std::move(read);
  observer_ = std::move(observer);
  schedule_.Begin();
  started_ = false;
  clipDue_ = -1;
  readFailed_ = false;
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
      if (trackPlays) clipDue_ = action.Due;
      break;
  }
}

TPlayerStep TPlayer::EndAfterFailedRead() {
  // The clip starts as the track renders the frame of its position: a position
  // at or past it means it sounds, and a Stop now no longer takes it back.
  if (media_.Mode() == TMPModes::mpPlaying) {
    const int64_t ahead = clipDue_ - media_.Position();
    if (ahead > 0) return Wait(std::min(ahead, MaxWaitMs));
  }
  media_.Stop();
  media_.Rewind();
  return TPlayerStep::ReadFailed;
}

TPlayerStep TPlayer::Step() {
  int reads = 0;
  int clips = 0;
  const auto read = [this, &reads] {
    ++reads;
    return read_();
  };
  if (readFailed_) return EndAfterFailedRead();
  for (;;) {
    if (schedule_.HasPending()) {
      if (TrackAtItsEnd()) return TPlayerStep::TrackAtEnd;
      const TPlaybackAction action = schedule_.Pending();
      const bool plays = media_.Mode() == TMPModes::mpPlaying;
      if (plays) {
        const int64_t wait = DelayUntilDue(action, media_.Position());
        if (wait > 0) return Wait(std::min(wait, MaxWaitMs));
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
      readFailed_ = true;
      return EndAfterFailedRead();
    }
    if (!found) continue;
    // Measured on the track's clock as it stands just after the read; a still
    // track hands no clip over early, since its frame is not on its way.
    readDelay_ = std::max<int64_t>(0, int64_t(schedule_.Pending().Due) - media_.Position());
    waitedAtRest_ = false;
  }
}
