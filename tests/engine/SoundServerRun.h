#pragma once

// A private sound server for one test (the scripts in tests/e2e start them), its
// environment in force while it lives, and what a sink's render thread did.
#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "engine/audio/AudioSink.h"
#include "tests/engine/AudioTestSupport.h"

namespace audiotest {

// PulseAudio with one null sink "box" (tests/e2e/SoundServer.sh), or PipeWire with its
// session manager and a null sink "box" (tests/e2e/PipeWireServer.sh).
class TSoundServerRun {
 public:
  enum class TKind { PulseAudio, PipeWire };
  explicit TSoundServerRun(TKind kind) {
    const char* needs = kind == TKind::PulseAudio ? "command -v pulseaudio && command -v pactl"
                                                  : "command -v pipewire && command -v wireplumber";
    if (system((std::string("(") + needs + ") >/dev/null 2>&1").c_str()) != 0) {
      skip_ = kind == TKind::PulseAudio ? "PulseAudio is not installed"
                                        : "PipeWire or WirePlumber is not installed";
      return;
    }
    dir_ = std::make_unique<QTemporaryDir>();
    script_ = std::string(PARPBOX_SOURCE_DIR) + "/tests/e2e/" +
              (kind == TKind::PulseAudio ? "SoundServer.sh" : "PipeWireServer.sh");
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
    Set("XDG_RUNTIME_DIR", rt);
    if (kind == TKind::PulseAudio) {
      Set("PULSE_SERVER", "unix:" + rt + "/pulse.sock");
    } else {
      Set("PIPEWIRE_RUNTIME_DIR", rt);
      Set("PIPEWIRE_REMOTE", "pipewire-0");
    }
  }
  ~TSoundServerRun() {
    if (dir_) Run("stop");
  }
  // Kills the server at once (SIGKILL).
  void Kill() { Run("kill"); }
  // Stops the server (SIGSTOP) and lets it go on (SIGCONT); PulseAudio only.
  void Pause() { Run("pause"); }
  void Resume() { Run("resume"); }
  const std::string& Skip() const { return skip_; }
  const std::string& Failed() const { return failed_; }

 private:
  void Set(const char* name, const std::string& value) {
    env_.emplace_back(std::make_unique<ScopedEnv>(name, value.c_str()));
  }
  void Run(const char* command) {
    const std::string line = "bash '" + script_ + "' " + command + " '" +
                             dir_->path().toStdString() + "' >/dev/null 2>&1";
    if (system(line.c_str()) != 0) ADD_FAILURE() << line;
  }
  std::string skip_, failed_, script_;
  std::unique_ptr<QTemporaryDir> dir_;
  std::vector<std::unique_ptr<ScopedEnv>> env_;
};

// In a test: skips it where the server is not installed, fails it where it did not start.
#define PARPBOX_REQUIRE_SERVER(server)                           \
  if (!(server).Skip().empty()) GTEST_SKIP() << (server).Skip(); \
  ASSERT_TRUE((server).Failed().empty()) << (server).Failed()

// What a sink's thread rendered: each call's frames and time, and whether a call is
// running. Each render fills its buffer with kLevel.
struct TRenderLog {
  static constexpr float kLevel = 0.01f;
  std::mutex mutex;
  std::vector<std::pair<int, int64_t>> calls;
  std::atomic<bool> inside{false};
  std::atomic<int> count{0};
  std::atomic<int> slowUs{0};
  static void Render(void* self, float* out, int frames, int64_t startNs) {
    auto* log = static_cast<TRenderLog*>(self);
    log->inside.store(true);
    for (int i = 0; i < 2 * frames; ++i) out[i] = kLevel;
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
    return Await([&] { return count.load() >= n; }, std::chrono::milliseconds(2));
  }

  // Opens sink at 44100 Hz with 256-frame buffers, rendering into this log: a real
  // output of driver, granted the buffers asked for, that renders nothing before Start.
  ::testing::AssertionResult Open(TAudioSink& sink, const char* driver) {
    const int before = count.load();
    const TAudioSink::TGrant grant = sink.Open(44100, 256, &TRenderLog::Render, this);
    if (!grant.ok) return ::testing::AssertionFailure() << "no open: " << grant.error;
    if (grant.driver != driver || grant.frames != 256 || !grant.realDevice) {
      return ::testing::AssertionFailure() << "granted " << grant.driver << ", " << grant.frames
                                           << " frames, real device " << grant.realDevice;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (count.load() != before) return ::testing::AssertionFailure() << "rendered before Start";
    return ::testing::AssertionSuccess();
  }

  // Closes a sink that renders while a render runs (each render takes 2 ms now):
  // Close returns only once it is over, and none follows. The count at the close.
  int CloseInARender(TAudioSink& sink) {
    slowUs.store(2000);
    EXPECT_TRUE(AwaitCalls(count.load() + 2));
    while (!inside.load()) std::this_thread::yield();
    sink.Close();
    EXPECT_FALSE(inside.load());
    const int closedAt = count.load();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(count.load(), closedAt);
    slowUs.store(0);
    return closedAt;
  }
};

}  // namespace audiotest
