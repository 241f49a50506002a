// Live keys and the audio thread's manners, each figure printed as
// "name: value unit (bound)":
// - key moment to clip start, in frames, with the mixer driven as a device drives
//   it: callbacks whose start times wander by 0 to 2 ms, and callbacks up to one
//   period late; keys at random moments, handled 0 to 1.5 ms after them (as measured on a quiet
//   machine). Frames are counted on the device's own clock, so the spread is that of the engine
//   alone.
// - page faults of the audio thread (minor and major, from
//   /proc/self/task/TID/stat) over a run that fires every clip once right after
//   start-up, on SDL's dummy driver (a real audio thread, no sound card needed).
// - wake-ups of the decoder thread per second while a track plays and while it stands.
#include <dirent.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "engine/audio/AudioEngine.h"
#include "engine/audio/ClipLibrary.h"
#include "engine/audio/Mixer.h"
#include "resources/Resources.h"
#include "soundpad/SoundPad.h"

namespace {

void Figure(const std::string& name, double value, const char* unit, double bound) {
  std::printf("%s: %.4g %s (%g)\n", name.c_str(), value, unit, bound);
}

double Percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  return v[size_t(std::lround(p * double(v.size() - 1)))];
}

// The mixer on a simulated device at 44100 Hz (600 ppm off CLOCK_MONOTONIC, as a
// real server's clock is), warmed up for a minute, then 2000 keys. It renders far
// faster than real time, so every Mixer::kFitPeriodMs of device time it reads the
// timing, as the mixer's helper thread does every kFitPeriodMs of real time.
void BenchKeySpread(const char* name, double maxLateNs) {
  constexpr int kRate = 44100, kBlock = AudioEngine::kWantedBufferFrames;
  const double nsPerFrame = 1e9 / kRate * (1.0 + 600e-6);
  const double start = 1e9;
  auto due = [&](int64_t frame) { return start + double(frame) * nsPerFrame; };
  Mixer mixer(kRate);
  std::vector<float> out(2 * kBlock);
  std::mt19937 random(5);
  std::uniform_real_distribution<double> late(0.0, maxLateNs), lateness(0.0, 1.5e6),
      gap(0.02e9, 0.3e9);
  int64_t rendered = 0;
  double nextFit = start;
  auto renderOne = [&] {
    if (due(rendered) >= nextFit) {
      mixer.Timing();
      nextFit += Mixer::kFitPeriodMs * 1e6;
    }
    mixer.Render(out.data(), kBlock, int64_t(due(rendered) + late(random)));
    rendered += kBlock;
  };
  auto renderUntil = [&](double ns) {
    while (due(rendered) <= ns) renderOne();
  };
  std::vector<uint8_t> samples(64, 200);
  TClipView clip{samples.data(), 64, 1, kRate};
  const int64_t latency = int64_t(1e9 * kBlock / kRate) + AudioEngine::kKeyLatenessNs;
  double key = start + 60e9;
  std::vector<double> after;
  int lateKeys = 0;
  for (int i = 0; i < 2000; ++i) {
    key += gap(random);
    const double handled = key + lateness(random);
    renderUntil(handled);
    const TPlannedStart plan = mixer.PlanStart(int64_t(key), int64_t(handled), latency);
    lateKeys += plan.onTime ? 0 : 1;
    TMixerCommand command;
    command.kind = TMixerCommand::Kind::StartClip;
    command.clip = clip;
    command.atOutputFrame = plan.frame;
    mixer.Send(command);
    TClipStartEvent event;
    while (!mixer.PopClipStart(event)) renderOne();
    after.push_back((due(event.outputFrame) - key) / nsPerFrame);
  }
  const std::string prefix = std::string("key_to_clip_start_") + name;
  Figure(prefix + "_latency_L", double(latency) / 1e6, "ms", 0);
  Figure(prefix + "_median", Percentile(after, 0.5), "frames", 0);
  Figure(prefix + "_p5", Percentile(after, 0.05), "frames", 0);
  Figure(prefix + "_p95", Percentile(after, 0.95), "frames", 0);
  const auto [low, high] = std::minmax_element(after.begin(), after.end());
  Figure(prefix + "_spread_max_minus_min", *high - *low, "frames", 2);
  Figure(prefix + "_keys_started_late", lateKeys + double(mixer.LateStarts()), "keys", 0);
}

struct Faults {
  long minor = 0, major = 0;
  bool found = false;
};

// The faults of the thread whose name starts with prefix (SDL names its audio
// threads "SDLAudioP..."), from /proc/self/task/TID/stat.
Faults ThreadFaults(const std::string& prefix) {
  Faults f;
  DIR* dir = opendir("/proc/self/task");
  if (!dir) return f;
  while (dirent* e = readdir(dir)) {
    if (e->d_name[0] == '.') continue;
    const std::string base = std::string("/proc/self/task/") + e->d_name;
    std::ifstream comm(base + "/comm");
    std::string name;
    std::getline(comm, name);
    if (name.rfind(prefix, 0) != 0) continue;
    std::ifstream stat(base + "/stat");
    std::string line;
    std::getline(stat, line);
    // Fields after the name in parentheses: state(3) ... minflt(10) cminflt majflt(12).
    std::istringstream rest(line.substr(line.rfind(')') + 2));
    std::string field;
    std::vector<std::string> fields;
    while (rest >> field) fields.push_back(field);
    if (fields.size() > 10) {
      f.minor += std::stol(fields[7]);
      f.major += std::stol(fields[9]);
      f.found = true;
    }
  }
  closedir(dir);
  return f;
}

void BenchAudioThreadFaults() {
  setenv("SDL_AUDIODRIVER", "dummy", 1);
  AudioEngine engine(TAudioOutput::Default, 44100, ClipBank::Installed());
  if (!engine.AwaitOutput()) {
    std::printf("audio_thread_faults: no output (%s)\n", engine.DeviceError().c_str());
    return;
  }
  while (!engine.ClipsResident()) {
    engine.Service();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // The thread's own set-up (its stack, SDL's buffers) is paid in its first buffers.
  const int64_t from = engine.FramesRendered();
  while (engine.FramesRendered() < from + 8 * engine.BufferFrames()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  const Faults before = ThreadFaults("SDLAudio");
  if (!before.found) {
    std::printf("audio_thread_faults: no SDL audio thread found\n");
    return;
  }
  for (int clip = 1; clip <= ClipBank::kClipCount; ++clip) {
    const uint64_t started = engine.LastClip().started;
    FireClip(engine, clip);
    while (engine.LastClip().started == started) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // Each clip sounds for a few buffers before the next cuts it off.
    const int64_t at = engine.FramesRendered();
    while (engine.FramesRendered() < at + 4 * engine.BufferFrames()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }
  const Faults after = ThreadFaults("SDLAudio");
  Figure("audio_thread_minor_faults_first_buffers", double(before.minor), "faults", 0);
  Figure("audio_thread_minor_faults_firing_every_clip", double(after.minor - before.minor),
         "faults", 0);
  Figure("audio_thread_major_faults_firing_every_clip", double(after.major - before.major),
         "faults", 0);
}

void BenchDecoderWakes() {
  setenv("SDL_AUDIODRIVER", "dummy", 1);
  AudioEngine engine(TAudioOutput::Default, 44100, ClipBank::Installed());
  if (!engine.AwaitOutput()) return;
  const std::string track = std::string(PARPBOX_FIXTURES_DIR) + "/track-5min-44100-stereo.mp3";
  if (!engine.Open(track).ok) return;
  engine.WaitUntilDecoded();
  auto rate = [&](double seconds) {
    const int64_t from = engine.Track()->wakes.load();
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    return double(engine.Track()->wakes.load() - from) / seconds;
  };
  const double standing = rate(3.0);
  engine.Play();
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  const double playing = rate(3.0);
  Figure("decoder_wakeups_per_second_playing", playing, "1/s", 50);
  Figure("decoder_wakeups_per_second_standing", standing, "1/s", 25);
}

}  // namespace

int main() {
  InitParpboxResources();
  if (const std::string& problem = InstalledClipLibrary().error; !problem.empty()) {
    std::fprintf(stderr, "%s\n", problem.c_str());
    return 2;
  }
  BenchKeySpread("wander_0_to_2ms", 2e6);
  BenchKeySpread("up_to_one_period_late", 1e9 * 512 / 44100);
  BenchAudioThreadFaults();
  BenchDecoderWakes();
  return 0;
}
