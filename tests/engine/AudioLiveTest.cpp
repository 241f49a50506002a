// Live keys and an output that comes and goes: the frame map under wandering
// callback times, a key's clip a constant latency after its moment at every phase
// of a buffer, a late key, the record's position, and the engine over a sink that
// fails, is lost and comes back.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "engine/audio/AudioEngine.h"
#include "engine/audio/FrameClock.h"
#include "engine/audio/Mixer.h"
#include "engine/audio/OwnClock.h"
#include "tests/engine/AudioTestSupport.h"

namespace {

constexpr int kRate = 44100;
constexpr int kBlock = 512;
constexpr double kNsPerFrame = 1e9 / kRate;

// A device clock: frame f is due at f * nsPerFrame (600 ppm off the nominal pace,
// as a real sound server's is), and its callbacks wake some time after that.
struct DeviceClock {
  double nsPerFrame = kNsPerFrame * (1.0 + 600e-6);
  int64_t start = 5'000'000'000;
  double Due(int64_t frame) const { return double(start) + double(frame) * nsPerFrame; }
};

TEST(FrameMap, HoldsStillAgainstTheDeviceClockWhateverTheCallbacksWander) {
  // A frame's place on the map, against the device's own clock: a constant offset
  // is harmless (it is part of the latency); what must not be is a map that moves.
  struct Row {
    const char* what;
    double maxLateNs;
    double earlyEvery;  // now and then a burst of four early buffers (0: none)
    double bound;       // frames the map may move by over ten seconds
  };
  const Row rows[] = {{"wander of 0 to 2 ms", 2e6, 0, 1.0},
                      {"wander of 0 to 2 ms and bursts of early buffers", 2e6, 300, 1.0},
                      {"up to one period late", kBlock * kNsPerFrame, 0, 4},
                      {"on time", 0.0, 0, 0.5}};
  for (const Row& r : rows) {
    DeviceClock device;
    std::mt19937 random(7);
    std::uniform_real_distribution<double> late(0.0, r.maxLateNs);
    TFrameClock clock;
    clock.Start(kNsPerFrame);
    double low = 1e18, high = -1e18;
    for (int64_t k = 0; k < 6000; ++k) {  // 70 s of buffers
      const int64_t frame = k * kBlock;
      double at = device.Due(frame) + late(random);
      // A burst: the next four buffers asked for at once, up to 30 ms early.
      if (r.earlyEvery > 0 && k % int64_t(r.earlyEvery) < 4) at -= 30e6 - double(k % 4) * 8e6;
      clock.Tick(frame, int64_t(at));
      if (k < 5000) continue;  // settled; then ten seconds looked at
      const int64_t ahead = frame + 3 * kBlock + 100;
      const double offset = clock.Map().NsOf(double(ahead)) - device.Due(ahead);
      low = std::min(low, offset);
      high = std::max(high, offset);
    }
    EXPECT_LT((high - low) / kNsPerFrame, r.bound) << r.what;
    // On the device's clock: the lower edge of the wander, not a share of it above.
    EXPECT_LT(std::fabs(low), 0.1e6) << r.what;
  }
}

TEST(FrameMap, FollowsAStepWithinASecondOrSo) {
  // After an underrun a sound server plays everything later: the callbacks' times
  // step, and the map must go with them, not average the step away for a minute.
  DeviceClock device;
  std::mt19937 random(3);
  std::uniform_real_distribution<double> late(0.0, 2e6);
  TFrameClock clock;
  clock.Start(kNsPerFrame);
  const int64_t stepAt = 3000;
  double worstAfter = 0.0;
  int64_t worstEarly = 0;
  for (int64_t k = 0; k < 4000; ++k) {
    const int64_t frame = k * kBlock;
    const double step = k >= stepAt ? 17e6 : 0.0;
    clock.Tick(frame, int64_t(device.Due(frame) + step + late(random)));
    if (k < stepAt + 90) continue;  // a second after the step on
    const double offset = clock.Map().NsOf(double(frame)) - device.Due(frame) - 17e6;
    worstAfter = std::max(worstAfter, std::fabs(offset));
    worstEarly = std::max(worstEarly, clock.Map().earlyNs);
  }
  EXPECT_LT(worstAfter, 1e6);  // back within the wander
  EXPECT_LT(worstEarly, 2e6);
}

TEST(FrameMap, FollowsARealServersStepAndKeepsNoPointFromBeforeIt) {
  // Callback times recorded on a real PulseAudio server, 256-frame buffers: at the
  // 723rd callback the server stood still for 22 ms and then played everything that
  // much later. Half a second after the step the map must be on the new line, and no
  // point from before the step may count as an early buffer: that would keep every
  // live clip from its frame for as long as the point stays in the window.
  std::ifstream file(std::string(PARPBOX_SOURCE_DIR) +
                     "/tests/engine/fixtures/PulseCallbacksWithAStep.txt");
  ASSERT_TRUE(file.is_open());
  TFrameClock clock;
  clock.Start(kNsPerFrame);
  int64_t ns = 5'000'000'000, frame = 0;
  int callback = 0;
  double worstOff = 0.0;
  int64_t worstEarly = 0;
  for (std::string line; std::getline(file, line);) {
    if (line.empty() || line[0] == '#') continue;
    ns += std::stoll(line) * 1000;
    if (callback > 723 + 90) {
      // How late the callback comes after the map's time for its frame.
      const double off = double(ns) - clock.Map().NsOf(double(frame));
      worstOff = std::max(worstOff, std::fabs(off));
      worstEarly = std::max(worstEarly, clock.Map().earlyNs);
    }
    clock.Tick(frame, ns);
    frame += 256;
    ++callback;
  }
  EXPECT_GT(callback, 1300);
  EXPECT_LT(worstOff, 3e6);
  EXPECT_LT(worstEarly, 2e6);
}

// The mixer driven as a device would drive it, with keys pressed at given moments
// and handled a little later: where each key's clip starts, against the device's
// clock, in frames after the key.
struct LiveRig {
  DeviceClock device;
  Mixer mixer{kRate};
  std::vector<float> out = std::vector<float>(2 * kBlock);
  int64_t rendered = 0;
  std::mt19937 random{11};
  double maxLateNs = 0.0;
  std::vector<uint8_t> samples = std::vector<uint8_t>(400, 250);
  TClipView clip{};

  LiveRig() {
    clip.samples = samples.data();
    clip.frames = 400;
    clip.channels = 1;
    clip.rate = kRate;
  }
  int64_t CallbackNs(int64_t frame) {
    std::uniform_real_distribution<double> late(0.0, maxLateNs);
    return int64_t(device.Due(frame) + late(random));
  }
  void RenderOne() {
    mixer.Render(out.data(), kBlock, CallbackNs(rendered));
    rendered += kBlock;
  }
  void RenderUntil(double ns) {
    while (device.Due(rendered) <= ns) RenderOne();
  }
  // Fires a clip for a key pressed at keyNs and handled at handledNs, as the GUI
  // thread does (the device's callbacks before handledNs have run); returns the
  // plan and the frame the clip started on.
  std::pair<TPlannedStart, TClipStartEvent> Key(double keyNs, double handledNs, int64_t latency) {
    RenderUntil(handledNs);
    const TPlannedStart plan = mixer.PlanStart(int64_t(keyNs), int64_t(handledNs), latency);
    TMixerCommand command;
    command.kind = TMixerCommand::Kind::StartClip;
    command.clip = clip;
    command.atOutputFrame = plan.frame;
    EXPECT_TRUE(mixer.Send(command));
    TClipStartEvent event;
    while (!mixer.PopClipStart(event)) RenderOne();
    return {plan, event};
  }
  double FramesAfterKey(int64_t frame, double keyNs) const {
    return (device.Due(frame) - keyNs) / device.nsPerFrame;
  }
};

TEST(LiveKey, SoundsTheSameLatencyAfterItsMomentAtEveryPhaseOfABuffer) {
  LiveRig rig;
  rig.maxLateNs = 2e6;
  const int64_t latency = int64_t(kBlock * kNsPerFrame) + 4'000'000;
  rig.RenderUntil(rig.device.Due(0) + 15e9);  // the map settles
  double low = 1e9, high = -1e9;
  for (int phase = 0; phase < 64; ++phase) {
    const int64_t base = rig.rendered + 2 * kBlock;
    const double key = rig.device.Due(base) + phase * (kBlock / 64.0) * kNsPerFrame;
    const auto [plan, event] = rig.Key(key, key + 3e6, latency);
    EXPECT_TRUE(plan.onTime) << phase;
    EXPECT_EQ(event.outputFrame, plan.frame) << phase;
    const double after = rig.FramesAfterKey(event.outputFrame, key);
    low = std::min(low, after);
    high = std::max(high, after);
  }
  EXPECT_LE(high - low, 2.0);  // one frame either way
  EXPECT_NEAR((low + high) / 2, double(latency) / kNsPerFrame, 2e6 / kNsPerFrame + 2);
  EXPECT_EQ(rig.mixer.LateStarts(), 0u);
}

TEST(LiveKey, AKeyHandledTooLateStartsAtOnceOnTheFrameItWasGiven) {
  LiveRig rig;
  rig.maxLateNs = 2e6;
  const int64_t latency = int64_t(kBlock * kNsPerFrame) + 4'000'000;
  rig.RenderUntil(rig.device.Due(0) + 15e9);
  const double key = rig.device.Due(rig.rendered) + 1e6;
  const double handled = key + 3.0 * double(latency);  // the GUI thread was held up
  const auto [plan, event] = rig.Key(key, handled, latency);
  EXPECT_FALSE(plan.onTime);
  EXPECT_EQ(event.outputFrame, plan.frame);  // the frame planned, so the record is true
  EXPECT_EQ(event.wanted, plan.frame);
  // At once: on the first buffer that can still take it, within two buffers of the handler.
  const double wait = rig.device.Due(plan.frame) - handled;
  EXPECT_GE(wait, 0.0);
  EXPECT_LE(wait, 2.0 * kBlock * kNsPerFrame + 2e6);
  // A command that comes after its frame has been rendered starts at once and is counted.
  TMixerCommand command;
  command.kind = TMixerCommand::Kind::StartClip;
  command.clip = rig.clip;
  command.atOutputFrame = rig.rendered - 10;
  ASSERT_TRUE(rig.mixer.Send(command));
  rig.RenderOne();
  TClipStartEvent late;
  ASSERT_TRUE(rig.mixer.PopClipStart(late));
  EXPECT_EQ(late.outputFrame, rig.rendered - kBlock);
  EXPECT_EQ(rig.mixer.LateStarts(), 1u);
}

// A sink the test drives: its opens fail or succeed as told, it can be lost, and
// the test renders its buffers as its callback would.
struct FakeSink : TAudioSink {
  std::atomic<bool> fail{false}, lost{false}, started{false};
  std::atomic<int> opens{0}, closes{0};
  RenderFunction render = nullptr;
  void* user = nullptr;
  TGrant Open(int, int frames, RenderFunction r, void* u) override {
    ++opens;
    render = r;
    user = u;
    TGrant grant;
    grant.ok = !fail;
    grant.frames = frames;
    grant.error = grant.ok ? "" : "fake: no server";
    return grant;
  }
  void Start() override { started = true; }
  bool Lost() override { return lost; }
  void Close() override {
    started = false;
    ++closes;
  }
  std::atomic<bool> idle{false};
  bool SetIdle(bool on) override {
    idle = on;
    return true;
  }
  void Callback(std::vector<float>& out, int64_t ns) {
    render(user, out.data(), int(out.size() / 2), ns);
  }
};

struct SinkRig {
  FakeSink* sink;
  audiotest::ClipMap clips;
  std::unique_ptr<AudioEngine> engine;
  explicit SinkRig(bool failFirst) {
    auto owned = std::make_unique<FakeSink>();
    sink = owned.get();
    sink->fail = failFirst;
    clips.files[":/clips/F01.wav"] = audiotest::ConstantWave(1, kRate, 1000, 200);
    engine = std::make_unique<AudioEngine>(std::move(owned), clips.Source());
  }
  // Waits for an output, then makes callbacks until the device renders: the
  // engine's own clock hands over to it once its callbacks flow.
  void AwaitDevice() {
    ASSERT_TRUE(Await([&] { return engine->DeviceOk(); }));
    std::vector<float> out(2 * 64);
    ASSERT_TRUE(audiotest::Await(
        [&] {
          if (engine->DeviceRenders()) return true;
          sink->Callback(out, 0);
          return false;
        },
        std::chrono::milliseconds(2)));
  }
  // Services the engine until the condition holds; false if it never does.
  bool Await(const std::function<bool()>& condition) {
    return audiotest::Await([&] {
      if (condition()) return true;
      engine->Service();
      return false;
    });
  }
};

TEST(LiveKey, TheRecordedPositionIsTheTrackPositionOfTheFrameTheClipStartsOn) {
  SinkRig rig(false);
  rig.AwaitDevice();
  ASSERT_TRUE(rig.engine->Open(audiotest::Fixture("tone-1s-44100-stereo.mp3")).ok);
  rig.engine->WaitUntilDecoded();
  ASSERT_TRUE(rig.engine->Play());
  std::vector<float> out(2 * kBlock);
  DeviceClock device;
  int64_t frame = 0;
  auto callback = [&] {
    rig.sink->Callback(out, int64_t(device.Due(frame)));
    frame += kBlock;
  };
  for (int i = 0; i < 20; ++i) callback();
  // A key pressed at the moment the device plays frame 20.5 buffers in, handled now.
  const int64_t key = int64_t(device.Due(frame) - 2e6);
  const TLiveStart plan = rig.engine->PlanLiveStart(key);
  ASSERT_EQ(plan.start.kind, TClipStart::Kind::AtOutputFrame);
  ASSERT_GE(plan.trackMs, 0);
  ASSERT_TRUE(rig.engine->PlayResource("F01", plan.start));
  TClipStartEvent event;
  while (!rig.engine->PopClipStart(event)) callback();
  EXPECT_EQ(event.outputFrame, plan.start.outputFrame);
  EXPECT_EQ(plan.trackMs, rig.engine->Track()->MsNearest(event.trackFrame));
  // Played back at that position, the clip lands within half a millisecond of it.
  const int64_t back = rig.engine->Track()->BufferFrameOfMs(plan.trackMs);
  EXPECT_LE(std::abs(back - event.trackFrame), kRate / 2000 + 1);
}

// Until its first Service() (the end of the program's start-up) the engine opens no
// output and does not decode ahead a track opened meanwhile: only the open's first
// second is decoded. The first Service() starts both; Play starts the decoding.
TEST(OwnClock, KeysKeepTheirStepsThroughStallsOfItsThread) {
  // The engine's own clock, driven by a thread that wakes up to 2 ms late and now
  // and then stands still (650 ms, then 3 s, longer than it catches up in one
  // go); keys 300 ms apart, each handled 1 ms after its moment, during the stalls
  // too. Every key's clip must land on the frame a constant latency after its
  // moment, exactly on CLOCK_MONOTONIC's pace: no stall may cost time.
  Mixer mixer(kRate);
  const int64_t from = 5'000'000'000;
  TOwnClockPace pace(from, kRate, kBlock);
  mixer.RestartClock(Mixer::TClockDriver::CatchesUp);
  std::vector<float> out(2 * kBlock);
  std::mt19937 random(5);
  const struct {
    int64_t from, to;
  } stalls[] = {{from + 2'950'000'000, from + 3'600'000'000},
                {from + 5'000'000'000, from + 8'000'000'000}};
  const auto stalledAt = [&](int64_t ns) {
    for (const auto& s : stalls)
      if (ns >= s.from && ns < s.to) return s.to;
    return int64_t(-1);
  };
  const int64_t latency = int64_t(kBlock * kNsPerFrame) + 3'000'000;
  int64_t wake = from;
  int64_t key = from + 2'000'000'000;
  for (int pressed = 0; pressed < 30;) {
    if (wake <= key + 1'000'000) {
      const int64_t stalledTo = stalledAt(wake);
      if (stalledTo >= 0) {
        wake = stalledTo;
        continue;
      }
      const int64_t next = pace.RenderDue(wake, kRate / kBlock, [&](int frames, int64_t dueNs) {
        mixer.Render(out.data(), frames, dueNs);
      });
      wake = std::max(next, wake) + int64_t(random() % 2'000'000);
      continue;
    }
    const TPlannedStart plan = mixer.PlanStart(key, key + 1'000'000, latency);
    const double exact = double(key + latency - from) / kNsPerFrame;
    EXPECT_TRUE(plan.onTime) << "key " << pressed;
    EXPECT_NEAR(double(plan.frame), exact, 1.0) << "key " << pressed;
    key += 300'000'000;
    ++pressed;
  }
  // And the frames rendered keep the wall clock's pace to within a buffer.
  EXPECT_NEAR(double(pace.FramesRendered()), double(wake - from) / kNsPerFrame, kBlock + 1.0);
}

TEST(StartUp, OutputOpenAndDecodingAheadWaitForTheFirstServiceOrPlay) {
  const std::string track = audiotest::Fixture("sweep-40s-44100-stereo.mp3");
  for (const bool play : {false, true}) {
    SCOPED_TRACE(play ? "Play first" : "Service first");
    SinkRig rig(false);
    ASSERT_TRUE(rig.engine->Open(track).ok);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(rig.sink->opens, 0);
    EXPECT_EQ(rig.engine->DecoderStats().framesDecoded, kRate);
    if (play) {
      ASSERT_TRUE(rig.engine->Play());
      EXPECT_TRUE(
          audiotest::Await([&] { return rig.engine->DecoderStats().framesDecoded > kRate; }));
      EXPECT_EQ(rig.sink->opens, 0);  // Play starts the decoding, not the output
    } else {
      ASSERT_TRUE(rig.Await([&] {
        return rig.engine->DeviceOk() && rig.engine->DecoderStats().framesDecoded > kRate;
      }));
      EXPECT_EQ(rig.sink->opens, 1);
    }
    EXPECT_GT(rig.engine->DecoderStats().framesDecoded, kRate);
  }
}

TEST(OutputComesAndGoes, WithoutAnOutputAtStartTheEngineRunsOnItsOwnClockUntilOneOpens) {
  SinkRig rig(true);
  ASSERT_TRUE(rig.Await([&] { return rig.engine->OutputState().failedTry; }));
  EXPECT_FALSE(rig.engine->DeviceOk());
  EXPECT_EQ(rig.engine->OutputState().outage, 1u);
  EXPECT_EQ(rig.engine->OutputState().tried, "fake: no server");
  ASSERT_TRUE(rig.engine->Open(audiotest::Fixture("sweep-40s-44100-stereo.mp3")).ok);
  ASSERT_TRUE(rig.engine->Play());
  ASSERT_TRUE(rig.Await([&] { return rig.engine->Position() > 200; }));
  // The next tries come about a second apart; the third one finds the output.
  const int triedSoFar = rig.sink->opens;
  rig.sink->fail = false;
  ASSERT_TRUE(rig.Await([&] { return rig.engine->DeviceOk(); }));
  EXPECT_EQ(rig.sink->opens, triedSoFar + 1);
  EXPECT_TRUE(rig.sink->started);
  // The own clock renders on until the device's callbacks flow, so the track does
  // not stand meanwhile.
  const int32_t opened = rig.engine->Position();
  EXPECT_TRUE(audiotest::Await([&] { return rig.engine->Position() > opened + 50; }));
  rig.AwaitDevice();
  // From now on only the device renders: the position moves with its buffers alone.
  const int32_t at = rig.engine->Position();
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(rig.engine->Position(), at);
  std::vector<float> out(2 * 4410);
  rig.sink->Callback(out, 0);
  EXPECT_EQ(rig.engine->Position(), at + 100);
}

TEST(OutputComesAndGoes, ALostOutputIsNoticedTheClockGoesOnAndTheOutputComesBack) {
  SinkRig rig(false);
  rig.AwaitDevice();
  ASSERT_TRUE(rig.engine->Open(audiotest::Fixture("tone-1s-44100-stereo.mp3")).ok);
  ASSERT_TRUE(rig.engine->Play());
  std::vector<float> out(2 * 4410);
  rig.sink->Callback(out, 0);
  const int32_t before = rig.engine->Position();
  EXPECT_EQ(before, 100);
  // A clip waiting for its track frame survives the outage and starts on its frame.
  ASSERT_TRUE(rig.engine->PlayResource("F01", TClipStart::AtTrack(600)));
  rig.sink->fail = true;
  rig.sink->lost = true;
  rig.engine->Service();  // one look notices it
  EXPECT_FALSE(rig.engine->DeviceOk());
  EXPECT_TRUE(rig.Await([&] { return !rig.sink->started; }));  // closed on a helper
  EXPECT_EQ(rig.engine->OutputState().outage, 1u);
  ASSERT_TRUE(rig.Await([&] { return rig.engine->Position() > 300; }));  // the own clock
  rig.sink->lost = false;
  rig.sink->fail = false;
  ASSERT_TRUE(rig.Await([&] { return rig.engine->DeviceOk(); }));
  rig.AwaitDevice();
  while (rig.engine->LastClip().started == 0 && rig.engine->Mode() == TMPModes::mpPlaying) {
    rig.sink->Callback(out, 0);
  }
  TClipStartEvent event;
  ASSERT_TRUE(rig.engine->PopClipStart(event));
  EXPECT_EQ(event.trackFrame, rig.engine->Track()->BufferFrameOfMs(600));
}

TEST(OutputComesAndGoes, AnOutputWhoseCallbacksStandStillCountsAsLost) {
  // Some drivers do not report a server that went away: their stream falls still.
  SinkRig rig(false);
  rig.AwaitDevice();
  // The last callback; from it on, the stream stands still. It counts as lost once it
  // has stood still for the limit, never sooner (how much later depends on when the
  // engine is next serviced: on a busy machine, any time).
  std::vector<float> last(2 * 64);
  const auto stopped = std::chrono::steady_clock::now();
  rig.sink->Callback(last, 0);
  ASSERT_TRUE(rig.Await([&] { return !rig.engine->DeviceOk(); }));
  EXPECT_GE(std::chrono::steady_clock::now() - stopped, AudioEngine::kStallLimit);
  EXPECT_TRUE(rig.Await([&] { return rig.sink->closes > 0; }));  // closed on a helper
  // The own clock renders again meanwhile, and the next try opens the output again.
  const int64_t frames = rig.engine->FramesRendered();
  ASSERT_TRUE(rig.Await([&] { return rig.engine->FramesRendered() > frames + 4410; }));
  ASSERT_TRUE(rig.Await([&] { return rig.engine->DeviceOk(); }));
}

// A sink whose Open or Close blocks until the test lets it go: a library blocked on
// a half-gone server. Each try gets one of its own (AudioEngine::TSinkMaker).
struct THeldSinks {
  std::mutex lock;
  std::condition_variable changed;
  bool holdOpen = false, holdClose = false;
  int opened = 0, closed = 0;
  std::vector<FakeSink*> sinks;  // each try's, oldest first (owned by the engine)

  void Wait(const bool& hold) {
    std::unique_lock l(lock);
    changed.wait(l, [&] { return !hold; });
  }
  void Let(bool& hold) {
    std::lock_guard l(lock);
    hold = false;
    changed.notify_all();
  }
  AudioEngine::TSinkMaker Maker() {
    return [this] {
      struct THeld : FakeSink {
        THeldSinks* held = nullptr;
        TGrant Open(int rate, int frames, RenderFunction r, void* u) override {
          {
            std::unique_lock l(held->lock);
            held->changed.wait(l, [&] { return !held->holdOpen; });
            ++held->opened;
          }
          return FakeSink::Open(rate, frames, r, u);
        }
        void Close() override {
          std::unique_lock l(held->lock);
          held->changed.wait(l, [&] { return !held->holdClose; });
          ++held->closed;
          held->changed.notify_all();
          FakeSink::Close();
        }
      };
      auto sink = std::make_unique<THeld>();
      sink->held = this;
      std::lock_guard l(lock);
      sinks.push_back(sink.get());
      return sink;
    };
  }
};

// Nothing the GUI thread calls waits for a sink: a close that blocks (a stopped
// server) leaves the next try free to open, and the engine's end leaves a blocked
// close or a hung open to its helper, counted until it returns.
TEST(OutputComesAndGoes, ABlockedCloseOrAHungOpenNeverHoldsUpTheEngine) {
  enum class Held { CloseOfALostSink, CloseAtTheEnd, OpenAtTheEnd };
  for (const Held held : {Held::CloseOfALostSink, Held::CloseAtTheEnd, Held::OpenAtTheEnd}) {
    SCOPED_TRACE(int(held));
    THeldSinks sinks;
    audiotest::ClipMap clips;
    auto engine = std::make_unique<AudioEngine>(sinks.Maker(), clips.Source());
    auto await = [&](const std::function<bool()>& condition) {
      const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(10);
      while (!condition() && std::chrono::steady_clock::now() < giveUp) {
        engine->Service();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
      return condition();
    };
    const int behind = AudioEngine::ThreadsLeftBehind();
    // Waits for the helpers left behind to return and be no longer counted.
    auto noneLeftBehind = [behind] {
      const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(10);
      while (AudioEngine::ThreadsLeftBehind() != behind &&
             std::chrono::steady_clock::now() < giveUp) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
      return AudioEngine::ThreadsLeftBehind() == behind;
    };
    if (held == Held::OpenAtTheEnd) {
      sinks.holdOpen = true;
      engine->Service();  // the first try begins, and hangs
      ASSERT_TRUE(await([&] {
        std::lock_guard l(sinks.lock);
        return !sinks.sinks.empty();
      }));
      engine.reset();
      EXPECT_EQ(AudioEngine::ThreadsLeftBehind(), behind + 1);
      sinks.Let(sinks.holdOpen);
      // Once it returns, its helper closes what it opened and is no longer counted.
      EXPECT_TRUE(noneLeftBehind());
      std::lock_guard l(sinks.lock);
      EXPECT_EQ(sinks.closed, 1);
      continue;
    }
    ASSERT_TRUE(await([&] { return engine->DeviceOk(); }));
    sinks.holdClose = true;
    if (held == Held::CloseOfALostSink) {
      sinks.sinks[0]->lost = true;
      engine->Service();  // notices the loss; the close goes to a helper and blocks there
      EXPECT_FALSE(engine->DeviceOk());
      // The next try opens a sink of its own while the old one is still closing,
      // and the own clock renders meanwhile.
      const int64_t frames = engine->FramesRendered();
      ASSERT_TRUE(await([&] { return engine->DeviceOk(); }));
      ASSERT_TRUE(await([&] { return engine->FramesRendered() > frames + kRate / 10; }));
      {
        std::lock_guard l(sinks.lock);
        EXPECT_EQ(sinks.opened, 2);
        EXPECT_EQ(sinks.closed, 0);
      }
      sinks.Let(sinks.holdClose);
      engine.reset();
      std::unique_lock l(sinks.lock);
      EXPECT_TRUE(
          sinks.changed.wait_for(l, std::chrono::seconds(10), [&] { return sinks.closed == 2; }));
      EXPECT_EQ(AudioEngine::ThreadsLeftBehind(), behind);
      continue;
    }
    engine.reset();  // waits AudioEngine::kCloseWait at most for the blocked close
    EXPECT_EQ(AudioEngine::ThreadsLeftBehind(), behind + 1);
    sinks.Let(sinks.holdClose);
    EXPECT_TRUE(noneLeftBehind());
  }
}

// The output's life cycle on a fake clock, with no sleeps: each try's helper runs at
// once, is held for ever (a library that never returns) or cannot start; the own
// clock's thread never starts here, so that only the device renders, when the test
// makes a callback. Each row is a path, each step some time passing (and callbacks
// made) before one Service, then what the engine says.
TEST(OutputLifeCycle, EveryPathOnAFakeClock) {
  enum class Helper { Run, Hold, Refuse };
  struct Step {
    int advanceMs = 0;
    int callbacks = 0;
    std::optional<bool> fail{}, lost{};  // for the next tries / the open sink
    std::optional<Helper> open{}, close{};
    bool release = false;  // the held helpers return now
    bool key = false;      // a live key fires a clip of 6 s before the Service
    // Expected after the Service (-1: not looked at); idle: the open sink's.
    int isOpen = -1, outage = -1, opens = -1, closes = -1, leftBehind = -1, idle = -1;
    const char* told = nullptr;
  };
  struct Row {
    const char* what;
    std::vector<Step> steps;
  };
  const Row rows[] = {
      {"fails at start, then tried every second",
       {{.fail = true, .isOpen = 0, .opens = 1},
        {.isOpen = 0, .outage = 1, .told = "fake: no server"},
        {.advanceMs = 999, .opens = 1},
        {.advanceMs = 1, .fail = false, .isOpen = 0, .opens = 2},
        {.isOpen = 1, .outage = 1}}},
      {"lost while playing: noticed at one look, tried again at once",
       {{},
        {.isOpen = 1},
        {.advanceMs = 10, .callbacks = 1, .isOpen = 1},
        {.advanceMs = 10,
         .fail = true,
         .lost = true,
         .isOpen = 0,
         .outage = 1,
         .opens = 2,
         .closes = 1},
        {.isOpen = 0, .told = "fake: no server"},
        {.advanceMs = 1000, .fail = false, .opens = 3},
        {.isOpen = 1, .outage = 1}}},
      {"callbacks that stand still for 300 ms",
       {{},
        {.isOpen = 1},
        {.advanceMs = 200, .callbacks = 1, .isOpen = 1},
        {.advanceMs = 299, .isOpen = 1},
        {.advanceMs = 1, .isOpen = 0, .outage = 1, .closes = 1}}},
      {"comes back while the window is held up for 5 s",
       {{.fail = true},
        {.isOpen = 0, .outage = 1},
        {.advanceMs = 1000, .fail = false, .opens = 2},
        {.advanceMs = 5000, .isOpen = 1},
        {.advanceMs = 100, .callbacks = 1, .isOpen = 1},
        {.advanceMs = 100, .callbacks = 1, .isOpen = 1, .outage = 1}}},
      {"an open that never returns is left behind; the next try goes on",
       {{.open = Helper::Hold, .isOpen = 0, .opens = 0},
        {.advanceMs = 11999, .isOpen = 0, .outage = 0, .leftBehind = 0},
        {.advanceMs = 1,
         .isOpen = 0,
         .outage = 1,
         .leftBehind = 1,
         .told = "the sound output did not answer within 12 s"},
        {.open = Helper::Run, .opens = 1},
        {.isOpen = 1},
        {.release = true, .isOpen = 1, .opens = 2, .closes = 1, .leftBehind = 0}}},
      {"a close that blocks holds up nothing",
       {{.close = Helper::Hold},
        {.isOpen = 1},
        {.advanceMs = 10, .lost = true, .isOpen = 0, .outage = 1, .opens = 2, .closes = 0},
        {.isOpen = 1},
        {.advanceMs = 10, .callbacks = 1, .isOpen = 1},
        {.release = true, .isOpen = 1, .closes = 1}}},
      // 5 s of frames are 862 callbacks of 256 frames.
      {"goes idle once 5 s have passed with nothing sounding; a key wakes it",
       {{},
        {.isOpen = 1},
        {.advanceMs = 4000, .callbacks = 800, .isOpen = 1, .idle = 0},
        {.advanceMs = 1000, .callbacks = 70, .isOpen = 1, .idle = 1},
        {.advanceMs = 60000, .isOpen = 1, .outage = 0, .idle = 1},
        {.key = true, .isOpen = 1, .idle = 0},
        {.advanceMs = 299, .isOpen = 1, .idle = 0},
        {.advanceMs = 1, .isOpen = 0, .outage = 1, .closes = 1}}},
      {"a clip sounding keeps it awake, and so do its 5 s after",
       {{},
        {.isOpen = 1},
        {.key = true},
        {.advanceMs = 6000, .callbacks = 1100, .isOpen = 1, .idle = 0},
        {.advanceMs = 4000, .callbacks = 700, .idle = 0},
        {.advanceMs = 1000, .callbacks = 100, .isOpen = 1, .idle = 1}}},
      {"lost while idle: noticed, and tried again at once",
       {{},
        {.isOpen = 1},
        {.advanceMs = 5000, .callbacks = 900, .idle = 1},
        {.advanceMs = 10, .lost = true, .isOpen = 0, .outage = 1, .opens = 2, .closes = 1},
        {.isOpen = 1, .outage = 1, .idle = 0}}},
      {"a helper thread that cannot start is an outage",
       {{.open = Helper::Refuse,
         .isOpen = 0,
         .outage = 1,
         .opens = 0,
         .told = "could not be opened"},
        {.advanceMs = 1000, .open = Helper::Run, .opens = 1},
        {.isOpen = 1, .outage = 1}}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    int64_t now = 1'000'000'000;
    bool fail = false;
    Helper open = Helper::Run, close = Helper::Run;
    std::vector<std::function<void()>> held;
    std::vector<std::unique_ptr<FakeSink>> sinks;  // each try's, kept past the engine
    struct TTry : TAudioSink {
      FakeSink* sink;
      explicit TTry(FakeSink* s) : sink(s) {}
      TGrant Open(int rate, int frames, RenderFunction r, void* u) override {
        return sink->Open(rate, frames, r, u);
      }
      void Start() override { sink->Start(); }
      bool Lost() override { return sink->Lost(); }
      void Close() override { sink->Close(); }
      bool SetIdle(bool idle) override { return sink->SetIdle(idle); }
    };
    auto maker = [&]() -> std::unique_ptr<TAudioSink> {
      sinks.push_back(std::make_unique<FakeSink>());
      sinks.back()->fail = fail;
      return std::make_unique<TTry>(sinks.back().get());
    };
    AudioEngine::TLifeDeps deps;
    deps.nowNs = [&] { return now; };
    deps.startThread = [&](const char* role, std::function<void()> run) {
      const std::string what = role;
      const Helper helper = what == "open" ? open : what == "close" ? close : Helper::Refuse;
      if (helper == Helper::Refuse) throw std::system_error(EAGAIN, std::generic_category());
      if (helper == Helper::Hold) {
        held.push_back(std::move(run));
      } else {
        run();
      }
      return std::thread();
    };
    audiotest::ClipMap clips;
    clips.files[":/clips/F01.wav"] = audiotest::ConstantWave(1, kRate, 6 * kRate, 200);
    const int behind = AudioEngine::ThreadsLeftBehind();
    auto engine = std::make_unique<AudioEngine>(maker, clips.Source(), deps);
    std::vector<float> out(2 * 256);
    int stepNo = 0;
    for (const Step& step : row.steps) {
      SCOPED_TRACE(stepNo++);
      if (step.fail) fail = *step.fail;
      if (step.open) open = *step.open;
      if (step.close) close = *step.close;
      if (step.lost && !sinks.empty()) sinks.back()->lost = *step.lost;
      if (step.release) {
        for (auto& run : held) run();
        held.clear();
      }
      now += int64_t(step.advanceMs) * 1'000'000;
      if (step.key) {
        const TLiveStart plan = engine->PlanLiveStart(now);
        EXPECT_TRUE(engine->PlayResource("F01", plan.start));
      }
      for (int i = 0; i < step.callbacks; ++i) {
        for (auto& sink : sinks) {
          if (sink->started) sink->Callback(out, now);
        }
      }
      engine->Service();
      const TOutputState state = engine->OutputState();
      int opens = 0, closes = 0;
      for (auto& sink : sinks) {
        opens += sink->opens;
        closes += sink->closes;
      }
      if (step.isOpen >= 0) {
        EXPECT_EQ(state.open, step.isOpen == 1);
      }
      if (step.outage >= 0) {
        EXPECT_EQ(state.outage, uint64_t(step.outage));
      }
      if (step.opens >= 0) {
        EXPECT_EQ(opens, step.opens);
      }
      if (step.closes >= 0) {
        EXPECT_EQ(closes, step.closes);
      }
      if (step.leftBehind >= 0) {
        EXPECT_EQ(AudioEngine::ThreadsLeftBehind() - behind, step.leftBehind);
      }
      if (step.told != nullptr) {
        EXPECT_NE(state.tried.find(step.told), std::string::npos) << state.tried;
      }
      if (step.idle >= 0) {
        ASSERT_FALSE(sinks.empty());
        EXPECT_EQ(sinks.back()->idle.load(), step.idle == 1);
        EXPECT_EQ(engine->OutputIdle(), step.idle == 1);
      }
    }
    engine.reset();
    for (auto& run : held) run();  // what was still held returns, after the engine's end
    EXPECT_EQ(AudioEngine::ThreadsLeftBehind(), behind);
  }
}

}  // namespace
