// Our own PipeWire output and the choice of output: which output is tried in which
// order, the PipeWire stream without a server (it fails with its reason and does
// not hang), and on a private PipeWire server (tests/e2e/PipeWireServer.sh) the
// stream's frames, its times, a close while it renders and a server that goes away.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QTemporaryDir>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "engine/audio/AudioSink.h"
#include "tests/engine/AudioTestSupport.h"
#include "tests/engine/SoundServerRun.h"

namespace {

using audiotest::ScopedEnv;

void NoRender(void*, float*, int, int64_t) {}

// The one choice of outputs, as a table of the servers present and absent.
TEST(AudioOutputChoice, OrderFollowsTheServersPresentAndWhatWasAsked) {
  const TPipeWireServer pwSink{true, true, true}, pwNoSink{true, true, false},
      pwNone{true, false, false}, pwNoLibrary{};
  const TPulseServer paSink{true, true, true, false}, paNoSink{true, true, false, false},
      paOnPipeWire{true, true, true, true}, paNone{true, false, false, false};
  const TOutputChoice own{TOutputKind::OwnPipeWire, {}}, ownPulse{TOutputKind::OwnPulse, {}};
  auto sdl = [](const char* driver) { return TOutputChoice{TOutputKind::Sdl, driver}; };
  struct Row {
    const char* what;
    std::string asked;
    TServersSeen seen;
    std::vector<TOutputChoice> order;
    std::string none;
  };
  const Row rows[] = {
      {"PipeWire with an output: ours alone", "", {pwSink, paNone}, {own}, ""},
      {"PipeWire without an output: nothing",
       "",
       {pwNoSink, paNone},
       {},
       "pwstream: the sound server has no output"},
      {"pipewire-pulse up, PipeWire's socket not yet: wait for ours",
       "",
       {pwNone, paOnPipeWire},
       {},
       "pwstream: the PipeWire server is still starting"},
      {"PulseAudio with an output: ours first",
       "",
       {pwNone, paSink},
       {ownPulse, sdl("pulseaudio"), sdl("alsa")},
       ""},
      {"PulseAudio without an output: neither ours nor SDL's driver",
       "",
       {pwNone, paNoSink},
       {sdl("alsa")},
       ""},
      {"no server at all", "", {pwNone, paNone}, {sdl("alsa")}, ""},
      {"no libpipewire, PulseAudio",
       "",
       {pwNoLibrary, paSink},
       {ownPulse, sdl("pulseaudio"), sdl("alsa")},
       ""},
      {"ours by name", "pwstream", {pwSink, {}}, {own}, ""},
      {"ours by name, no server",
       "pwstream",
       {pwNone, {}},
       {},
       "pwstream: no PipeWire server answered"},
      {"our PulseAudio stream by name", "pastream", {{}, paSink}, {ownPulse}, ""},
      {"our PulseAudio stream by name, also on pipewire-pulse",
       "pastream",
       {{}, paOnPipeWire},
       {ownPulse},
       ""},
      {"our PulseAudio stream by name, a server that does not answer: it tells why",
       "pastream",
       {{}, paNone},
       {ownPulse},
       ""},
      {"our PulseAudio stream by name, no output",
       "pastream",
       {{}, paNoSink},
       {},
       "pastream: the sound server has no output"},
      {"SDL's PipeWire driver by name", "pipewire", {pwSink, {}}, {sdl("pipewire")}, ""},
      {"SDL's PipeWire driver by name, a server that does not answer",
       "pipewire",
       {pwNone, {}},
       {},
       "pipewire: no PipeWire server answered"},
      {"SDL's PulseAudio driver by name", "pulseaudio", {{}, paSink}, {sdl("pulseaudio")}, ""},
      {"SDL's PulseAudio driver by name, no output",
       "pulseaudio",
       {{}, paNoSink},
       {},
       "pulseaudio: the sound server has no output"},
      {"a stand-in by name", "dummy", {}, {sdl("dummy")}, ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    const TOutputPlan plan = ChooseOutputs(row.asked, row.seen);
    EXPECT_EQ(plan.order, row.order);
    EXPECT_EQ(plan.none, row.none);
  }
}

// An output that opens or fails as told and notes what was asked of it.
class TFakeSink : public TAudioSink {
 public:
  TFakeSink(std::string name, bool opens, std::vector<std::string>& log)
      : name_(std::move(name)), opens_(opens), log_(log) {}
  TGrant Open(int, int frames, RenderFunction, void*) override {
    log_.push_back("open " + name_);
    TGrant grant;
    grant.ok = opens_;
    grant.frames = frames;
    grant.driver = name_;
    if (!opens_) grant.error = name_ + " failed";
    return grant;
  }
  void Start() override { log_.push_back("start " + name_); }
  bool Lost() override {
    log_.push_back("lost? " + name_);
    return false;
  }
  void Close() override { log_.push_back("close " + name_); }

 private:
  std::string name_;
  bool opens_;
  std::vector<std::string>& log_;
};

// A try asks each server once, opens what the choice says in turn, and hands
// Start, Lost and Close to the one that opened; SDL_AUDIODRIVER is read once, when
// the chooser is made.
TEST(AudioOutputChoice, ATryAsksEachServerOnceAndOpensTheChosenOutputsInTurn) {
  struct Row {
    const char* what;
    const char* env;  // SDL_AUDIODRIVER (null: unset)
    TPipeWireServer pw;
    TPulseServer pa;
    std::vector<std::string> opens;  // the outputs that open
    std::vector<std::string> log;
    int pwAsks, paAsks;
    std::string driver, error;
  };
  const TPipeWireServer pwSink{true, true, true}, pwNone{true, false, false};
  const TPulseServer paSink{true, true, true, false}, paNone{true, false, false, false};
  const Row rows[] = {
      {"ours on PipeWire", nullptr, pwSink, paNone, {"pw"}, {"open pw"}, 1, 0, "pw", ""},
      {"ours on PulseAudio", nullptr, pwNone, paSink, {"pa"}, {"open pa"}, 1, 1, "pa", ""},
      {"on PulseAudio ours and SDL's fail, ALSA opens",
       nullptr,
       pwNone,
       paSink,
       {"sdl:alsa"},
       {"open pa", "open sdl:pulseaudio", "open sdl:alsa"},
       1,
       1,
       "sdl:alsa",
       ""},
      {"nothing opens: each told",
       nullptr,
       pwNone,
       paSink,
       {},
       {"open pa", "open sdl:pulseaudio", "open sdl:alsa"},
       1,
       1,
       "",
       "pastream: pa failed; sdl:pulseaudio failed; sdl:alsa failed"},
      {"ours by name fails, named",
       "pwstream",
       pwSink,
       paSink,
       {},
       {"open pw"},
       1,
       0,
       "",
       "pwstream: pw failed"},
      {"our PulseAudio stream by name: no PipeWire probe",
       "pastream",
       pwSink,
       paSink,
       {"pa"},
       {"open pa"},
       0,
       1,
       "pa",
       ""},
      {"a driver by name: no probe",
       "dummy",
       pwSink,
       paSink,
       {"sdl:dummy"},
       {"open sdl:dummy"},
       0,
       0,
       "sdl:dummy",
       ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    std::vector<std::string> log;
    int pwAsks = 0, paAsks = 0;
    TOutputWorld world;
    world.askPipeWire = [&] {
      ++pwAsks;
      return row.pw;
    };
    world.askPulse = [&] {
      ++paAsks;
      return row.pa;
    };
    auto fake = [&](const std::string& name) {
      const bool opens = std::find(row.opens.begin(), row.opens.end(), name) != row.opens.end();
      return std::make_unique<TFakeSink>(name, opens, log);
    };
    world.makeOwnPipeWire = [&] { return fake("pw"); };
    world.makeOwnPulse = [&] { return fake("pa"); };
    world.makeSdl = [&](const std::string& driver) { return fake("sdl:" + driver); };
    std::function<std::unique_ptr<TAudioSink>()> chooser;
    {
      ScopedEnv env("SDL_AUDIODRIVER", row.env ? row.env : "");
      if (row.env == nullptr) unsetenv("SDL_AUDIODRIVER");
      chooser = MakeOutputChooser(world);
    }
    // Read when the chooser was made, not at the open.
    ScopedEnv later("SDL_AUDIODRIVER", "no-such-driver");
    std::unique_ptr<TAudioSink> sink = chooser();
    const TAudioSink::TGrant grant = sink->Open(44100, 256, &NoRender, nullptr);
    EXPECT_EQ(log, row.log);
    EXPECT_EQ(pwAsks, row.pwAsks);
    EXPECT_EQ(paAsks, row.paAsks);
    EXPECT_EQ(grant.ok, !row.driver.empty());
    if (grant.ok) {
      EXPECT_EQ(grant.driver, row.driver);
      log.clear();
      sink->Start();
      sink->Lost();
      sink->Close();
      sink->Close();
      EXPECT_EQ(log, (std::vector<std::string>{"start " + row.driver, "lost? " + row.driver,
                                               "close " + row.driver}));
    } else {
      EXPECT_EQ(grant.error, row.error);
      EXPECT_FALSE(sink->Lost());
    }
  }
}

// No server, the socket a killed server left behind, and a server that takes the
// connection and says nothing (one that hangs): the open fails, says so, and
// returns (the test's timeout catches one that hangs).
TEST(AudioPipeWireSink, WithoutAnAnsweringServerOpenFailsWithItsReason) {
  enum class Kind { NoSocket, DeadSocket, SilentServer };
  for (const Kind kind : {Kind::NoSocket, Kind::DeadSocket, Kind::SilentServer}) {
    SCOPED_TRACE(int(kind));
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    ScopedEnv runtime("PIPEWIRE_RUNTIME_DIR", dir.path().toStdString().c_str());
    ScopedEnv remote("PIPEWIRE_REMOTE", "pipewire-0");
    int fd = -2;
    if (kind != Kind::NoSocket) {
      fd = audiotest::BindSocket(dir.filePath("pipewire-0").toStdString(),
                                 kind == Kind::SilentServer);
      ASSERT_NE(fd, -1) << std::strerror(errno);
    }
    ScopedEnv driver("SDL_AUDIODRIVER", kOwnPipeWireDriver);
    const std::unique_ptr<TAudioSink> sink = MakeOutputChooser()();
    const TAudioSink::TGrant grant = sink->Open(44100, 256, &NoRender, nullptr);
    if (fd >= 0) close(fd);
    EXPECT_FALSE(grant.ok);
    EXPECT_EQ(grant.error, "pwstream: no PipeWire server answered");
    EXPECT_FALSE(sink->Lost());
    sink->Close();
  }
}

using audiotest::TRenderLog;
using audiotest::TSoundServerRun;

// On a real server: the stream renders only once started, every cycle's frames
// within what was asked for, each with a time on a steady line: the graph's clock,
// not the thread's wake-ups. A close in the middle of a render returns only once
// it is over, and none follows; the sink opens again after it. A killed server
// is reported lost.
TEST(AudioPipeWireSink, OnARealServerRendersTheCyclesOnTheGraphsClockClosesAndIsLost) {
  TSoundServerRun server(TSoundServerRun::TKind::PipeWire);
  PARPBOX_REQUIRE_SERVER(server);
  const std::unique_ptr<TAudioSink> sink = MakePipeWireSink();
  TRenderLog log;
  ASSERT_TRUE(log.Open(*sink, kOwnPipeWireDriver));
  sink->Start();
  ASSERT_TRUE(log.AwaitCalls(200));
  EXPECT_FALSE(sink->Lost());
  {
    std::lock_guard<std::mutex> lock(log.mutex);
    // Each cycle's frames, never more than asked (the graph runs at 48 kHz here, about
    // 235 frames of 44100 Hz a cycle), each given the graph's time of its cycle: the
    // driver's, which steps by whole quanta, where times of the thread's wake-ups
    // would wander by tens to hundreds of microseconds. A missed cycle is a step of two.
    std::vector<int64_t> steps;
    for (size_t i = 1; i < log.calls.size(); ++i) {
      EXPECT_GT(log.calls[i].first, 0);
      EXPECT_LE(log.calls[i].first, 256);
      steps.push_back(log.calls[i].second - log.calls[i - 1].second);
    }
    std::vector<int64_t> sorted = steps;
    std::nth_element(sorted.begin(), sorted.begin() + sorted.size() / 2, sorted.end());
    const double quantum = double(sorted[sorted.size() / 2]);
    EXPECT_NEAR(quantum, 256 * 1e9 / 48000, 1e6);
    int offGrid = 0;
    for (size_t i = 4; i < steps.size(); ++i) {
      const double cycles = double(steps[i]) / quantum;
      if (cycles < 0.5 || std::fabs(cycles - std::round(cycles)) * quantum > 20'000) ++offGrid;
    }
    // The server's own driver can come late on a busy machine, now and then; times
    // of the thread's wake-ups would be off the grid at almost every step.
    EXPECT_LE(offGrid, int(steps.size() / 20))
        << "of " << steps.size() << " steps of " << quantum << " ns";
  }
  const int closedAt = log.CloseInARender(*sink);
  // Opens again, and a killed server is told.
  ASSERT_TRUE(log.Open(*sink, kOwnPipeWireDriver));
  sink->Start();
  ASSERT_TRUE(log.AwaitCalls(closedAt + 10));
  server.Kill();
  EXPECT_TRUE(audiotest::Await([&] { return sink->Lost(); }));
  sink->Close();
  // With the server gone, a new open says so.
  const TAudioSink::TGrant grant = sink->Open(44100, 256, &TRenderLog::Render, &log);
  EXPECT_FALSE(grant.ok);
  EXPECT_EQ(grant.error.rfind("no PipeWire server answered", 0), 0u) << grant.error;
}

}  // namespace
