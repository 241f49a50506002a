#include "tools/parpbox-tool/Render.h"

#include <algorithm>
#include <memory>

#include "perf/Player.h"
#include "platform/Errors.h"
#include "platform/MediaPlayer.h"
#include "platform/audio/AudioEngine.h"
#include "tools/parpbox-tool/Wav.h"

namespace {

constexpr int kFirstRate = 44100;
// The tail waits this long at most for the last clip to end (the clips are a
// few seconds long).
constexpr int kMaxTailSeconds = 60;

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

TRenderResult RenderTake(TRecordSource& take, const std::string& trackPath,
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

  // The media player over the engine, as the window has it: already open on the track.
  TMediaPlayer media(*engine);
  media.FileName = trackPath;
  media.AutoRewind = true;
  TPlayer player(media, *engine);
  player.Begin([&] {
    const TPerfEvent record = take.Read();
    ++result.recordsRead;
    return record;
  });

  const int block = engine->BufferFrames();
  std::vector<float> buffer(size_t(block) * 2);
  bool played = false;
  enum class TStopAt { Never, TrackEnd };
  const auto trackAtEnd = [&] {
    return engine->Mode() == TMPModes::mpStopped && engine->Position() >= engine->Length();
  };
  const auto render = [&](int64_t frames, TStopAt stopAt) {
    for (int64_t done = 0; done < frames; done += block) {
      if (stopAt == TStopAt::TrackEnd && played && trackAtEnd()) break;
      engine->RenderFrames(buffer.data(), block);
      if (!wav.Write(buffer.data(), block)) return false;
      if (progress) progress(engine->Position(), engine->Length());
    }
    return true;
  };

  for (bool running = true; running;) {
    TPlayerStep step;
    try {
      step = player.Step();
    } catch (const EMCIDeviceError& e) {
      result.error = e.what();
      return result;
    }
    if (!played && engine->Mode() == TMPModes::mpPlaying) {
      result.firstTrackFrame = engine->FramesRendered();
      played = true;
    }
    switch (step) {
      case TPlayerStep::Wait:
        // As long as the wait, in whole blocks; a wait of 0 calls again at once.
        // The track's end cuts a wait short, as the window's end-of-track watch
        // ends its run there, whatever the take still holds.
        if (!render((player.Delay() * result.rate + 999) / 1000, TStopAt::TrackEnd)) {
          result.error = wav.Error();
          return result;
        }
        break;
      case TPlayerStep::TrackAtEnd:
        // The end-of-track watch stops and rewinds the track.
        media.Stop();
        media.Rewind();
        running = false;
        break;
      case TPlayerStep::Ended:
        running = false;
        break;
      case TPlayerStep::ReadFailed:
        try {
          std::rethrow_exception(player.Error());
        } catch (const EInOutError& e) {
          result.readError = e.what();
        }
        result.strayBytes = take.StrayBytes();
        running = false;
        break;
    }
  }

  // The tail: the track's fade-out and the clip still sounding, to their ends.
  const int64_t stopFrame = engine->FramesRendered();
  const int64_t limit = stopFrame + int64_t(kMaxTailSeconds) * result.rate;
  for (;;) {
    if (!render(block, TStopAt::Never)) {
      result.error = wav.Error();
      return result;
    }
    const TClipStatus clip = engine->LastClip();
    const bool clipSounds = clip.startFrame >= 0 && clip.endFrame < 0;
    const int64_t at = engine->FramesRendered();
    if ((at >= stopFrame + engine->RampFrames() && !clipSounds) || at >= limit) break;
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

TRenderResult RenderTake(const std::vector<uint8_t>& take, const std::string& trackPath,
                         const std::string& outPath,
                         const std::function<void(int32_t, int32_t)>& progress) {
  TBytesSource source(take);
  return RenderTake(source, trackPath, outPath, progress);
}
