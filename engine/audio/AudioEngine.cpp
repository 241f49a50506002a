#include "engine/audio/AudioEngine.h"

#include <pthread.h>
#include <sched.h>
#include <sys/mman.h>
#include <time.h>
#include <unistd.h>

#include <QLoggingCategory>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <limits>
#include <mutex>

#include "engine/audio/MonotonicClock.h"
#include "engine/audio/Mp3Track.h"
#include "engine/audio/OwnClock.h"

namespace {

constexpr int kRate = 44100;
constexpr uint64_t kNeverFree = std::numeric_limits<uint64_t>::max();
constexpr const char* kQueueFull = "The audio output is not taking commands";
constexpr const char* kDecoderNotStarted = "The track's decoder could not be started";
// The real-time priority asked for the audio thread: above ordinary real-time
// helpers, below the sound server's own threads.
constexpr int kRealtimePriority = 10;

// Audio thread, once: where SDL could not get real-time scheduling through
// RealtimeKit, asks the kernel directly. Allowed for the superuser and for users
// whose RLIMIT_RTPRIO permits it; refused quietly otherwise. Threads created from
// this one go back to the normal policy.
void AskForRealtimeScheduling() {
  if ((sched_getscheduler(0) & ~SCHED_RESET_ON_FORK) != SCHED_OTHER) return;
  sched_param param{};
  param.sched_priority = kRealtimePriority;
  sched_setscheduler(0, SCHED_RR | SCHED_RESET_ON_FORK, &param);
}

// Frames rendered by hand between two looks at the decoder.
constexpr int kManualStepFrames = 2048;

// Off unless asked for: QT_LOGGING_RULES="parpbox.audio.debug=true".
Q_LOGGING_CATEGORY(lcAudio, "parpbox.audio", QtInfoMsg)

// Helper threads still inside a sound library after their engine let go of them.
std::atomic<int> gLeftBehind{0};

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

// One try to open the output, shared by the engine and the helpers that open and
// close its sink, so that a helper the engine has left behind touches nothing of the
// engine's. The sink's callback reaches the engine only while the try is adopted:
// the gate is opened at adoption and shut before the sink goes to be closed, and a
// shut gate waits only for a callback already inside the mixer (one buffer's render).
struct TSinkTry {
  enum State { Opening, Opened, LeftBehind };
  std::unique_ptr<TAudioSink> sink;
  AudioEngine* engine = nullptr;
  TAudioSink::TGrant grant;
  std::atomic<int> state{Opening};
  std::atomic<bool> gate{false};
  std::atomic<int> inside{0};
  std::mutex lock;
  std::condition_variable closedSignal;
  bool closed = false;
  bool countedBehind = false;  // counted in gLeftBehind while its close goes on

  void ShutGate() {
    gate.store(false);
    while (inside.load() != 0) std::this_thread::yield();
  }
  void Closed() {
    std::lock_guard hold(lock);
    closed = true;
    if (countedBehind) gLeftBehind.fetch_sub(1);
    closedSignal.notify_all();
  }
};

int AudioEngine::ThreadsLeftBehind() {
  return gLeftBehind.load();
}

AudioEngine::AudioEngine(TAudioOutput output, int manualRate, ClipBank::Source clips)
    : AudioEngine(output == TAudioOutput::Sdl ? MakeOutputChooser() : TSinkMaker(),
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
    : output_(makeSink ? TAudioOutput::Sdl : TAudioOutput::Manual),
      outputRate_(kRate),
      bufferFrames_(makeSink ? kWantedBufferFrames : Mixer::kBlockFrames),
      makeSink_(std::move(makeSink)),
      deps_(std::move(deps)),
      bank_(std::move(clips)) {
  if (!deps_.nowNs) {
    deps_.nowNs = [] {
      return int64_t(std::chrono::duration_cast<std::chrono::nanoseconds>(
                         std::chrono::steady_clock::now().time_since_epoch())
                         .count());
    };
  }
  if (!deps_.startThread) {
    deps_.startThread = [](const char*, std::function<void()> run) {
      return std::thread(std::move(run));
    };
  }
  mixer_ = std::make_unique<Mixer>(outputRate_);
  if (!mixer_->Ok()) {
    deviceError_ = mixer_->Error();
    return;
  }
  if (!makeSink_) {
    startUpOver_ = true;  // rendered by hand: nobody's start-up to wait for
    return;
  }
  // Until an output opens (and whenever none is), the engine's own clock renders.
  // The output begins to open at the first Service().
  StartOwnClock();
}

AudioEngine::~AudioEngine() {
  // A try still opening is left to its helper, which closes what it opens; an open
  // output is closed, waited for a moment at most. Neither reaches the mixer any
  // more: then nothing reads the track.
  if (opening_) {
    int expected = TSinkTry::Opening;
    if (opening_->state.compare_exchange_strong(expected, TSinkTry::LeftBehind)) {
      gLeftBehind.fetch_add(1);
    } else {
      openSink_ = std::move(opening_);  // it has just opened: closed like an open one
    }
    opening_.reset();
  }
  if (openSink_) CloseAdopted(kCloseWait);
  if (residency_.joinable()) residency_.join();
  StopOwnClock();
  StopDecoder();
}

bool AudioEngine::DeviceOk() const {
  if (!mixer_ || !mixer_->Ok()) return false;
  return output_ == TAudioOutput::Manual || sinkOpen_;
}

void AudioEngine::StartOpening() {
  if (opening_) return;
  lastTryNs_ = deps_.nowNs();
  auto attempt = std::make_shared<TSinkTry>();
  attempt->engine = this;
  try {
    attempt->sink = makeSink_();
    std::thread opener = deps_.startThread("open", [attempt, rate = outputRate_] {
      // The sink is started here too: its callback renders nothing until the engine
      // adopts the try, so that the GUI thread never calls into a sound library.
      TAudioSink::TGrant grant =
          attempt->sink->Open(rate, kWantedBufferFrames, &AudioEngine::SinkRender, attempt.get());
      if (grant.ok) attempt->sink->Start();
      attempt->grant = std::move(grant);
      int expected = TSinkTry::Opening;
      if (attempt->state.compare_exchange_strong(expected, TSinkTry::Opened)) return;
      // Left behind by the engine: what opened is closed, and nobody waits for it.
      if (attempt->grant.ok) attempt->sink->Close();
      attempt->sink.reset();
      gLeftBehind.fetch_sub(1);
    });
    if (opener.joinable()) opener.detach();
  } catch (const std::exception& e) {
    // No thread (or no sink) to be had: an outage like any other, tried again later.
    FailTry(std::string("the sound output could not be opened (") + e.what() + ")");
    return;
  }
  opening_ = std::move(attempt);
}

void AudioEngine::FailTry(const std::string& why) {
  if (deviceError_.empty()) ++outage_;
  deviceError_ = why;
  failedTry_ = true;
}

void AudioEngine::Adopt() {
  // The device takes over once its callbacks flow: a new stream may be held for a
  // second before they do (SDL's PulseAudio driver is), and until then the engine's
  // own clock goes on rendering, so the track's clock never stands.
  openSink_ = std::move(opening_);
  const TAudioSink::TGrant& grant = openSink_->grant;
  grantedFrames_.store(grant.frames, std::memory_order_release);
  deviceCalls_.store(0, std::memory_order_relaxed);
  priorityAsked_ = !grant.realDevice;
  deviceError_.clear();
  failedTry_ = false;
  sinkOpen_ = true;
  adoptedAtNs_ = lastProgressNs_ = deps_.nowNs();
  // Without an own clock running (its thread could not start) nothing would hand
  // over: the device renders from its first callback on.
  if (!ownClock_.joinable()) HandOver(grant.frames);
  openSink_->gate.store(true);
  qCDebug(lcAudio, "sound output open (%s), %d-frame buffers", grant.driver.c_str(), grant.frames);
}

void AudioEngine::CloseAdopted(std::chrono::milliseconds waitFor) {
  std::shared_ptr<TSinkTry> closing = std::move(openSink_);
  closing->ShutGate();
  sinkOpen_ = false;
  try {
    std::thread closer = deps_.startThread("close", [closing] {
      closing->sink->Close();
      closing->sink.reset();
      closing->Closed();
    });
    if (closer.joinable()) closer.detach();
  } catch (const std::system_error&) {
    // No helper to close it on: it stays open, cut off from the mixer, for the rest
    // of the run, rather than the window waiting for its server.
    new std::shared_ptr<TSinkTry>(std::move(closing));
    return;
  }
  if (waitFor.count() == 0) return;
  std::unique_lock hold(closing->lock);
  if (!closing->closedSignal.wait_for(hold, waitFor, [&] { return closing->closed; })) {
    closing->countedBehind = true;
    gLeftBehind.fetch_add(1);
  }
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
  if (!makeSink_ || !mixer_ || !mixer_->Ok()) return;
  // Nothing here waits for a sound server or a library's thread: opens and closes
  // run on helpers, and a look at the open output reads what its threads set.
  if (!sinkOpen_ && !ownClock_.joinable()) StartOwnClock();  // it could not start before
  if (first) {
    StartOpening();
    return;
  }
  const int64_t now = deps_.nowNs();
  auto ns = [](std::chrono::milliseconds ms) { return int64_t(ms.count()) * 1'000'000; };
  if (opening_) {
    if (opening_->state.load() == TSinkTry::Opened) {
      if (opening_->grant.ok) {
        Adopt();
      } else {
        FailTry(opening_->grant.error);
        opening_.reset();
      }
      return;
    }
    if (now - lastTryNs_ < ns(kOpenLimit)) return;
    // Blocked in a library: left to itself (it closes what it opens, if it ever
    // returns), and the next try goes on without it.
    int expected = TSinkTry::Opening;
    if (!opening_->state.compare_exchange_strong(expected, TSinkTry::LeftBehind)) return;
    gLeftBehind.fetch_add(1);
    opening_.reset();
    qCDebug(lcAudio, "an open of the sound output has not returned; left behind");
    // The next try comes at once: this one began kOpenLimit ago.
    FailTry("the sound output did not answer within " + std::to_string(kOpenLimit.count() / 1000) +
            " s");
    return;
  }
  if (sinkOpen_) {
    // Lost: the sink says so, or its callbacks have stopped (SDL's PipeWire driver
    // does not report a server that went away; its stream just falls still), or
    // they never began.
    const int64_t frames = mixer_->FramesRendered();
    if (frames != watchedFrames_) {
      watchedFrames_ = frames;
      lastProgressNs_ = now;
    }
    // An idle output's callbacks stand still on purpose: only its loss counts.
    const bool still = !idle_ && now - lastProgressNs_ >= ns(kStallLimit);
    const bool neverBegan = !DeviceRenders() && now - adoptedAtNs_ >= ns(kStartLimit);
    if (!still && !neverBegan && !openSink_->sink->Lost()) {
      IdleIfQuiet(now);
      return;
    }
    idle_ = false;
    qCDebug(lcAudio, "sound output lost%s", still ? " (its callbacks stopped)" : "");
    CloseAdopted();
    ++outage_;
    deviceError_ = "the sound output was lost";
    StartOwnClock();
    StartOpening();  // at once
    return;
  }
  if (now - lastTryNs_ >= ns(kRetryInterval)) StartOpening();
}

TOutputState AudioEngine::OutputState() const {
  TOutputState state;
  state.open = DeviceOk();
  state.outage = outage_;
  state.failedTry = !state.open && failedTry_;
  state.tried = deviceError_;
  return state;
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

bool AudioEngine::StartOwnClock() {
  // Called with no device open: no callback runs, and none has been counted.
  StopOwnClock();
  deviceRenders_.store(false, std::memory_order_release);
  deviceCalls_.store(0, std::memory_order_release);
  // It goes on from where the lost device's clock stood: the buffer that device
  // would have asked for next, so that the time it stood still before the loss
  // was noticed is not lost to the track's clock either.
  const int64_t now = MonotonicNs();
  int64_t from = now;
  const TMixerTiming timing = mixer_->Timing();
  if (timing.map.valid) {
    from =
        std::clamp(int64_t(timing.map.NsOf(double(timing.horizon))), now - kOwnClockCatchUpNs, now);
  }
  mixer_->RestartClock(Mixer::TClockDriver::CatchesUp);
  ownClockRun_.store(true, std::memory_order_release);
  try {
    ownClock_ = deps_.startThread("clock", [this, from] { RunOwnClock(from); });
  } catch (const std::system_error&) {
    return false;  // the track's clock stands until the next Service starts it
  }
  return true;
}

void AudioEngine::HandOver(int frames) {
  // The device's callback renders from its next one on; called where nothing else
  // renders (the own clock's last Render comes before the store the callback reads).
  bufferFrames_ = frames;
  mixer_->RestartClock(Mixer::TClockDriver::Device);
  deviceRenders_.store(true, std::memory_order_release);
}

bool AudioEngine::Send(const TMixerCommand& command) {
  Wake();
  return mixer_->Send(command);
}

void AudioEngine::Wake() {
  lastCommandNs_ = deps_.nowNs();
  if (!idle_) return;
  idle_ = false;
  if (!sinkOpen_) return;
  // The frames stood still while the time went on: the map starts afresh, and
  // until it holds, a key's clip starts on the next buffer.
  mixer_->RestartClock(Mixer::TClockDriver::Device);
  openSink_->sink->SetIdle(false);
  lastProgressNs_ = lastCommandNs_;
  qCDebug(lcAudio, "sound output awake");
}

void AudioEngine::IdleIfQuiet(int64_t nowNs) {
  if (idle_ || !DeviceRenders() || mode_ == TMPModes::mpPlaying) return;
  const int64_t quietNs = int64_t(kIdleAfter.count()) * 1'000'000;
  // A command sent may not have been taken up yet: it counts from when it was sent.
  if (nowNs - lastCommandNs_ < quietNs) return;
  const int64_t quietFrames = mixer_->FramesRendered() - mixer_->BusyUntil();
  if (quietFrames * 1000 < int64_t(outputRate_) * kIdleAfter.count()) return;
  if (!openSink_->sink->SetIdle(true)) return;
  idle_ = true;
  qCDebug(lcAudio, "sound output idle");
}

void AudioEngine::StopOwnClock() {
  if (!ownClock_.joinable()) return;
  ownClockRun_.store(false, std::memory_order_release);
  ownClock_.join();
}

void AudioEngine::RunOwnClock(int64_t fromNs) {
  // Renders buffers of the size the last device used, at the pace of a device at
  // the output rate, each stamped with the moment it was due (TOwnClockPace): a
  // stall of this thread (a loaded machine) loses no time, since the buffers it
  // missed are rendered as soon as it runs again. A long stall is caught up a
  // second at a time, so that a stop or a hand-over never waits for more.
  pthread_setname_np(pthread_self(), "parpbox-clock");
  // It stands in for the device's callback, and is as punctual where it may be.
  AskForRealtimeScheduling();
  TOwnClockPace pace(fromNs, outputRate_, std::clamp(bufferFrames_.load(), 64, 4096));
  std::vector<float> out(size_t(pace.Frames()) * 2);
  const int64_t catchUpBuffers = std::max(1, outputRate_ / pace.Frames());
  while (ownClockRun_.load(std::memory_order_acquire)) {
    if (deviceCalls_.load(std::memory_order_acquire) >= kHandoverCalls) {
      // The device's callbacks flow: it renders from its next one on.
      HandOver(grantedFrames_.load(std::memory_order_acquire));
      return;
    }
    const int64_t next = pace.RenderDue(
        MonotonicNs(), catchUpBuffers,
        [this, &out](int frames, int64_t dueNs) { mixer_->Render(out.data(), frames, dueNs); });
    timespec at{};
    at.tv_sec = time_t(next / 1'000'000'000);
    at.tv_nsec = long(next % 1'000'000'000);
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, nullptr) == EINTR) {
    }
  }
}

void AudioEngine::SinkRender(void* user, float* out, int frames, int64_t startNs) {
  // Audio thread: through the try's gate, which is open only while it is adopted.
  auto* attempt = static_cast<TSinkTry*>(user);
  attempt->inside.fetch_add(1);
  if (!attempt->gate.load()) {
    attempt->inside.fetch_sub(1);
    std::memset(out, 0, sizeof(float) * 2 * size_t(frames));
    return;
  }
  RenderAdopted(attempt->engine, out, frames, startNs);
  attempt->inside.fetch_sub(1);
}

void AudioEngine::RenderAdopted(AudioEngine* self, float* out, int frames, int64_t startNs) {
  if (!self->priorityAsked_) {
    self->priorityAsked_ = true;
    AskForRealtimeScheduling();
  }
  if (!self->deviceRenders_.load(std::memory_order_acquire)) {
    // The engine's own clock still renders: silence, and the own clock is told.
    std::memset(out, 0, sizeof(float) * 2 * size_t(frames));
    self->deviceCalls_.fetch_add(1, std::memory_order_acq_rel);
    return;
  }
  self->mixer_->Render(out, frames, startNs);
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
  return int64_t(bufferFrames_) * 1'000'000'000 / outputRate_ + kKeyLatenessNs;
}

TLiveStart AudioEngine::PlanLiveStart(int64_t keyMomentNs) {
  TLiveStart plan;
  if (!mixer_) return plan;
  Wake();  // before the plan: an idle output's map no longer holds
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
