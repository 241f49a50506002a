#include "tools/parpbox-tool/Render.h"

#include <algorithm>
#include <memory>

#include "perf/PlaybackSchedule.h"
#include "platform/Errors.h"
#include "platform/audio/AudioEngine.h"
#include "soundpad/SoundPad.h"
#include "tools/parpbox-tool/Take.h"
#include "tools/parpbox-tool/Wav.h"

namespace {

constexpr int kFirstRate = 44100;

// The engine without a device, rendering at the track's own rate: opened once to
// learn that rate, and once more at it when it differs from the first guess.
std::unique_ptr<AudioEngine> OpenAtTrackRate(const std::string& trackPath, std::string& error) {
  auto engine = std::make_unique<AudioEngine>(TAudioOutput::Manual, kFirstRate);
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (!engine->DeviceOk()) {
      error = engine->DeviceError();
      return nullptr;
    }
    const TrackOpenResult opened = engine->Open(trackPath);
    if (!opened.ok) {
      error = trackPath + ": " + (opened.errorText.empty() ? "cannot open" : opened.errorText);
      return nullptr;
    }
    const int rate = engine->Track()->trackRate;
    if (rate == engine->OutputRate()) {
      engine->WaitUntilDecoded();
      return engine;
    }
    engine = std::make_unique<AudioEngine>(TAudioOutput::Manual, rate);
  }
  error = trackPath + ": the track's rate cannot be rendered";
  return nullptr;
}

}  // namespace

TRenderResult RenderTake(const std::vector<uint8_t>& take, const std::string& trackPath,
                         const std::string& outPath,
                         const std::function<void(int32_t, int32_t)>& progress) {
  TRenderResult result;
  std::unique_ptr<AudioEngine> engine = OpenAtTrackRate(trackPath, result.error);
  if (!engine) return result;
  result.rate = engine->OutputRate();

  TWavWriter wav;
  if (!wav.Create(outPath, result.rate)) {
    result.error = wav.Error();
    return result;
  }

  size_t next = 0;
  const TPlaybackSchedule::ReadRecord read = RecordReader(take, next);
  TPlaybackSchedule schedule;
  schedule.Begin();
  bool ended = false;  // the end marker, a failed read or the track's own end
  bool played = false;

  // One action of the run, as the player's tick performs it.
  const auto perform = [&](const TPlaybackAction& action) {
    if (action.IsClip()) {
      engine->PlayResource(ClipResourceName(action.ClipNumber()), TClipStart::AtTrack(action.Due));
      return;
    }
    switch (action.Code) {
      case CodeStart:
        if (engine->Play() && !played) {
          result.firstTrackFrame = engine->FramesRendered();
          played = true;
        }
        break;
      case CodePause:
        engine->Resume();
        break;
      case CodeResume:
        engine->Pause();
        break;
      case CodeEnd:
        engine->Stop();
        ended = true;
        break;
    }
  };

  // When the pending action is due. On a playing track, and for a clip always, by
  // the track's clock; an action other than a clip while the track stands still
  // (paused) comes, as the player's timer would, as long after it was read as it
  // then lay ahead.
  int64_t readFrame = 0;
  int32_t readPosition = 0;
  const auto due = [&] {
    const TPlaybackAction& action = schedule.Pending();
    if (action.IsClip() || engine->Mode() == TMPModes::mpPlaying)
      return DelayUntilDue(action, engine->Position()) == 0;
    const int64_t wait = DelayUntilDue(action, readPosition) * result.rate / 1000;
    return engine->FramesRendered() - readFrame >= wait;
  };

  const int block = engine->BufferFrames();
  std::vector<float> buffer(size_t(block) * 2);
  bool started = false;
  while (!ended) {
    while (!ended && schedule.HasPending() && due()) {
      perform(schedule.Pending());
      schedule.Performed();
      if (ended) break;
      try {
        while (!schedule.ReadAhead(read)) {
        }
        readFrame = engine->FramesRendered();
        readPosition = engine->Position();
      } catch (const EInOutError& e) {
        result.readError = e.what();
        engine->Stop();
        ended = true;
      }
    }
    if (ended) break;
    started = started || engine->Mode() == TMPModes::mpPlaying;
    if (started && engine->Mode() == TMPModes::mpStopped) break;  // the track's own end
    if (engine->Mode() == TMPModes::mpPaused && schedule.HasPending() &&
        schedule.Pending().IsClip()) {
      result.error = "the take pauses the track at " + FormatPosition(engine->Position()) +
                     " with a clip still ahead, which waits for the track to go on";
      return result;
    }
    engine->RenderFrames(buffer.data(), block);
    if (!wav.Write(buffer.data(), block)) {
      result.error = wav.Error();
      return result;
    }
    if (progress) progress(engine->Position(), engine->Length());
  }

  // The tail: the track's fade-out and the clip still sounding.
  const int64_t stopFrame = engine->FramesRendered();
  const int64_t tailEnd = std::max(stopFrame + engine->RampFrames(), engine->LastClip().endFrame);
  while (engine->FramesRendered() < tailEnd) {
    engine->RenderFrames(buffer.data(), block);
    if (!wav.Write(buffer.data(), block)) {
      result.error = wav.Error();
      return result;
    }
  }
  if (progress) progress(engine->Position(), engine->Length());
  if (!wav.Finish()) {
    result.error = wav.Error();
    return result;
  }
  result.frames = wav.Frames();
  result.ok = true;
  return result;
}
