#include "tools/parpbox-tool/Render.h"

#include <fcntl.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "engine/Errors.h"
#include "engine/MediaPlayer.h"
#include "engine/audio/AudioEngine.h"
#include "perf/Player.h"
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

// The records of a take as they are read, kept for a second run over them.
class TKeepingSource : public TRecordSource {
 public:
  explicit TKeepingSource(TRecordSource& from) : from_(from) {}
  TPerfEvent Read() override {
    const TPerfEvent record = from_.Read();
    const auto bytes = record.ToBytes();
    kept_.insert(kept_.end(), bytes.begin(), bytes.end());
    return record;
  }
  int StrayBytes() const override { return from_.StrayBytes(); }
  const std::vector<uint8_t>& Kept() const { return kept_; }

 private:
  TRecordSource& from_;
  std::vector<uint8_t> kept_;
};

// The first run's frames, converted as the WAV file holds them, in a file without
// a name in the temporary folder ($TMPDIR, else /tmp): a render to an output that
// cannot seek writes them from there once their number is known, instead of
// rendering them a second time, which would cost as much again as the first. It
// gives up, and the second run renders them after all, when it cannot be made, past
// kMaxBytes or a quarter of the room left there, or when a write fails. It
// vanishes with the process, however that ends.
class TSpool {
 public:
  static constexpr int64_t kMaxBytes = int64_t(1) << 30;

  TSpool() {
    const char* folder = std::getenv("TMPDIR");
    const std::string tmp = folder && *folder ? folder : "/tmp";
    fd_ = ::open(tmp.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd_ < 0) {  // a file system without unnamed files
      std::string name = tmp + "/.parpbox-tool-spool.XXXXXX";
      fd_ = ::mkostemp(name.data(), O_CLOEXEC);
      if (fd_ >= 0) ::unlink(name.c_str());
    }
    struct statvfs room {};
    if (fd_ >= 0 && ::fstatvfs(fd_, &room) == 0) {
      limit_ = std::min<int64_t>(kMaxBytes, int64_t(room.f_bavail) * int64_t(room.f_frsize) / 4);
    } else {
      Drop();
    }
  }
  ~TSpool() { Drop(); }
  TSpool(const TSpool&) = delete;
  TSpool& operator=(const TSpool&) = delete;

  // Whether it holds every frame appended.
  bool Holding() const { return fd_ >= 0; }

  void Append(const float* frames, int count) {
    if (fd_ < 0) return;
    const size_t samples = size_t(count) * 2;
    if (bytes_ + int64_t(samples) * 2 > limit_) return Drop();
    const size_t at = pending_.size();
    pending_.resize(at + samples);
    TWavWriter::ToSamples(frames, samples, pending_.data() + at);
    bytes_ += int64_t(samples) * 2;
    if (pending_.size() >= kChunkSamples && !Flush()) Drop();
  }

  // Writes every frame into wav; false with the reason in error when that fails.
  bool CopyTo(TWavWriter& wav, std::string& error) {
    if (!Flush()) {
      error = std::string("the render's spool: cannot write: ") + std::strerror(errno);
      return false;
    }
    std::vector<int16_t> chunk(kChunkSamples);
    for (int64_t at = 0; at < bytes_;) {
      const size_t want = size_t(std::min<int64_t>(bytes_ - at, int64_t(kChunkSamples) * 2));
      const ssize_t got = ::pread(fd_, chunk.data(), want, at);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0 || got % 4 != 0) {
        error =
            std::string("the render's spool: cannot read: ") + std::strerror(got < 0 ? errno : EIO);
        return false;
      }
      if (!wav.WriteSamples(chunk.data(), got / 4)) {
        error = wav.Error();
        return false;
      }
      at += got;
    }
    return true;
  }

 private:
  static constexpr size_t kChunkSamples = size_t(1) << 18;  // 512 KiB

  bool Flush() {
    const auto* bytes = reinterpret_cast<const uint8_t*>(pending_.data());
    size_t left = pending_.size() * 2;
    while (left > 0) {
      const ssize_t n = ::write(fd_, bytes, left);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      bytes += n;
      left -= size_t(n);
    }
    pending_.clear();
    return true;
  }
  void Drop() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    pending_ = {};
  }

  int fd_ = -1;
  int64_t limit_ = 0;
  int64_t bytes_ = 0;
  std::vector<int16_t> pending_;
};

// What a run does with its blocks: start is told the rate once the track has
// opened, before the first block; sink takes each block. Either ends the run with
// false (the output failed).
struct TRunOutput {
  std::function<bool(int rate)> start;
  std::function<bool(const float* frames, int count)> sink;
  std::function<void(int32_t position, int32_t length)> progress;
};

// One run of the take over an engine of its own. False when it failed: result.error
// says why, unless the output failed (its own error says it).
bool RunTake(TRecordSource& take, const std::string& trackPath, const TRunOutput& output,
             TRenderResult& result) {
  std::unique_ptr<AudioEngine> engine = OpenAtTrackRate(trackPath, result.error);
  if (!engine) return false;
  result.rate = engine->OutputRate();
  if (!output.start(result.rate)) return false;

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
      if (!output.sink(buffer.data(), block)) return false;
      if (output.progress) output.progress(engine->Position(), engine->Length());
    }
    return true;
  };

  for (bool running = true; running;) {
    TPlayerStep step;
    try {
      step = player.Step();
    } catch (const EMCIDeviceError& e) {
      result.error = e.what();
      return false;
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
        if (!render((player.Delay() * result.rate + 999) / 1000, TStopAt::TrackEnd)) return false;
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
    if (!render(block, TStopAt::Never)) return false;
    const TClipStatus clip = engine->LastClip();
    const bool clipSounds = clip.startFrame >= 0 && clip.endFrame < 0;
    const int64_t at = engine->FramesRendered();
    if ((at >= stopFrame + engine->RampFrames() && !clipSounds) || at >= limit) break;
  }
  if (output.progress) output.progress(engine->Position(), engine->Length());
  return true;
}

}  // namespace

TRenderResult RenderTake(TRecordSource& take, const std::string& trackPath,
                         const std::string& outPath,
                         const std::function<void(const TRenderProgress&)>& progress) {
  TRenderResult result;
  const TWavOutput where = ExamineWavOutput(outPath);
  if (!where.error.empty()) {
    result.error = where.error;
    return result;
  }
  const int passes = where.needsLength ? 2 : 1;
  TRenderProgress furthest;  // of the first pass
  const auto told = [&](int pass) -> std::function<void(int32_t, int32_t)> {
    if (!progress) return {};
    return [&progress, &furthest, pass, passes](int32_t position, int32_t length) {
      if (pass == 0) furthest = {std::max(furthest.position, position), length, 1, passes};
      progress({position, length, pass, passes});
    };
  };
  TWavWriter wav;
  const auto write = [&wav](const float* frames, int count) { return wav.Write(frames, count); };
  const auto failed = [&](TRenderResult& run) {
    result.error = run.error.empty() ? wav.Error() : run.error;
    return result;
  };

  if (passes == 1) {
    const TRunOutput output{[&](int rate) { return wav.Create(outPath, rate); }, write, told(0)};
    if (!RunTake(take, trackPath, output, result)) return failed(result);
  } else {
    // The length first, from a run that writes its frames to the spool only and
    // keeps the records it reads; then the header with the real sizes, and the
    // frames from the spool, or else from the same records run again.
    TKeepingSource keeping(take);
    TSpool spool;
    int64_t frames = 0;
    const TRunOutput count{[](int) { return true; },
                           [&](const float* block, int n) {
                             frames += n;
                             spool.Append(block, n);
                             return true;
                           },
                           told(0)};
    if (!RunTake(keeping, trackPath, count, result)) return failed(result);
    if (spool.Holding()) {
      if (!wav.Create(outPath, result.rate, frames)) return failed(result);
      if (!spool.CopyTo(wav, result.error)) return result;
      if (progress) progress(furthest);  // the second pass, all written at once
    } else {
      TBytesSource again(keeping.Kept());
      TRenderResult second;
      const TRunOutput output{[&](int rate) { return wav.Create(outPath, rate, frames); }, write,
                              told(1)};
      if (!RunTake(again, trackPath, output, second)) return failed(second);
      // How the take's own reading ended is the first run's (the second one's
      // records all come from memory).
      result.firstTrackFrame = second.firstTrackFrame;
    }
  }
  result.ok = true;
  // A take without one whole record performs nothing but the track's start: there
  // is nothing to render, and an earlier output of that name stays as it was.
  if (!result.readError.empty() && result.recordsRead == 0) return result;
  if (!wav.Finish()) {
    result.ok = false;
    result.error = wav.Error();
    return result;
  }
  result.frames = wav.Frames();
  result.written = true;
  return result;
}

TRenderResult RenderTake(const std::vector<uint8_t>& take, const std::string& trackPath,
                         const std::string& outPath,
                         const std::function<void(const TRenderProgress&)>& progress) {
  TBytesSource source(take);
  return RenderTake(source, trackPath, outPath, progress);
}
