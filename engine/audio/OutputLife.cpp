#include "engine/audio/OutputLife.h"

#include <pthread.h>
#include <sched.h>
#include <time.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>

#include "engine/audio/AudioLog.h"
#include "engine/audio/MonotonicClock.h"
#include "engine/audio/OwnClock.h"

namespace {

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

// Helper threads still inside a sound library after their owner let go of them.
std::atomic<int> gLeftBehind{0};

}  // namespace

// One try to open the output, shared by the life cycle and the helpers that open and
// close its sink, so that a helper left behind touches nothing of its owner's. The
// sink's callback reaches the mixer only while the try is adopted: the gate is opened
// at adoption and shut before the sink goes to be closed, and a shut gate waits only
// for a callback already inside the mixer (one buffer's render).
struct TSinkTry {
  enum State { Opening, Opened, LeftBehind };
  std::unique_ptr<TAudioSink> sink;
  TOutputLife* life = nullptr;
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

int TOutputLife::ThreadsLeftBehind() {
  return gLeftBehind.load();
}

TOutputLife::TOutputLife(TSinkMaker makeSink, TDeps deps, Mixer& mixer, int rate)
    : makeSink_(std::move(makeSink)), deps_(std::move(deps)), mixer_(mixer), outputRate_(rate) {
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
  // Until an output opens (and whenever none is), the own clock renders.
  StartOwnClock();
}

TOutputLife::~TOutputLife() {
  // A try still opening is left to its helper, which closes what it opens; an open
  // output is closed, waited for a moment at most. Neither reaches the mixer any more.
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
  StopOwnClock();
}

void TOutputLife::Service(bool first, bool trackStands) {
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
    const int64_t frames = mixer_.FramesRendered();
    if (frames != watchedFrames_) {
      watchedFrames_ = frames;
      lastProgressNs_ = now;
    }
    // An idle output's callbacks stand still on purpose: only its loss counts.
    const bool still = !idle_ && now - lastProgressNs_ >= ns(kStallLimit);
    const bool neverBegan = !DeviceRenders() && now - adoptedAtNs_ >= ns(kStartLimit);
    if (!still && !neverBegan && !openSink_->sink->Lost()) {
      IdleIfQuiet(now, trackStands);
      return;
    }
    idle_ = false;
    qCDebug(lcAudio, "sound output lost%s", still ? " (its callbacks stopped)" : "");
    CloseAdopted();
    ++outage_;
    error_ = "the sound output was lost";
    StartOwnClock();
    StartOpening();  // at once
    return;
  }
  if (now - lastTryNs_ >= ns(kRetryInterval)) StartOpening();
}

TOutputState TOutputLife::State() const {
  TOutputState state;
  state.open = sinkOpen_;
  state.outage = outage_;
  state.failedTry = !state.open && failedTry_;
  state.tried = error_;
  return state;
}

void TOutputLife::StartOpening() {
  if (opening_) return;
  lastTryNs_ = deps_.nowNs();
  auto attempt = std::make_shared<TSinkTry>();
  attempt->life = this;
  try {
    attempt->sink = makeSink_();
    std::thread opener = deps_.startThread("open", [attempt, rate = outputRate_] {
      // The sink is started here too: its callback renders nothing until the engine
      // adopts the try, so that the GUI thread never calls into a sound library.
      TAudioSink::TGrant grant =
          attempt->sink->Open(rate, kWantedBufferFrames, &TOutputLife::SinkRender, attempt.get());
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

void TOutputLife::FailTry(const std::string& why) {
  if (error_.empty()) ++outage_;
  error_ = why;
  failedTry_ = true;
}

void TOutputLife::Adopt() {
  // The device takes over once its callbacks flow: a new stream may be held for a
  // second before they do (SDL's PulseAudio driver is), and until then the engine's
  // own clock goes on rendering, so the track's clock never stands.
  openSink_ = std::move(opening_);
  const TAudioSink::TGrant& grant = openSink_->grant;
  grantedFrames_.store(grant.frames, std::memory_order_release);
  deviceCalls_.store(0, std::memory_order_relaxed);
  priorityAsked_ = !grant.realDevice;
  error_.clear();
  failedTry_ = false;
  sinkOpen_ = true;
  adoptedAtNs_ = lastProgressNs_ = deps_.nowNs();
  // Without an own clock running (its thread could not start) nothing would hand
  // over: the device renders from its first callback on.
  if (!ownClock_.joinable()) HandOver(grant.frames);
  openSink_->gate.store(true);
  qCDebug(lcAudio, "sound output open (%s), %d-frame buffers", grant.driver.c_str(), grant.frames);
}

void TOutputLife::CloseAdopted(std::chrono::milliseconds waitFor) {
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

bool TOutputLife::StartOwnClock() {
  // Called with no device open: no callback runs, and none has been counted.
  StopOwnClock();
  deviceRenders_.store(false, std::memory_order_release);
  deviceCalls_.store(0, std::memory_order_release);
  // It goes on from where the lost device's clock stood: the buffer that device
  // would have asked for next, so that the time it stood still before the loss
  // was noticed is not lost to the track's clock either.
  const int64_t now = MonotonicNs();
  int64_t from = now;
  const TMixerTiming timing = mixer_.Timing();
  if (timing.map.valid) {
    from =
        std::clamp(int64_t(timing.map.NsOf(double(timing.horizon))), now - kOwnClockCatchUpNs, now);
  }
  mixer_.RestartClock(Mixer::TClockDriver::CatchesUp);
  ownClockRun_.store(true, std::memory_order_release);
  try {
    ownClock_ = deps_.startThread("clock", [this, from] { RunOwnClock(from); });
  } catch (const std::system_error&) {
    return false;  // the track's clock stands until the next Service starts it
  }
  return true;
}

void TOutputLife::HandOver(int frames) {
  // The device's callback renders from its next one on; called where nothing else
  // renders (the own clock's last Render comes before the store the callback reads).
  bufferFrames_.store(frames, std::memory_order_release);
  mixer_.RestartClock(Mixer::TClockDriver::Device);
  deviceRenders_.store(true, std::memory_order_release);
}

void TOutputLife::Wake() {
  lastCommandNs_ = deps_.nowNs();
  if (!idle_) return;
  idle_ = false;
  if (!sinkOpen_) return;
  // The frames stood still while the time went on: the map starts afresh, and
  // until it holds, a key's clip starts on the next buffer.
  mixer_.RestartClock(Mixer::TClockDriver::Device);
  openSink_->sink->SetIdle(false);
  lastProgressNs_ = lastCommandNs_;
  qCDebug(lcAudio, "sound output awake");
}

void TOutputLife::IdleIfQuiet(int64_t nowNs, bool trackStands) {
  if (idle_ || !DeviceRenders() || !trackStands) return;
  const int64_t quietNs = int64_t(kIdleAfter.count()) * 1'000'000;
  // A command sent may not have been taken up yet: it counts from when it was sent.
  if (nowNs - lastCommandNs_ < quietNs) return;
  const int64_t quietFrames = mixer_.FramesRendered() - mixer_.BusyUntil();
  if (quietFrames * 1000 < int64_t(outputRate_) * kIdleAfter.count()) return;
  if (!openSink_->sink->SetIdle(true)) return;
  idle_ = true;
  qCDebug(lcAudio, "sound output idle");
}

void TOutputLife::StopOwnClock() {
  if (!ownClock_.joinable()) return;
  ownClockRun_.store(false, std::memory_order_release);
  ownClock_.join();
}

void TOutputLife::RunOwnClock(int64_t fromNs) {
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
        [this, &out](int frames, int64_t dueNs) { mixer_.Render(out.data(), frames, dueNs); });
    timespec at{};
    at.tv_sec = time_t(next / 1'000'000'000);
    at.tv_nsec = long(next % 1'000'000'000);
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, nullptr) == EINTR) {
    }
  }
}

void TOutputLife::SinkRender(void* user, float* out, int frames, int64_t startNs) {
  // Audio thread: through the try's gate, which is open only while it is adopted.
  auto* attempt = static_cast<TSinkTry*>(user);
  attempt->inside.fetch_add(1);
  if (!attempt->gate.load()) {
    attempt->inside.fetch_sub(1);
    std::memset(out, 0, sizeof(float) * 2 * size_t(frames));
    return;
  }
  RenderAdopted(attempt->life, out, frames, startNs);
  attempt->inside.fetch_sub(1);
}

void TOutputLife::RenderAdopted(TOutputLife* self, float* out, int frames, int64_t startNs) {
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
  self->mixer_.Render(out, frames, startNs);
}
