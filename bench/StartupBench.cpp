// Start-up: the time from exec to the first paint of PARPBOX's main window against a
// minimal Qt 6 Widgets window of the same size (bench/startup/MinimalWindow.cpp), run
// side by side and alternating, each on a display of the bench's own (Xvfb through
// Qt's xcb plugin when Xvfb is there). Each program marks its first paint on
// CLOCK_MONOTONIC (PARPBOX through its start-up trace, main/StartupTrace.h), so the
// figure is exec to first paint, without the time to end the program.
//
// Prints the medians, their ratio, each start-up step's median share, and how long
// opening the sound output alone takes in a fresh process (loading SDL and opening
// SDL's driver as the environment picks it: SDL_AUDIODRIVER, dummy under scripts/bench).
//
//   StartupBench [RUNS]       (default 15; at least 11)
//   StartupBench --sound-output   (one fresh open of the sound output; prints its ms)

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/audio/AudioSink.h"
#include "engine/audio/MonotonicClock.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// A child's environment: ours with these set (or replaced).
std::vector<std::string> Environment(const std::map<std::string, std::string>& set) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    const std::string entry = *e;
    const std::string name = entry.substr(0, entry.find('='));
    if (!set.count(name)) env.push_back(entry);
  }
  for (const auto& [name, value] : set) env.push_back(name + "=" + value);
  return env;
}

struct Child {
  pid_t pid = -1;
  int err = -1;  // the read end of its stderr
};

Child Spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env) {
  int pipefd[2];
  if (pipe2(pipefd, O_CLOEXEC) != 0) return {};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipefd[1], STDERR_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  std::vector<char*> args, envs;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  for (const std::string& e : env) envs.push_back(const_cast<char*>(e.c_str()));
  envs.push_back(nullptr);
  Child child;
  if (posix_spawn(&child.pid, args[0], &actions, nullptr, args.data(), envs.data()) != 0)
    child.pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  close(pipefd[1]);
  child.err = pipefd[0];
  return child;
}

// Reads the child's stderr until a line starting with `prefix`, for at most 20 s.
std::optional<std::string> ReadLine(int fd, const std::string& prefix, std::string& all) {
  std::string buffer;
  const int64_t deadline = MonotonicNs() + 20'000'000'000;
  for (;;) {
    size_t nl;
    while ((nl = buffer.find('\n')) != std::string::npos) {
      const std::string line = buffer.substr(0, nl);
      buffer.erase(0, nl + 1);
      all += line + "\n";
      if (line.rfind(prefix, 0) == 0) return line;
    }
    const int64_t left = (deadline - MonotonicNs()) / 1'000'000;
    if (left <= 0) return std::nullopt;
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, int(left)) <= 0) return std::nullopt;
    char chunk[4096];
    const ssize_t n = read(fd, chunk, sizeof chunk);
    if (n <= 0) return std::nullopt;
    buffer.append(chunk, size_t(n));
  }
}

void End(Child& child) {
  if (child.pid > 0) {
    kill(child.pid, SIGKILL);
    waitpid(child.pid, nullptr, 0);
  }
  if (child.err >= 0) close(child.err);
}

// "parpbox.startup: a=NS b=NS" -> the marks in order.
std::vector<std::pair<std::string, int64_t>> Marks(const std::string& line) {
  std::vector<std::pair<std::string, int64_t>> marks;
  size_t at = line.find(':') + 1;
  while (at < line.size()) {
    while (at < line.size() && line[at] == ' ') ++at;
    const size_t end = std::min(line.find(' ', at), line.size());
    const std::string item = line.substr(at, end - at);
    const size_t eq = item.find('=');
    if (eq != std::string::npos)
      marks.emplace_back(item.substr(0, eq), std::stoll(item.substr(eq + 1)));
    at = end;
  }
  return marks;
}

// One start: the marks relative to the moment before exec, in ms.
std::optional<std::vector<std::pair<std::string, double>>> Start(
    const std::string& program, const std::vector<std::string>& env) {
  const int64_t t0 = MonotonicNs();
  Child child = Spawn({program}, env);
  if (child.pid < 0) return std::nullopt;
  std::string all;
  const auto line = ReadLine(child.err, "parpbox.startup:", all);
  End(child);
  if (!line) {
    std::fprintf(stderr, "%s gave no start-up line:\n%s", program.c_str(), all.c_str());
    return std::nullopt;
  }
  std::vector<std::pair<std::string, double>> out;
  for (const auto& [name, ns] : Marks(*line)) out.emplace_back(name, (ns - t0) / 1e6);
  return out;
}

// A display of our own: Xvfb, its number read from -displayfd.
struct Display {
  pid_t pid = -1;
  std::string name;
};

Display StartXvfb() {
  int pipefd[2];
  if (pipe(pipefd) != 0) return {};
  const std::string fd = std::to_string(pipefd[1]);
  std::vector<std::string> argv = {"Xvfb", "-displayfd", fd,          "-screen",
                                   "0",    "800x600x24", "-nolisten", "tcp"};
  std::vector<char*> args;
  for (std::string& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  Display d;
  if (posix_spawnp(&d.pid, "Xvfb", &actions, nullptr, args.data(), environ) != 0) d.pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  close(pipefd[1]);
  if (d.pid < 0) {
    close(pipefd[0]);
    return {};
  }
  std::string number;
  pollfd p{pipefd[0], POLLIN, 0};
  char c;
  while (poll(&p, 1, 10000) > 0 && read(pipefd[0], &c, 1) == 1 && c != '\n') number += c;
  close(pipefd[0]);
  if (number.empty()) {
    kill(d.pid, SIGKILL);
    waitpid(d.pid, nullptr, 0);
    return {};
  }
  d.name = ":" + number;
  return d;
}

// One open of the sound output as the program does it (SDL loaded, then the
// device opened), in this fresh process.
int SoundOutput() {
  const int64_t t0 = MonotonicNs();
  std::unique_ptr<TAudioSink> sink = MakeOutputChooser()();
  const TAudioSink::TGrant grant = sink->Open(
      44100, 512,
      [](void*, float* out, int frames, int64_t) {
        std::fill(out, out + 2 * size_t(frames), 0.0f);
      },
      nullptr);
  const int64_t t1 = MonotonicNs();
  if (!grant.ok) {
    std::printf("error %s\n", grant.error.c_str());
    return 1;
  }
  std::printf("%.3f\n", (t1 - t0) / 1e6);
  sink->Close();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::string(argv[1]) == "--sound-output") return SoundOutput();
  const int runs = argc > 1 ? std::max(11, std::atoi(argv[1])) : 15;

  // PARPBOX in a folder of its own beside its track.
  char folderTemplate[] = "/tmp/parpbox-startup-XXXXXX";
  if (!mkdtemp(folderTemplate)) return 1;
  const fs::path folder = folderTemplate;
  fs::copy_file(PARPBOX_PROGRAM, folder / "parpbox");
  fs::copy_file(PARPBOX_DEMO_TRACK, folder / "Orvin Quillet - Gridrunner.mp3");
  const std::string parpbox = (folder / "parpbox").string();

  Display display = StartXvfb();
  std::map<std::string, std::string> set = {{"QT_LOGGING_RULES", "parpbox.startup.debug=true"}};
  if (display.pid > 0) {
    set["DISPLAY"] = display.name;
    set["QT_QPA_PLATFORM"] = "xcb";
    std::printf("display: Xvfb %s, Qt's xcb plugin\n", display.name.c_str());
  } else {
    std::printf("display: no Xvfb; QT_QPA_PLATFORM=%s\n",
                getenv("QT_QPA_PLATFORM") ? getenv("QT_QPA_PLATFORM") : "(unset)");
  }
  const char* driver = getenv("SDL_AUDIODRIVER");
  std::printf("sound output: SDL_AUDIODRIVER=%s\n", driver ? driver : "(SDL's choice)");
  const std::vector<std::string> env = Environment(set);

  // A start of each first, uncounted, so both meet a warm page cache.
  Start(parpbox, env);
  Start(PARPBOX_MINIMAL_WINDOW, env);

  std::vector<double> ours, minimal;
  // Each program's steps: the time from the step before (from exec for the first).
  std::map<std::string, std::vector<double>> steps[2];
  std::vector<std::string> stepOrder[2];
  bool ok = true;
  for (int i = 0; i < runs && ok; ++i) {
    for (int k = 0; k < 2; ++k) {
      const bool oursNow = (i + k) % 2 == 0;  // alternating which goes first
      const auto marks = Start(oursNow ? parpbox : PARPBOX_MINIMAL_WINDOW, env);
      if (!marks || marks->empty()) {
        ok = false;
        break;
      }
      (oursNow ? ours : minimal).push_back(marks->back().second);
      const int which = oursNow ? 0 : 1;
      double before = 0;
      for (const auto& [name, ms] : *marks) {
        if (!steps[which].count(name)) stepOrder[which].push_back(name);
        steps[which][name].push_back(ms - before);
        before = ms;
      }
    }
  }

  // The sound output alone, opened in a fresh process as the program opens it.
  std::vector<double> sound;
  std::string soundError;
  const std::string self = fs::read_symlink("/proc/self/exe").string();
  for (int i = 0; i < 11 && ok; ++i) {
    FILE* p = popen(("'" + self + "' --sound-output").c_str(), "r");
    if (!p) break;
    char text[256] = {};
    const bool read = std::fgets(text, sizeof text, p) != nullptr;
    pclose(p);
    if (!read) break;
    if (std::strncmp(text, "error", 5) == 0) {
      soundError = text;
      break;
    }
    sound.push_back(std::atof(text));
  }

  if (display.pid > 0) {
    kill(display.pid, SIGTERM);
    waitpid(display.pid, nullptr, 0);
  }
  fs::remove_all(folder);
  if (!ok) {
    std::printf("startup: a program gave no first paint\n");
    return 1;
  }

  const double a = Median(ours), b = Median(minimal);
  std::printf("startup_first_paint_parpbox: %.1f ms (median of %d)\n", a, runs);
  std::printf("startup_first_paint_minimal_qt_window: %.1f ms (median of %d)\n", b, runs);
  std::printf("startup_ratio: %.2f (at most 1.1)\n", a / b);
  if (!sound.empty())
    std::printf("startup_sound_output_open: %.1f ms (median of %zu fresh processes)\n",
                Median(sound), sound.size());
  else
    std::printf("startup_sound_output_open: not measured: %s\n", soundError.c_str());
  for (int which = 0; which < 2; ++which)
    for (const std::string& name : stepOrder[which])
      std::printf(
          "startup_step_%s_%s: %.1f ms (median; from the step before, exec for the first)\n",
          which == 0 ? "parpbox" : "minimal", name.c_str(), Median(steps[which][name]));
  return 0;
}
