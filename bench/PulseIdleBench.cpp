// What a standing program costs on a PulseAudio server with its own PulseAudio output
// running on silence, and corked while idle; and how soon render comes back after an
// uncork. Each figure printed as "name: value unit (bound)".
//
// The bench starts a private PulseAudio server with one null sink
// (tests/e2e/SoundServer.sh), opens the sink on it (44100 Hz, 256-frame buffers) with
// a render that writes silence, and measures SECONDS (15) of it running, then SECONDS
// corked: the process's CPU time (getrusage, every thread), its context switches, and
// the server's CPU time (/proc/PID/stat), each per second of wall time. Then 20 times:
// corked for 200 ms, uncorked, and the time from SetIdle(false) to the first render.
// Last, how long Close takes while the server is stopped (SIGSTOP).
//
//   PulseIdleBench [SECONDS]
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "engine/audio/AudioSink.h"
#include "engine/audio/MonotonicClock.h"

namespace {

void Figure(const std::string& name, double value, const char* unit, double bound) {
  std::printf("%s: %.4g %s (%g)\n", name.c_str(), value, unit, bound);
}

std::atomic<int64_t> renders{0};
void RenderSilence(void*, float* out, int frames, int64_t) {
  std::memset(out, 0, sizeof(float) * 2 * size_t(frames));
  renders.fetch_add(1, std::memory_order_release);
}

// What the process has used so far: CPU seconds of every thread, context switches.
struct TUsage {
  double cpuS = 0;
  long switches = 0;
};
TUsage OwnUsage() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return {double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
              double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6,
          u.ru_nvcsw + u.ru_nivcsw};
}
// A process's CPU seconds (user and system), from /proc/PID/stat; -1 when unknown.
double ProcessCpuS(const std::string& pid) {
  std::ifstream in("/proc/" + pid + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const size_t close = text.rfind(')');
  if (close == std::string::npos) return -1;
  std::istringstream fields(text.substr(close + 2));
  std::string field;
  long ticks = 0;
  for (int i = 3; i <= 15 && fields >> field; ++i) {
    if (i == 14 || i == 15) ticks += std::stol(field);  // utime, stime
  }
  return double(ticks) / double(sysconf(_SC_CLK_TCK));
}

// One stretch of seconds: the process's and the server's share of a core.
void Measure(const char* what, int seconds, const std::string& serverPid) {
  const auto from = std::chrono::steady_clock::now();
  const TUsage own0 = OwnUsage();
  const double server0 = ProcessCpuS(serverPid);
  const int64_t renders0 = renders.load();
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  const double wall =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - from).count();
  const TUsage own1 = OwnUsage();
  const double server1 = ProcessCpuS(serverPid);
  const std::string name = std::string("pulse_standing_") + what;
  Figure(name + "_program_cpu", 100 * (own1.cpuS - own0.cpuS) / wall, "% of a core", 0);
  Figure(name + "_program_switches", double(own1.switches - own0.switches) / wall, "/s", 0);
  Figure(name + "_renders", double(renders.load() - renders0) / wall, "/s", 0);
  if (server0 >= 0 && server1 >= 0) {
    Figure(name + "_server_cpu", 100 * (server1 - server0) / wall, "% of a core", 0);
  }
}

}  // namespace

int main(int argc, char** argv) {
  const int seconds = argc > 1 ? std::atoi(argv[1]) : 15;
  if (std::system("command -v pulseaudio >/dev/null 2>&1") != 0) {
    std::printf("pulse_standing: skipped (PulseAudio is not installed)\n");
    return 0;
  }
  char dir[] = "/tmp/pbx.XXXXXX";
  if (mkdtemp(dir) == nullptr) {
    std::perror("PulseIdleBench: mkdtemp");
    return 1;
  }
  const std::string script = PARPBOX_SOUND_SERVER_SCRIPT;
  const std::string start = "bash '" + script + "' start " + dir + " >/dev/null";
  if (std::system(start.c_str()) != 0) {
    std::fprintf(stderr, "PulseIdleBench: no PulseAudio server could be started (%s)\n",
                 start.c_str());
    return 1;
  }
  const std::string rt = std::string(dir) + "/rt";
  setenv("XDG_RUNTIME_DIR", rt.c_str(), 1);
  setenv("PULSE_SERVER", ("unix:" + rt + "/pulse.sock").c_str(), 1);
  std::string serverPid;
  std::ifstream(std::string(dir) + "/server.pid") >> serverPid;

  int status = 0;
  {
    const std::unique_ptr<TAudioSink> sink = MakePulseSink();
    const TAudioSink::TGrant grant = sink->Open(44100, 256, &RenderSilence, nullptr);
    if (!grant.ok) {
      std::fprintf(stderr, "PulseIdleBench: the sink did not open: %s\n", grant.error.c_str());
      status = 1;
    } else {
      sink->Start();
      std::this_thread::sleep_for(std::chrono::seconds(1));
      Measure("running", seconds, serverPid);
      sink->SetIdle(true);
      std::this_thread::sleep_for(std::chrono::seconds(1));
      Measure("corked", seconds, serverPid);
      std::vector<double> wakeMs;
      for (int i = 0; i < 20; ++i) {
        sink->SetIdle(true);
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        const int64_t before = renders.load();
        const int64_t from = MonotonicNs();
        sink->SetIdle(false);
        while (renders.load() == before)
          std::this_thread::sleep_for(std::chrono::microseconds(100));
        wakeMs.push_back(double(MonotonicNs() - from) / 1e6);
      }
      std::sort(wakeMs.begin(), wakeMs.end());
      Figure("pulse_uncork_to_render_median", wakeMs[wakeMs.size() / 2], "ms", 0);
      Figure("pulse_uncork_to_render_worst", wakeMs.back(), "ms", 0);
      // A close while the server stands still (SIGSTOP), as a hung server does.
      const pid_t server = pid_t(std::atol(serverPid.c_str()));
      if (server > 0 && kill(server, SIGSTOP) == 0) {
        const int64_t from = MonotonicNs();
        sink->Close();
        Figure("pulse_close_with_server_stopped", double(MonotonicNs() - from) / 1e6, "ms", 1000);
        kill(server, SIGCONT);
      }
      sink->Close();
    }
  }
  const std::string stop = "bash '" + script + "' stop " + dir + " >/dev/null; rm -rf " + dir;
  if (std::system(stop.c_str()) != 0)
    std::fprintf(stderr, "PulseIdleBench: %s failed\n", stop.c_str());
  return status;
}
