#include "engine/audio/Mixer.h"

#include <pthread.h>
#include <samplerate.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <system_error>

namespace {

// A clip over a loud track can sum past full scale. Below the knee the signal passes
// untouched; above it the peak bends smoothly towards full scale instead of being
// cut flat, which would crackle.
inline float SoftLimit(float x) {
  constexpr float kKnee = 0.9f, kRoom = 1.0f - kKnee;
  const float a = std::fabs(x);
  if (a <= kKnee) return x;
  return std::copysign(kKnee + kRoom * std::tanh((a - kKnee) / kRoom), x);
}

constexpr float kU8Scale = 1.0f / 128.0f;
constexpr float kS16Scale = 1.0f / 32768.0f;

// The track status word: generation (16 bits) | ended (1 bit) | frame (47 bits).
constexpr int kFrameBits = 47;
constexpr uint64_t kFrameMask = (uint64_t(1) << kFrameBits) - 1;

}  // namespace

Mixer::Mixer(int outputRate)
    : outputRate_(outputRate),
      rampFrames_(std::max(1, outputRate * kRampMs / 1000)),
      rampStep_(1.0f / float(rampFrames_)),
      fit_(1e9 / outputRate) {
  for (ClipVoice& voice : voices_) {
    int err = 0;
    voice.src = src_new(SRC_SINC_FASTEST, 2, &err);
    if (voice.src == nullptr) {
      error_ = src_strerror(err);
      continue;
    }
    // The converter's own buffers are fresh pages until first used: one pass of
    // silence through it here, so that the first resampled clip does not fault
    // on the audio thread.
    SRC_DATA data{};
    data.data_in = voice.in;
    data.input_frames = kSourceChunk;
    data.data_out = voice.scratch;
    data.output_frames = kBlockFrames;
    data.src_ratio = 4.0;
    for (int i = 0; i < 8; ++i) src_process(voice.src, &data);
    src_reset(voice.src);
  }
  // The limiter's curve is library code (tanh, and expm1 inside it) that runs only
  // for loud samples: its pages and its symbol's binding are paid here, not on the
  // audio thread at the first loud moment.
  volatile float limited = 0.0f;
  for (int i = -64; i <= 64; ++i) limited = limited + SoftLimit(float(i) / 32.0f);
  // Without the helper (no thread to be had) the readers fit all the points themselves:
  // the map stays right while they read it at least once per log's length.
  try {
    fitter_ = std::thread([this] { RunFitter(); });
  } catch (const std::system_error&) {
  }
}

Mixer::~Mixer() {
  if (fitter_.joinable()) {
    {
      std::lock_guard<std::mutex> lock(fitterLock_);
      fitterStop_ = true;
    }
    fitterWake_.notify_one();
    fitter_.join();
  }
  for (ClipVoice& voice : voices_) {
    if (voice.src) src_delete(voice.src);
  }
}

TMixerTrackStatus Mixer::TrackStatus() const {
  const uint64_t word = trackStatus_.load(std::memory_order_acquire);
  TMixerTrackStatus status;
  status.generation = uint32_t(word >> (kFrameBits + 1));
  status.ended = (word >> kFrameBits) & 1;
  status.frame = int64_t(word & kFrameMask);
  return status;
}

TClipStatus Mixer::LastClip() const {
  TClipStatus status;
  status.started = clipStarted_.load(std::memory_order_acquire);
  status.startFrame = clipStartFrame_.load(std::memory_order_acquire);
  status.endFrame = clipEndFrame_.load(std::memory_order_acquire);
  return status;
}

void Mixer::PublishTrack() {
  if (const TTrackBuffer* buffer = track_.buffer) {
    // What the decoder must keep and prepare: where the track plays on from.
    const bool running = track_.state == TrackVoice::State::Running;
    const bool reading = track_.state != TrackVoice::State::Idle;
    buffer->readLow.store(running ? track_.frame : std::min(track_.anchor, track_.frame),
                          std::memory_order_release);
    buffer->reading.store(reading ? track_.frame : -1, std::memory_order_release);
    // The decoder sleeps until a part of the ring has been used, or the mixer reads
    // elsewhere (a start, a halt, a rewind).
    const int64_t low = buffer->readLow.load(std::memory_order_relaxed);
    const int64_t step = std::max<int64_t>(1, buffer->ringFrames / 8);
    if (buffer != wokeFor_ || reading != wokeReading_ || low < wokeLow_ || low >= wokeLow_ + step) {
      wokeFor_ = buffer;
      wokeReading_ = reading;
      wokeLow_ = low;
      buffer->Wake();
    }
  }
  const uint64_t word = uint64_t(track_.generation & 0xFFFF) << (kFrameBits + 1) |
                        uint64_t(track_.ended ? 1 : 0) << kFrameBits |
                        (uint64_t(track_.frame) & kFrameMask);
  trackStatus_.store(word, std::memory_order_release);
}

void Mixer::Apply(const TMixerCommand& command) {
  switch (command.kind) {
    case TMixerCommand::Kind::SetTrack:
      // Clips waiting for frames of the old track would never be reached.
      scheduledCount_ = 0;
      track_ = TrackVoice{};
      track_.buffer = command.track;
      trackSeqApplied_.store(command.trackSeq, std::memory_order_release);
      break;
    case TMixerCommand::Kind::StartTrack:
      if (track_.buffer == nullptr) break;
      runOutputFrame_ = renderedLocal_;
      // A track still fading out fades in again from where its gain stands.
      if (track_.state == TrackVoice::State::Idle) track_.gainSteps = 0;
      track_.state = TrackVoice::State::Running;
      track_.frame = std::clamp<int64_t>(command.fromFrame, 0, track_.buffer->frames);
      track_.anchor = track_.frame;
      track_.starved = false;
      track_.generation = command.generation;
      track_.ended = false;
      runTrackFrame_ = track_.frame;
      break;
    case TMixerCommand::Kind::HaltTrack:
      if (track_.state == TrackVoice::State::Running) track_.state = TrackVoice::State::Halting;
      track_.anchor = command.playOnFrom >= 0 ? command.playOnFrom : track_.frame;
      break;
    case TMixerCommand::Kind::StartClip:
      if (command.atOutputFrame >= 0) {
        if (command.atOutputFrame <= renderedLocal_) {
          if (command.atOutputFrame < renderedLocal_)
            lateStarts_.fetch_add(1, std::memory_order_release);
          StartClip(command.clip, false, command.atOutputFrame);
        } else if (!Insert(live_, liveCount_, kMaxLive, command.atOutputFrame, command.clip)) {
          overflows_.fetch_add(1, std::memory_order_release);
        }
      } else if (command.atTrackFrame < 0 || track_.buffer == nullptr) {
        StartClip(command.clip, false);
      } else {
        Schedule(command);
      }
      break;
    case TMixerCommand::Kind::CancelScheduledClips:
      scheduledCount_ = 0;
      break;
  }
}

bool Mixer::Insert(Scheduled* list, int& count, int capacity, int64_t frame,
                   const TClipView& clip) {
  if (count == capacity) return false;
  int at = count;
  while (at > 0 && list[at - 1].frame > frame) {
    list[at] = list[at - 1];
    --at;
  }
  list[at] = {frame, clip};
  ++count;
  return true;
}

void Mixer::Schedule(const TMixerCommand& command) {
  if (!Insert(scheduled_, scheduledCount_, kMaxScheduled, command.atTrackFrame, command.clip)) {
    overflows_.fetch_add(1, std::memory_order_release);
  }
}

void Mixer::RunFitter() {
  pthread_setname_np(pthread_self(), "parpbox-fit");
  uint64_t fitted = 0;
  std::unique_lock<std::mutex> wait(fitterLock_);
  for (;;) {
    const int periodMs = kFitPeriodMs * (fitted == points_.Written() ? 10 : 1);
    if (fitterWake_.wait_for(wait, std::chrono::milliseconds(periodMs),
                             [this] { return fitterStop_; })) {
      return;
    }
    wait.unlock();
    {
      std::lock_guard<std::mutex> lock(fitLock_);
      fit_.CatchUp(points_, timing_.Load().points);
      fitted = fit_.Fed();
    }
    wait.lock();
  }
}

TMixerTiming Mixer::Timing() const {
  std::lock_guard<std::mutex> lock(fitLock_);
  // Loaded under the lock, so that the fit never runs ahead of the timing it goes with.
  const TPublished published = timing_.Load();
  TMixerTiming timing = published.timing;
  timing.map = fit_.CatchUp(points_, published.points);
  // Another clock, or the same after a pause, drives the next buffer: the old map
  // does not hold for it.
  if (restartClock_.load(std::memory_order_acquire)) timing.map.valid = false;
  return timing;
}

void Mixer::PublishTiming(int frames) {
  if (frames > 0) block_ = frames;
  TPublished published;
  TMixerTiming& timing = published.timing;
  timing.horizon = renderedLocal_ + frames;
  timing.block = block_;
  timing.runOutputFrame = runOutputFrame_;
  timing.runTrackFrame = runTrackFrame_;
  timing.runGeneration = track_.generation & 0xFFFF;
  timing.running = track_.state == TrackVoice::State::Running;
  timing.catchesUp = clockCatchesUp_;
  published.points = points_.Written();
  timing_.Store(published);
}

TPlannedStart Mixer::PlanStart(int64_t keyNs, int64_t nowNs, int64_t latencyNs) const {
  const TMixerTiming t = Timing();
  if (!t.map.valid || t.block <= 0) return {t.horizon, false};
  // A clock that catches up renders the buffers due by now as soon as its thread
  // runs: its horizon is the end of the last of them, however late that thread is.
  int64_t horizon = t.horizon;
  if (t.catchesUp) {
    const double due = t.map.FrameAt(nowNs);
    if (due > double(horizon))
      horizon += int64_t(std::ceil((due - double(horizon)) / double(t.block))) * t.block;
  }
  // The earliest open frame: the first buffer, from the horizon on, whose render
  // cannot begin before the record is written and the command sent. A clock that
  // has stalled (its line far in the past) is given at most two buffers.
  const double open = t.map.FrameAt(nowNs + kSafetyNs + t.map.earlyNs);
  const int64_t buffers =
      open > double(horizon)
          ? std::min<int64_t>(2, int64_t(std::ceil((open - double(horizon)) / double(t.block))))
          : 0;
  const int64_t earliest = horizon + buffers * t.block;
  const int64_t target = std::llround(t.map.FrameAt(keyNs + latencyNs));
  if (target < earliest) return {earliest, false};
  // Never further out than a key on time could ask for (a map run ahead of a stalled clock).
  const int64_t latest =
      earliest + t.block + int64_t(double(latencyNs + t.map.earlyNs) / t.map.nsPerFrame);
  return {std::min(target, latest), true};
}

int64_t Mixer::FramesUntilScheduledClip() const {
  if (scheduledCount_ == 0 || track_.state != TrackVoice::State::Running) return -1;
  return std::max<int64_t>(0, scheduled_[0].frame - track_.frame);
}

void Mixer::StartClip(const TClipView& clip, bool scheduled, int64_t wanted) {
  // Take the free voice; with none free, the one already fading out gives way.
  ClipVoice* fresh = nullptr;
  for (ClipVoice& voice : voices_) {
    if (!voice.active) fresh = &voice;
  }
  if (fresh == nullptr) {
    for (ClipVoice& voice : voices_) {
      if (voice.fading) fresh = &voice;
    }
  }
  if (fresh == nullptr) fresh = &voices_[0];
  for (ClipVoice& voice : voices_) {
    if (&voice != fresh && voice.active) {
      voice.fading = true;
      voice.fadeLeft = rampFrames_;
      voice.latest = false;
    }
  }

  ClipVoice& v = *fresh;
  v.active = true;
  v.fading = false;
  v.latest = true;
  v.clip = clip;
  v.nextSource = 0;
  v.produced = 0;
  v.gain = 1.0f;
  v.resample = clip.rate != outputRate_;
  v.length = v.resample ? (clip.frames * outputRate_ + clip.rate - 1) / clip.rate : clip.frames;
  v.inFrames = v.inOffset = 0;
  v.inputDone = false;
  v.resamplerDone = false;
  if (v.resample) {
    v.ratio = double(outputRate_) / double(clip.rate);
    src_reset(v.src);
  }
  clipEndFrame_.store(-1, std::memory_order_relaxed);
  clipStartFrame_.store(renderedLocal_, std::memory_order_relaxed);
  clipStarted_.fetch_add(1, std::memory_order_release);
  journal_.TryPush({renderedLocal_, track_.buffer ? track_.frame : -1, scheduled, wanted});
}

void Mixer::Render(float* out, int frames, int64_t startNs) noexcept {
  if (restartClock_.exchange(false, std::memory_order_acq_rel)) {
    points_.Restart();
    clockCatchesUp_ = catchesUp_.load(std::memory_order_relaxed);
  }
  if (startNs >= 0 && frames > 0) points_.Append(renderedLocal_, startNs);
  TMixerCommand command;
  while (queue_.TryPop(command)) Apply(command);
  PublishTiming(frames);

  while (frames > 0) {
    const int n = std::min(frames, kBlockFrames);
    std::memset(out, 0, sizeof(float) * 2 * size_t(n));
    int done = 0;
    while (done < n) {
      int segment = n - done;
      const int64_t wait = FramesUntilScheduledClip();
      if (wait == 0) {
        StartClip(scheduled_[0].clip, true);
        --scheduledCount_;
        std::copy(scheduled_ + 1, scheduled_ + 1 + scheduledCount_, scheduled_);
        continue;
      }
      const int64_t liveWait = liveCount_ > 0 ? live_[0].frame - renderedLocal_ : -1;
      if (liveCount_ > 0 && liveWait <= 0) {
        StartClip(live_[0].clip, true, live_[0].frame);
        --liveCount_;
        std::copy(live_ + 1, live_ + 1 + liveCount_, live_);
        continue;
      }
      if (wait > 0) segment = int(std::min<int64_t>(segment, wait));
      if (liveWait > 0) segment = int(std::min<int64_t>(segment, liveWait));
      RenderSegment(out + 2 * done, segment);
      done += segment;
    }
    for (int i = 0; i < 2 * n; ++i) out[i] = SoftLimit(out[i]);
    out += 2 * n;
    frames -= n;
  }
  PublishTrack();
  bool busy = track_.state != TrackVoice::State::Idle || scheduledCount_ > 0 || liveCount_ > 0;
  for (const ClipVoice& voice : voices_) busy = busy || voice.active;
  if (busy) busyUntil_.store(renderedLocal_, std::memory_order_release);
  rendered_.store(renderedLocal_, std::memory_order_release);
}

void Mixer::RenderSegment(float* out, int frames) {
  RenderTrack(out, frames);
  // The fading voice first, so that the newest clip's end is published last.
  for (ClipVoice& voice : voices_) {
    if (voice.active && voice.fading) RenderClip(voice, out, frames);
  }
  for (ClipVoice& voice : voices_) {
    if (voice.active && !voice.fading) RenderClip(voice, out, frames);
  }
  renderedLocal_ += frames;
}

void Mixer::RenderTrack(float* out, int frames) {
  if (track_.state == TrackVoice::State::Idle || track_.buffer == nullptr) return;
  const TTrackBuffer& buffer = *track_.buffer;
  const int64_t end = buffer.frames.load(std::memory_order_acquire);
  const int channels = buffer.channels;
  int i = 0;
  while (i < frames) {
    if (track_.frame >= end) {
      // Started at the very end: it ends at once.
      track_.ended = true;
      track_.state = TrackVoice::State::Idle;
      return;
    }
    const int want = int(std::min<int64_t>(frames - i, end - track_.frame));
    int got = buffer.Read(track_.frame, want, trackScratch_);
    const bool starved = got == 0;
    if (starved) {
      // Not decoded in time: silence, and the track plays on in time. Counted.
      std::memset(trackScratch_, 0, sizeof(int16_t) * size_t(want) * size_t(channels));
      got = want;
      if (!track_.starved) buffer.underruns.fetch_add(1, std::memory_order_relaxed);
      buffer.underrunFrames.fetch_add(got, std::memory_order_relaxed);
    }
    track_.starved = starved;
    for (int k = 0; k < got; ++k, ++i) {
      if (track_.state == TrackVoice::State::Running) {
        track_.gainSteps = std::min(rampFrames_, track_.gainSteps + 1);
      } else if (--track_.gainSteps <= 0) {
        track_.gainSteps = 0;
        track_.state = TrackVoice::State::Idle;
        return;
      }
      const float gain =
          track_.gainSteps == rampFrames_ ? 1.0f : float(track_.gainSteps) * rampStep_;
      const int16_t* frame = trackScratch_ + k * channels;
      const float left = float(frame[0]) * kS16Scale;
      const float right = channels == 2 ? float(frame[1]) * kS16Scale : left;
      out[2 * i] += left * gain;
      out[2 * i + 1] += right * gain;
      if (++track_.frame == end) {
        // The natural end: stopped exactly after the last frame.
        track_.ended = true;
        track_.state = TrackVoice::State::Idle;
        track_.anchor = end;
        return;
      }
    }
  }
}

bool Mixer::MixScratch(ClipVoice& voice, float* out, int frames) {
  for (int i = 0; i < frames; ++i) {
    if (voice.fading) {
      if (--voice.fadeLeft <= 0) {
        voice.active = false;
        return false;
      }
      voice.gain = float(voice.fadeLeft) * rampStep_;
    }
    out[2 * i] += voice.scratch[2 * i] * voice.gain;
    out[2 * i + 1] += voice.scratch[2 * i + 1] * voice.gain;
  }
  return true;
}

void Mixer::RenderClip(ClipVoice& v, float* out, int frames) {
  const int channels = v.clip.channels;
  int at = 0;
  while (at < frames && v.produced < v.length) {
    const int want = int(std::min<int64_t>(frames - at, v.length - v.produced));
    int got = 0;
    if (!v.resample) {
      const uint8_t* s = v.clip.samples + v.nextSource * channels;
      for (int i = 0; i < want; ++i) {
        const float left = float(int(s[0]) - 128) * kU8Scale;
        const float right = channels == 2 ? float(int(s[1]) - 128) * kU8Scale : left;
        v.scratch[2 * i] = left;
        v.scratch[2 * i + 1] = right;
        s += channels;
      }
      v.nextSource += want;
      got = want;
    } else if (v.resamplerDone) {
      // The resampler has given all it had: the clip's last frames are silence.
      std::fill(v.scratch, v.scratch + 2 * want, 0.0f);
      got = want;
    } else {
      if (v.inFrames == 0 && !v.inputDone) {
        const int64_t n = std::min<int64_t>(kSourceChunk, v.clip.frames - v.nextSource);
        const uint8_t* s = v.clip.samples + v.nextSource * channels;
        for (int64_t i = 0; i < n; ++i) {
          const float left = float(int(s[0]) - 128) * kU8Scale;
          v.in[2 * i] = left;
          v.in[2 * i + 1] = channels == 2 ? float(int(s[1]) - 128) * kU8Scale : left;
          s += channels;
        }
        v.nextSource += n;
        v.inFrames = n;
        v.inOffset = 0;
        v.inputDone = v.nextSource >= v.clip.frames;
      }
      SRC_DATA data{};
      // With nothing left to convert, point at the buffer's start: a pointer just past
      // it would be the scratch buffer, which the resampler refuses as an overlap
      // (and the clip's tail would be lost).
      data.data_in = v.inFrames > 0 ? v.in + 2 * v.inOffset : v.in;
      data.input_frames = long(v.inFrames);
      data.data_out = v.scratch;
      data.output_frames = want;
      data.end_of_input = v.inputDone ? 1 : 0;
      data.src_ratio = v.ratio;
      if (src_process(v.src, &data) != 0) {
        v.resamplerDone = true;
        continue;
      }
      v.inOffset += data.input_frames_used;
      v.inFrames -= data.input_frames_used;
      got = int(data.output_frames_gen);
      if (got == 0 && v.inputDone && v.inFrames == 0) v.resamplerDone = true;
      if (got == 0 && data.input_frames_used == 0 && v.inFrames > 0) v.resamplerDone = true;
    }
    if (got == 0) continue;
    if (!MixScratch(v, out + 2 * at, got)) return;  // faded out
    at += got;
    v.produced += got;
  }
  if (v.produced >= v.length && v.active) {
    v.active = false;
    if (v.latest) clipEndFrame_.store(renderedLocal_ + at, std::memory_order_release);
  }
}
