// Live keys and an output that comes and goes: the frame map under wandering
// callback times, a key's clip a constant latency after its moment at every phase
// of a buffer, a late key, the record's position, and the engine over a sink that
// fails, is lost and comes back.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <fstream>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "platform/audio/AudioEngine.h"
#include "platform/audio/FrameClock.h"
#include "platform/audio/Mixer.h"
#include "tests/platform/AudioTestSupport.h"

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
                     "/tests/platform/fixtures/PulseCallbacksWithAStep.txt");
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
  std::atomic<int> opens{0};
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
  void Close() override { started = false; }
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
  EXPECT_FALSE(rig.sink->started);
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
  EXPECT_FALSE(rig.sink->started);
  // The own clock renders again meanwhile, and the next try opens the output again.
  const int64_t frames = rig.engine->FramesRendered();
  ASSERT_TRUE(rig.Await([&] { return rig.engine->FramesRendered() > frames + 4410; }));
  ASSERT_TRUE(rig.Await([&] { return rig.engine->DeviceOk(); }));
}

}  // namespace
