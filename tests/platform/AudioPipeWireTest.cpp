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

#include "platform/audio/AudioSink.h"
#include "tests/platform/AudioTestSupport.h"

namespace {

using audiotest::ScopedEnv;

void NoRender(void*, float*, int, int64_t) {}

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

TEST(AudioOutputChoice, OwnPipeWireStreamFirstOnPipeWireThenSdlAsAskedOrAsBefore) {
  struct Row {
    const char* what;
    const char* env;  // SDL_AUDIODRIVER (null: unset)
    TPipeWireServer server;
    bool ownOpens, sdlOpens;
    std::vector<std::string> log;  // what the outputs were asked, in order
    std::string driver;            // the one that opened ("": none)
    std::string error;             // found in the failure's text
  };
  const TPipeWireServer withSink{true, true, true}, noSink{true, true, false},
      none{true, false, false};
  const Row rows[] = {
      {"PipeWire with an output: ours", nullptr, withSink, true, true, {"open own"}, "own", ""},
      {"ours fails: SDL next, both told",
       nullptr,
       withSink,
       false,
       false,
       {"open own", "open sdl"},
       "",
       "pwstream: own failed; sdl failed"},
      {"ours fails, SDL opens",
       nullptr,
       withSink,
       false,
       true,
       {"open own", "open sdl"},
       "sdl",
       ""},
      {"PipeWire without an output: nothing more",
       nullptr,
       noSink,
       true,
       true,
       {},
       "",
       "pwstream: the sound server has no output"},
      {"no PipeWire server: SDL as before", nullptr, none, true, true, {"open sdl"}, "sdl", ""},
      {"asked for ours by name",
       "pwstream",
       none,
       false,
       true,
       {"open own"},
       "",
       "pwstream: own failed"},
      {"SDL's PipeWire driver by name", "pipewire", withSink, true, true, {"open sdl"}, "sdl", ""},
      {"SDL's PulseAudio driver by name",
       "pulseaudio",
       withSink,
       true,
       true,
       {"open sdl"},
       "sdl",
       ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    std::vector<std::string> log;
    bool asked = false;
    std::unique_ptr<TAudioSink> sink =
        MakeOutputSink(std::make_unique<TFakeSink>("own", row.ownOpens, log),
                       std::make_unique<TFakeSink>("sdl", row.sdlOpens, log), [&] {
                         asked = true;
                         return row.server;
                       });
    std::optional<ScopedEnv> env;
    if (row.env != nullptr) env.emplace("SDL_AUDIODRIVER", row.env);
    std::unique_ptr<ScopedEnv> unset;
    if (row.env == nullptr) {
      unset = std::make_unique<ScopedEnv>("SDL_AUDIODRIVER", "");
      unsetenv("SDL_AUDIODRIVER");
    }
    const TAudioSink::TGrant grant = sink->Open(44100, 256, &NoRender, nullptr);
    EXPECT_EQ(log, row.log);
    EXPECT_EQ(asked, row.env == nullptr);  // a driver asked for by name needs no probe
    EXPECT_EQ(grant.ok, !row.driver.empty());
    if (grant.ok) {
      EXPECT_EQ(grant.driver, row.driver);
      // Start, Lost and Close go to the output that opened, Close once.
      log.clear();
      sink->Start();
      sink->Lost();
      sink->Close();
      sink->Close();
      EXPECT_EQ(log, (std::vector<std::string>{"start " + row.driver, "lost? " + row.driver,
                                               "close " + row.driver}));
    } else {
      EXPECT_NE(grant.error.find(row.error), std::string::npos) << grant.error;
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
    const std::unique_ptr<TAudioSink> sink = MakePipeWireSink();
    const TAudioSink::TGrant grant = sink->Open(44100, 256, &NoRender, nullptr);
    if (fd >= 0) close(fd);
    EXPECT_FALSE(grant.ok);
    EXPECT_EQ(grant.error, "no PipeWire server answered");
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
    EXPECT_EQ(offGrid, 0) << "of " << steps.size() << " steps of " << quantum << " ns";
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
  EXPECT_EQ(grant.error, "no PipeWire server answered");
}

}  // namespace
