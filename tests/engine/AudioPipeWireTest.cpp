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

namespace {

using audiotest::ScopedEnv;

void NoRender(void*, float*, int, int64_t) {}

// The one choice of outputs, as a table of the servers present and absent.
TEST(AudioOutputChoice, OrderFollowsTheServersPresentAndWhatWasAsked) {
  const TPipeWireServer pwSink{true, true, true}, pwNoSink{true, true, false},
      pwNone{true, false, false}, pwNoLibrary{};
  const TPulseServer paSink{true, true, true, false}, paNoSink{true, true, false, false},
      paOnPipeWire{true, true, true, true}, paNone{true, false, false, false};
  const TOutputChoice own{true, {}};
  auto sdl = [](const char* driver) { return TOutputChoice{false, driver}; };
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
      {"PulseAudio with an output", "", {pwNone, paSink}, {sdl("pulseaudio"), sdl("alsa")}, ""},
      {"PulseAudio without an output: not SDL's driver", "", {pwNone, paNoSink}, {sdl("alsa")}, ""},
      {"no server at all", "", {pwNone, paNone}, {sdl("alsa")}, ""},
      {"no libpipewire, PulseAudio",
       "",
       {pwNoLibrary, paSink},
       {sdl("pulseaudio"), sdl("alsa")},
       ""},
      {"ours by name", "pwstream", {pwSink, {}}, {own}, ""},
      {"ours by name, no server",
       "pwstream",
       {pwNone, {}},
       {},
       "pwstream: no PipeWire server answered"},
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
    std::vector<std::string> sdlOpens;  // SDL drivers that open
    std::vector<std::string> log;
    int pwAsks, paAsks;
    std::string driver, error;
  };
  const TPipeWireServer pwSink{true, true, true}, pwNone{true, false, false};
  const TPulseServer paSink{true, true, true, false}, paNone{true, false, false, false};
  const Row rows[] = {
      {"ours on PipeWire", nullptr, pwSink, paNone, {}, {"open own"}, 1, 0, "own", ""},
      {"PulseAudio fails, ALSA opens",
       nullptr,
       pwNone,
       paSink,
       {"alsa"},
       {"open sdl:pulseaudio", "open sdl:alsa"},
       1,
       1,
       "sdl:alsa",
       ""},
      {"nothing opens: each told",
       nullptr,
       pwNone,
       paSink,
       {},
       {"open sdl:pulseaudio", "open sdl:alsa"},
       1,
       1,
       "",
       "sdl:pulseaudio failed; sdl:alsa failed"},
      {"ours by name fails, named",
       "pwstream",
       pwSink,
       paSink,
       {},
       {"open own"},
       1,
       0,
       "",
       "pwstream: own failed"},
      {"a driver by name: no probe",
       "dummy",
       pwSink,
       paSink,
       {"dummy"},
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
    world.makeOwn = [&] { return std::make_unique<TFakeSink>("own", true, log); };
    if (row.env != nullptr && std::string(row.env) == "pwstream") {
      world.makeOwn = [&] { return std::make_unique<TFakeSink>("own", false, log); };
    }
    world.makeSdl = [&](const std::string& driver) {
      const bool opens =
          std::find(row.sdlOpens.begin(), row.sdlOpens.end(), driver) != row.sdlOpens.end();
      return std::make_unique<TFakeSink>("sdl:" + driver, opens, log);
    };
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

// A private PipeWire server with its session manager and a null sink, for one test.
class TPipeWireServerRun {
 public:
  TPipeWireServerRun() {
    if (system("command -v pipewire >/dev/null 2>&1 && command -v wireplumber >/dev/null 2>&1") !=
        0) {
      skip_ = "PipeWire or WirePlumber is not installed";
      return;
    }
    dir_ = std::make_unique<QTemporaryDir>();
    script_ = std::string(PARPBOX_SOURCE_DIR) + "/tests/e2e/PipeWireServer.sh";
    const std::string start =
        "bash '" + script_ + "' start '" + dir_->path().toStdString() + "' 2>&1";
    FILE* out = popen(start.c_str(), "r");
    char line[4096];
    std::string exports;
    while (out != nullptr && fgets(line, sizeof line, out) != nullptr) exports += line;
    if (out == nullptr || pclose(out) != 0) {
      failed_ = "the server could not be started: " + exports;
      return;
    }
    const std::string rt = dir_->path().toStdString() + "/rt";
    env_.emplace_back(std::make_unique<ScopedEnv>("XDG_RUNTIME_DIR", rt.c_str()));
    env_.emplace_back(std::make_unique<ScopedEnv>("PIPEWIRE_RUNTIME_DIR", rt.c_str()));
    env_.emplace_back(std::make_unique<ScopedEnv>("PIPEWIRE_REMOTE", "pipewire-0"));
  }
  ~TPipeWireServerRun() {
    if (dir_) Run("stop");
  }
  void Kill() { Run("kill"); }
  const std::string& Skip() const { return skip_; }
  const std::string& Failed() const { return failed_; }

 private:
  void Run(const char* command) {
    const std::string line = "bash '" + script_ + "' " + command + " '" +
                             dir_->path().toStdString() + "' >/dev/null 2>&1";
    if (system(line.c_str()) != 0) ADD_FAILURE() << line;
  }
  std::string skip_, failed_, script_;
  std::unique_ptr<QTemporaryDir> dir_;
  std::vector<std::unique_ptr<ScopedEnv>> env_;
};

// What the stream's thread rendered: each call's frames and time, and whether a
// call is running.
struct TRenderLog {
  std::mutex mutex;
  std::vector<std::pair<int, int64_t>> calls;
  std::atomic<bool> inside{false};
  std::atomic<int> count{0};
  std::atomic<int> slowUs{0};
  static void Render(void* self, float* out, int frames, int64_t startNs) {
    auto* log = static_cast<TRenderLog*>(self);
    log->inside.store(true);
    for (int i = 0; i < 2 * frames; ++i) out[i] = 0.01f;
    {
      std::lock_guard<std::mutex> lock(log->mutex);
      log->calls.emplace_back(frames, startNs);
    }
    if (const int us = log->slowUs.load())
      std::this_thread::sleep_for(std::chrono::microseconds(us));
    log->count.fetch_add(1);
    log->inside.store(false);
  }
  bool AwaitCalls(int n) {
    return audiotest::Await([&] { return count.load() >= n; }, std::chrono::milliseconds(2));
  }
};

// On a real server: the stream renders only once started, every cycle's frames
// within what was asked for, each with a time on a steady line: the graph's clock,
// not the thread's wake-ups. A close in the middle of a render returns only once
// it is over, and none follows; the sink opens again after it. A killed server
// is reported lost.
TEST(AudioPipeWireSink, OnARealServerRendersTheCyclesOnTheGraphsClockClosesAndIsLost) {
  TPipeWireServerRun server;
  if (!server.Skip().empty()) GTEST_SKIP() << server.Skip();
  ASSERT_TRUE(server.Failed().empty()) << server.Failed();
  const std::unique_ptr<TAudioSink> sink = MakePipeWireSink();
  TRenderLog log;
  TAudioSink::TGrant grant = sink->Open(44100, 256, &TRenderLog::Render, &log);
  ASSERT_TRUE(grant.ok) << grant.error;
  EXPECT_EQ(grant.driver, kOwnPipeWireDriver);
  EXPECT_EQ(grant.frames, 256);
  EXPECT_TRUE(grant.realDevice);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(log.count.load(), 0);  // not before Start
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
  // A close while a render runs (each render takes 2 ms now).
  log.slowUs.store(2000);
  const int before = log.count.load();
  ASSERT_TRUE(log.AwaitCalls(before + 2));
  while (!log.inside.load()) std::this_thread::yield();
  sink->Close();
  EXPECT_FALSE(log.inside.load());
  const int closedAt = log.count.load();
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(log.count.load(), closedAt);
  log.slowUs.store(0);
  // Opens again, and a killed server is told.
  grant = sink->Open(44100, 256, &TRenderLog::Render, &log);
  ASSERT_TRUE(grant.ok) << grant.error;
  sink->Start();
  ASSERT_TRUE(log.AwaitCalls(closedAt + 10));
  server.Kill();
  EXPECT_TRUE(audiotest::Await([&] { return sink->Lost(); }));
  sink->Close();
  // With the server gone, a new open says so.
  grant = sink->Open(44100, 256, &TRenderLog::Render, &log);
  EXPECT_FALSE(grant.ok);
  EXPECT_EQ(grant.error.rfind("no PipeWire server answered", 0), 0u) << grant.error;
}

}  // namespace
