// Our own PulseAudio output: without a server (it fails with its reason and does
// not hang), and on a private PulseAudio server (tests/e2e/SoundServer.sh) the
// frames at the null sink, the stream's name and role, corked while idle, a close
// while it renders, a server that goes away and one that stops answering.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QTemporaryDir>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "engine/audio/AudioSink.h"
#include "tests/engine/AudioTestSupport.h"
#include "tests/engine/SoundServerRun.h"

namespace {

using audiotest::ScopedEnv;
using audiotest::TRenderLog;
using audiotest::TSoundServerRun;

void NoRender(void*, float*, int, int64_t) {}

// What a command printed (its stdout), or "" when it failed.
std::string Output(const std::string& command) {
  std::string text;
  FILE* out = popen(command.c_str(), "r");
  if (out == nullptr) return text;
  char chunk[4096];
  while (fgets(chunk, sizeof chunk, out) != nullptr) text += chunk;
  if (pclose(out) != 0) return {};
  return text;
}

// A property of the one stream on the server, as pactl lists it.
std::string StreamProperty(const char* name) {
  const std::string line = Output(std::string("pactl list sink-inputs | sed -n 's/^[[:space:]]*") +
                                  name + " = \"\\(.*\\)\"$/\\1/p' | head -1");
  return line.empty() ? line : line.substr(0, line.size() - 1);
}
bool StreamCorked(bool corked) {
  return Output("pactl list sink-inputs").find(corked ? "Corked: yes" : "Corked: no") !=
         std::string::npos;
}

// Whether the null sink's monitor plays what the renders sent (their level, exactly:
// the server mixes one stream at full volume into a float sink).
bool MonitorHearsTheRenders() {
  FILE* in = popen(
      "parec -d box.monitor --raw --format=float32le --rate=44100 --channels=2 "
      "2>/dev/null",
      "r");
  if (in == nullptr) return false;
  float samples[1024];
  bool heard = false;
  // At most a few seconds of the monitor (the bound only catches what never comes).
  for (int read = 0; !heard && read < 200; ++read) {
    const size_t n = fread(samples, sizeof(float), 1024, in);
    if (n == 0) break;
    for (size_t i = 0; i < n && !heard; ++i) heard = samples[i] == TRenderLog::kLevel;
  }
  pclose(in);
  return heard;
}

// No server, the socket a killed server left behind, and a server that takes the
// connection and says nothing (one that hangs): the open fails, says so, and
// returns (the test's timeout catches one that hangs).
TEST(AudioPulseSink, WithoutAnAnsweringServerOpenFailsWithItsReason) {
  enum class Kind { NoSocket, DeadSocket, SilentServer };
  const struct {
    Kind kind;
    const char* error;
  } rows[] = {
      {Kind::NoSocket, "pastream: no PulseAudio server answered (Connection refused)"},
      {Kind::DeadSocket, "pastream: no PulseAudio server answered (Connection refused)"},
      {Kind::SilentServer, "pastream: no PulseAudio server answered in time"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(int(row.kind));
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::string socket = dir.filePath("pulse.sock").toStdString();
    ScopedEnv runtime("XDG_RUNTIME_DIR", dir.path().toStdString().c_str());
    ScopedEnv server("PULSE_SERVER", ("unix:" + socket).c_str());
    int fd = -2;
    if (row.kind != Kind::NoSocket) {
      fd = audiotest::BindSocket(socket, row.kind == Kind::SilentServer);
      ASSERT_NE(fd, -1) << std::strerror(errno);
    }
    ScopedEnv driver("SDL_AUDIODRIVER", kOwnPulseDriver);
    const std::unique_ptr<TAudioSink> sink = MakeOutputChooser()();
    const TAudioSink::TGrant grant = sink->Open(44100, 256, &NoRender, nullptr);
    if (fd >= 0) close(fd);
    EXPECT_FALSE(grant.ok);
    EXPECT_EQ(grant.error, row.error);
    EXPECT_FALSE(sink->Lost());
    sink->Close();
  }
}

// On a real server: the stream renders only once started, never more than a buffer
// a call, and the null sink plays what it rendered; the volume mixer shows it named
// for the program with PulseAudio's music role. Idle, it is corked and render stops;
// woken, render comes back. A close in the middle of a render returns only once it
// is over, and none follows; the sink opens again after it. A killed server is
// reported lost, and a new open says that none answers.
TEST(AudioPulseSink, OnARealServerRendersIsNamedCorksClosesAndIsLost) {
  TSoundServerRun server(TSoundServerRun::TKind::PulseAudio);
  PARPBOX_REQUIRE_SERVER(server);
  const std::unique_ptr<TAudioSink> sink = MakePulseSink();
  TRenderLog log;
  ASSERT_TRUE(log.Open(*sink, kOwnPulseDriver));
  sink->Start();
  ASSERT_TRUE(log.AwaitCalls(100));
  EXPECT_FALSE(sink->Lost());
  {
    std::lock_guard<std::mutex> lock(log.mutex);
    for (size_t i = 0; i < log.calls.size(); ++i) {
      EXPECT_GT(log.calls[i].first, 0);
      EXPECT_LE(log.calls[i].first, 256);
      if (i > 0) {
        EXPECT_GE(log.calls[i].second, log.calls[i - 1].second);
      }
    }
  }
  EXPECT_TRUE(MonitorHearsTheRenders());
  EXPECT_EQ(StreamProperty("application.name"), kStreamAppName);
  EXPECT_EQ(StreamProperty("media.name"), kStreamName);
  EXPECT_EQ(StreamProperty("media.role"), "music");

  // Idle: once the server has corked the stream, it asks for nothing more (a
  // request already on its way may still be rendered, a buffer or two).
  EXPECT_TRUE(sink->SetIdle(true));
  ASSERT_TRUE(audiotest::Await([] { return StreamCorked(true); }));
  const int corkedAt = log.count.load();
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // about 50 buffers
  EXPECT_LE(log.count.load(), corkedAt + 2);
  EXPECT_FALSE(sink->Lost());
  EXPECT_TRUE(sink->SetIdle(false));
  ASSERT_TRUE(log.AwaitCalls(log.count.load() + 20));
  EXPECT_TRUE(StreamCorked(false));

  const int closedAt = log.CloseInARender(*sink);
  EXPECT_FALSE(sink->SetIdle(true));  // nothing open

  // Opens again, and a killed server is told.
  ASSERT_TRUE(log.Open(*sink, kOwnPulseDriver));
  sink->Start();
  ASSERT_TRUE(log.AwaitCalls(closedAt + 10));
  server.Kill();
  EXPECT_TRUE(audiotest::Await([&] { return sink->Lost(); }));
  sink->Close();
  const TAudioSink::TGrant grant = sink->Open(44100, 256, &TRenderLog::Render, &log);
  EXPECT_FALSE(grant.ok);
  EXPECT_EQ(grant.error.rfind("no PulseAudio server answered", 0), 0u) << grant.error;
}

// A server that stops answering (SIGSTOP) while the stream plays: cork and uncork
// are sent without waiting for it, and Close returns (the test's timeout catches a
// close that hangs).
TEST(AudioPulseSink, CloseReturnsWhileTheServerIsStopped) {
  TSoundServerRun server(TSoundServerRun::TKind::PulseAudio);
  PARPBOX_REQUIRE_SERVER(server);
  const std::unique_ptr<TAudioSink> sink = MakePulseSink();
  TRenderLog log;
  ASSERT_TRUE(log.Open(*sink, kOwnPulseDriver));
  sink->Start();
  ASSERT_TRUE(log.AwaitCalls(20));
  server.Pause();
  EXPECT_TRUE(sink->SetIdle(true));
  EXPECT_TRUE(sink->SetIdle(false));
  EXPECT_FALSE(sink->Lost());
  sink->Close();
  const int closedAt = log.count.load();
  server.Resume();
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(log.count.load(), closedAt);
}

}  // namespace
