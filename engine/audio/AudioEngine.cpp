#include "engine/audio/AudioEngine.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <limits>
#include <mutex>

#include "engine/audio/AudioLog.h"
#include "engine/audio/MonotonicClock.h"
#include "engine/audio/Mp3Track.h"

Q_LOGGING_CATEGORY(lcAudio, "parpbox.audio", QtInfoMsg)

namespace {

constexpr int kRate = 44100;
constexpr uint64_t kNeverFree = std::numeric_limits<uint64_t>::max();
constexpr const char* kQueueFull = "The audio output is not taking commands";
constexpr const char* kDecoderNotStarted = "The track's decoder could not be started";
// Frames rendered by hand between two looks at the decoder.
constexpr int kManualStepFrames = 2048;

// Calls of one sink that the engine tries again and again, one at a time.
class TSharedSink : public TAudioSink {
 public:
  explicit TSharedSink(std::shared_ptr<TAudioSink> sink) : sink_(std::move(sink)) {}
  TGrant Open(int rate, int frames, RenderFunction render, void* user) override {
    std::lock_guard lock(Lock());
    return sink_->Open(rate, frames, render, user);
  }
  void Start() override {
    std::lock_guard lock(Lock());
    sink_->Start();
  }
  bool Lost() override { return sink_->Lost(); }
  void Close() override {
    std::lock_guard lock(Lock());
    sink_->Close();
  }

 private:
  std::mutex& Lock() {
    static std::mutex lock;
    return lock;
  }
  std::shared_ptr<TAudioSink> sink_;
};

}  // namespace

AudioEngine::AudioEngine(TAudioOutput output, int manualRate, ClipBank::Source clips)
    : AudioEngine(output == TAudioOutput::Default ? MakeOutputChooser() : TSinkMaker(),
                  std::move(clips)) {
  if (output == TAudioOutput::Manual && manualRate != outputRate_) {
    // Rebuilt at the asked rate, before anything else has touched it.
    outputRate_ = manualRate;
    mixer_ = std::make_unique<Mixer>(outputRate_);
    if (!mixer_->Ok()) deviceError_ = mixer_->Error();
  }
}

AudioEngine::AudioEngine(std::unique_ptr<TAudioSink> sink, ClipBank::Source clips)
    : AudioEngine(sink ? TSinkMaker([shared = std::shared_ptr<TAudioSink>(std::move(sink))] {
                    return std::make_unique<TSharedSink>(shared);
                  })
                       : TSinkMaker(),
                  std::move(clips)) {}

AudioEngine::AudioEngine(TSinkMaker makeSink, ClipBank::Source clips, TLifeDeps deps)
    : output_(makeSink ? TAudioOutput::Default : TAudioOutput::Manual),
      outputRate_(kRate),
      bank_(std::move(clips)) {
  mixer_ = std::make_unique<Mixer>(outputRate_);
  if (!mixer_->Ok()) {
    deviceError_ = mixer_->Error();
    return;
  }
  if (!makeSink) {
    startUpOver_ = true;  // rendered by hand: nobody's start-up to wait for
    return;
  }
  // Until an output opens (and whenever none is), the engine's own clock renders.
  // The output begins to open at the first Service().
  life_ = std::make_unique<TOutputLife>(std::move(makeSink), std::move(deps), *mixer_, outputRate_);
}

AudioEngine::~AudioEngine() {
  // The output first: then nothing renders the mixer, and nothing reads the track.
  life_.reset();
  if (residency_.joinable()) residency_.join();
  StopDecoder();
}

bool AudioEngine::DeviceOk() const {
  if (!mixer_ || !mixer_->Ok()) return false;
  return output_ == TAudioOutput::Manual || (life_ && life_->Open());
}

void AudioEngine::MakeClipsResident() {
  if (residency_.joinable() || resident_.load(std::memory_order_acquire)) return;
  // Fetching parses each clip's header in place; the samples stay where they are.
  std::vector<ClipBank::TSpan> spans = bank_.Spans();
  // A thread that cannot start now is asked for again at the next Service.
  try {
    residency_ = std::thread([this, spans = std::move(spans)] {
      const size_t page = size_t(sysconf(_SC_PAGESIZE));
      volatile uint8_t sink = 0;
      for (const ClipBank::TSpan& span : spans) {
        for (size_t at = 0; at < span.bytes; at += page) sink = sink + span.data[at];
        if (span.bytes > 0) sink = sink + span.data[span.bytes - 1];
        // Kept in memory where the limit allows; touched pages are resident anyway.
        mlock(span.data, span.bytes);
      }
      resident_.store(true, std::memory_order_release);
    });
  } catch (const std::system_error&) {
  }
}

void AudioEngine::Service() {
  // After start-up, not during it: loading SDL and opening the output, decoding the
  // track ahead, finding its length and making 7 MB of clips resident all take the
  // processors that the program's first paint is waiting for.
  const bool first = !startUpOver_;
  startUpOver_ = true;
  MakeClipsResident();
  StartDecoding();
  if (life_) life_->Service(first, mode_ != TMPModes::mpPlaying);
}

TOutputState AudioEngine::OutputState() const {
  return life_ ? life_->State() : TOutputState{};
}

bool AudioEngine::AwaitOutput(std::chrono::milliseconds within) {
  const auto giveUp = std::chrono::steady_clock::now() + within;
  for (;;) {
    Service();
    if (DeviceOk()) return true;
    if (std::chrono::steady_clock::now() >= giveUp) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

bool AudioEngine::Send(const TMixerCommand& command) {
  if (life_) life_->Wake();
  return mixer_->Send(command);
}

void AudioEngine::RenderFrames(float* out, int frames) {
  if (output_ != TAudioOutput::Manual || mixer_ == nullptr) {
    std::fill(out, out + 2 * size_t(std::max(frames, 0)), 0.0f);
    return;
  }
  // Rendering by hand runs faster than real time: before each step, wait for the
  // decoder to deliver what the step plays, so that rendering stays exact.
  while (frames > 0) {
    const int n = std::min(frames, kManualStepFrames);
    if (track_ && decoderThread_.joinable()) {
      mixer_->Render(out, 0);  // takes up the commands sent meanwhile
      WaitForTrackFrames(n);
    }
    mixer_->Render(out, n);
    out += 2 * n;
    frames -= n;
  }
}

void AudioEngine::WaitForTrackFrames(int count) const {
  const TTrackBuffer& b = *track_;
  const int64_t from = b.reading.load(std::memory_order_acquire);
  if (from < 0) return;
  int16_t scratch[Mixer::kBlockFrames * 2];
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  auto holds = [&b, &scratch](int64_t at, int64_t to) {
    while (at < to) {
      const int want = int(std::min<int64_t>(to - at, Mixer::kBlockFrames));
      const int got = b.Read(at, want, scratch);
      if (got == 0) return false;
      at += got;
    }
    return true;
  };
  while (!holds(from, std::min(from + count, b.frames.load(std::memory_order_acquire))) &&
         std::chrono::steady_clock::now() < giveUp) {
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
}

int64_t AudioEngine::FramesRendered() const {
  return mixer_ ? mixer_->FramesRendered() : 0;
}

size_t AudioEngine::TrackBytes() const {
  return track_ ? track_->Bytes() : 0;
}

void AudioEngine::StopDecoder() {
  cancelDecoding_.store(true, std::memory_order_relaxed);
  if (track_) track_->Wake();
  if (scanThread_.joinable()) scanThread_.join();
  if (decoderThread_.joinable()) decoderThread_.join();
  decoder_.reset();
}

void AudioEngine::WaitUntilDecoded() {
  if (!decoder_) return;
  StartDecoding();
  while (decoderThread_.joinable() && !(track_->LengthKnown() && decoder_->Idle())) {
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
}

TDecoderStats AudioEngine::DecoderStats() const {
  TDecoderStats stats;
  if (!open_) return stats;
  stats.underruns = track_->underruns.load(std::memory_order_relaxed);
  stats.underrunFrames = track_->underrunFrames.load(std::memory_order_relaxed);
  stats.restarts = decoder_ ? decoder_->Restarts() : 0;
  stats.framesDecoded = decoder_ ? decoder_->FramesDecoded() : 0;
  return stats;
}

void AudioEngine::LogUnderruns() const {
  if (!open_) return;
  const int64_t underruns = track_->underruns.load(std::memory_order_relaxed);
  if (underruns == loggedUnderruns_) return;
  loggedUnderruns_ = underruns;
  qCDebug(lcAudio, "decoder underruns: %lld (%lld frames played as silence)",
          static_cast<long long>(underruns),
          static_cast<long long>(track_->underrunFrames.load(std::memory_order_relaxed)));
}

void AudioEngine::FreeRetired() {
  if (!mixer_) return;
  const uint64_t applied = mixer_->TrackSeqApplied();
  std::erase_if(retired_, [applied](const TRetired& r) { return r.freeAfterSeq <= applied; });
}

TrackOpenResult AudioEngine::Open(const std::string& path) {
  Close();
  if (!mixer_) return {false, deviceError_};

  TPreparedTrack prepared = OpenMp3Track(path, outputRate_);
  if (!prepared.buffer) return {false, prepared.errorText};

  TMixerCommand command;
  command.kind = TMixerCommand::Kind::SetTrack;
  command.track = prepared.buffer.get();
  command.trackSeq = trackSeq_ + 1;
  if (!Send(command)) return {false, kQueueFull};
  ++trackSeq_;

  track_ = std::move(prepared.buffer);
  decoder_ = std::move(prepared.decoder);
  loggedUnderruns_ = 0;
  cancelDecoding_.store(false, std::memory_order_relaxed);
  if (startUpOver_ && !StartDecoding()) {
    StopDecoder();
    retired_.push_back({std::move(track_), kNeverFree});
    return {false, kDecoderNotStarted};
  }
  open_ = true;
  mode_ = TMPModes::mpStopped;
  heldFrame_ = 0;
  return {true, {}};
}

bool AudioEngine::StartDecoding() {
  if (!decoder_ || decoderThread_.joinable()) return true;
  Mp3TrackDecoder* decoder = decoder_.get();
  // The exact length of a long track is found on a thread of its own.
  const bool lengthKnown = track_->LengthKnown();
  try {
    decoderThread_ = std::thread([decoder, this] { decoder->Run(cancelDecoding_); });
    if (!lengthKnown)
      scanThread_ = std::thread([decoder, this] { decoder->Scan(cancelDecoding_); });
  } catch (const std::system_error&) {
    return false;
  }
  return true;
}

void AudioEngine::Close() {
  FreeRetired();
  if (!open_) return;
  StopDecoder();
  TMixerCommand command;
  command.kind = TMixerCommand::Kind::SetTrack;
  command.track = nullptr;
  command.trackSeq = trackSeq_ + 1;
  const bool sent = Send(command);
  if (sent) ++trackSeq_;
  // The audio thread may still be reading the buffer: free it once it has let go.
  // Without the command it may never let go, so the buffer then lives as long as the engine.
  retired_.push_back({std::move(track_), sent ? trackSeq_ : kNeverFree});
  open_ = false;
  mode_ = TMPModes::mpStopped;
  heldFrame_ = 0;
  FreeRetired();
}

AudioEngine::TView AudioEngine::Current() const {
  if (!open_) return {TMPModes::mpNotReady, 0};
  if (mode_ != TMPModes::mpPlaying) return {mode_, heldFrame_};
  const TMixerTrackStatus status = mixer_->TrackStatus();
  // Until the audio thread has taken up this run, the track stands where it began.
  if (status.generation != (generation_ & 0xFFFF)) return {TMPModes::mpPlaying, heldFrame_};
  if (status.ended) return {TMPModes::mpStopped, track_->frames};
  return {TMPModes::mpPlaying, status.frame};
}

bool AudioEngine::StartAt(int64_t frame) {
  TMixerCommand command;
  command.kind = TMixerCommand::Kind::StartTrack;
  command.fromFrame = frame;
  command.generation = (generation_ + 1) & 0xFFFF;
  if (!Send(command)) return false;
  ++generation_;
  mode_ = TMPModes::mpPlaying;
  heldFrame_ = frame;
  return true;
}

bool AudioEngine::Halt(int64_t playOnFrom) {
  TMixerCommand command;
  command.kind = TMixerCommand::Kind::HaltTrack;
  command.playOnFrom = playOnFrom;
  return Send(command);
}

bool AudioEngine::CancelScheduledClips() {
  TMixerCommand command;
  command.kind = TMixerCommand::Kind::CancelScheduledClips;
  return Send(command);
}

bool AudioEngine::Play() {
  if (!open_) return false;
  StartDecoding();  // pressed before the start-up was over
  const TView now = Current();
  if (now.mode == TMPModes::mpPlaying) return true;  // plays on
  return StartAt(now.frame);
}

bool AudioEngine::Stop() {
  if (!open_) return false;
  const TView now = Current();
  if (now.mode == TMPModes::mpPlaying && !Halt()) return false;
  if (!CancelScheduledClips()) return false;
  mode_ = TMPModes::mpStopped;
  heldFrame_ = now.frame;
  return true;
}

bool AudioEngine::SeekToStart() {
  if (!open_) return false;
  // Sent also when stopped: the decoder then prepares the track after its head.
  if (!Halt(0)) return false;
  if (!CancelScheduledClips()) return false;
  mode_ = TMPModes::mpStopped;
  heldFrame_ = 0;
  return true;
}

bool AudioEngine::Pause() {
  if (!open_) return false;
  const TView now = Current();
  if (now.mode != TMPModes::mpPlaying || !Halt()) return false;
  mode_ = TMPModes::mpPaused;
  heldFrame_ = now.frame;
  return true;
}

bool AudioEngine::Resume() {
  if (!open_ || Current().mode != TMPModes::mpPaused) return false;
  StartDecoding();  // pressed before the start-up was over
  return StartAt(heldFrame_);
}

TMPModes AudioEngine::Mode() const {
  LogUnderruns();
  return Current().mode;
}

int32_t AudioEngine::Position() const {
  return open_ ? track_->MsAt(Current().frame) : 0;
}

int32_t AudioEngine::Length() const {
  if (!open_) return 0;
  if (track_->LengthKnown()) return track_->LengthMs();
  // Until the scan has found it: the header's figure, but always past where the
  // track stands, so that nothing takes the track for ended.
  const int32_t position = Position();
  return std::max(track_->LengthMs(), position == INT32_MAX ? position : position + 1);
}

int64_t AudioEngine::LiveLatencyNs() const {
  return int64_t(BufferFrames()) * 1'000'000'000 / outputRate_ + kKeyLatenessNs;
}

TLiveStart AudioEngine::PlanLiveStart(int64_t keyMomentNs) {
  TLiveStart plan;
  if (!mixer_) return plan;
  if (life_) life_->Wake();  // before the plan: an idle output's map no longer holds
  const int64_t nowNs = MonotonicNs();
  const TPlannedStart start = mixer_->PlanStart(keyMomentNs, nowNs, LiveLatencyNs());
  if (lcAudio().isDebugEnabled()) {
    // Where the callbacks stand against the map: the next buffer's start is due so
    // long from now by the map (negative: the callbacks are behind it).
    const TMixerTiming t = mixer_->Timing();
    qCDebug(lcAudio,
            "live key %.1f ms old: frame %lld%s (%lld after the horizon, due in %.1f ms, early "
            "%.2f ms)",
            double(nowNs - keyMomentNs) / 1e6, static_cast<long long>(start.frame),
            start.onTime ? "" : ", late", static_cast<long long>(start.frame - t.horizon),
            t.map.valid ? (t.map.NsOf(double(t.horizon)) - double(nowNs)) / 1e6 : 0.0,
            double(t.map.earlyNs) / 1e6);
  }
  plan.start = TClipStart::AtOutput(start.frame);
  const TView now = Current();
  if (now.mode != TMPModes::mpPlaying) return plan;
  const TMixerTiming timing = mixer_->Timing();
  // Where the track stands on that frame: one buffer frame per output frame from
  // where its run began (a run not yet taken up begins on the next buffer).
  int64_t frame = 0;
  if (timing.runGeneration == (generation_ & 0xFFFF) && timing.running) {
    frame = timing.runTrackFrame + (start.frame - timing.runOutputFrame);
  } else {
    frame = heldFrame_ + std::max<int64_t>(0, start.frame - timing.horizon);
  }
  plan.trackMs = track_->MsNearest(std::max<int64_t>(frame, 0));
  return plan;
}

bool AudioEngine::PlayResource(const std::string& name, TClipStart start) {
  if (!mixer_) return false;
  const std::optional<TClipView> clip = bank_.Find(name);
  if (!clip) return false;
  TMixerCommand command;
  command.kind = TMixerCommand::Kind::StartClip;
  command.clip = *clip;
  if (start.kind == TClipStart::Kind::AtTrackPosition && open_) {
    command.atTrackFrame = track_->BufferFrameOfMs(start.trackMs);
  }
  if (start.kind == TClipStart::Kind::AtOutputFrame) command.atOutputFrame = start.outputFrame;
  return Send(command);
}
