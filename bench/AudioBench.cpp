// The audio engine's figures: what firing a clip costs, what the mixer costs per
// device buffer, how soon a fired clip sounds, what opening and holding tracks of
// ten seconds to three hours costs, how fast tracks decode, and whether the
// decoder keeps up while every core is busy. Each figure is printed as "name: value unit (bound)".
//
// Times of the mixer are taken around the same Render the device callback runs,
// with the manual output; no figure is taken from a device's pacing.
#include <fcntl.h>
#include <malloc.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QByteArray>
#include <QTemporaryDir>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "engine/audio/AudioEngine.h"
#include "engine/audio/ClipLibrary.h"
#include "engine/audio/Mp3Track.h"
#include "main/MainUnit.h"
#include "resources/Resources.h"
#include "soundpad/SoundPad.h"

namespace {

using Clock = std::chrono::steady_clock;

double Micros(Clock::duration d) {
  return std::chrono::duration<double, std::micro>(d).count();
}

void Figure(const std::string& name, double value, const char* unit, double bound) {
  std::printf("%s: %.3g %s (%g)\n", name.c_str(), value, unit, bound);
}

std::string ClipName(int number) {
  return std::string("F") + char('0' + number / 10) + char('0' + number % 10);
}

// The program's own clips, as the program fires them.
ClipBank::Source BenchClips() {
  InitParpboxResources();
  if (const std::string& problem = InstalledClipLibrary().error; !problem.empty()) {
    std::fprintf(stderr, "%s\n", problem.c_str());
    std::exit(2);
  }
  return ClipBank::Installed();
}

// Each clip fired 200 times through FireClip (name, look-up, command), rendering
// between the firings untimed. The first firing of a clip also finds its resource
// and checks its header; later ones find it kept.
void BenchFireClip(const ClipBank::Source& clips) {
  AudioEngine engine(TAudioOutput::Manual, 44100, clips);
  std::vector<float> out(2 * 256);
  std::vector<double> all;
  double worstFirst = 0;
  for (int n = 1; n <= ClipBank::kClipCount + 1; ++n) {
    const int number = n == ClipBank::kClipCount + 1 ? 0 : n;  // 0 names no clip: the default
    for (int i = 0; i < 200; ++i) {
      const auto t0 = Clock::now();
      FireClip(engine, number);
      const double us = Micros(Clock::now() - t0);
      all.push_back(us);
      if (i == 0) {
        Figure("fire_clip_first_" + (number == 0 ? std::string("default") : ClipName(number)), us,
               "us", 50);
        worstFirst = std::max(worstFirst, us);
      }
      engine.RenderFrames(out.data(), 256);
    }
  }
  std::sort(all.begin(), all.end());
  Figure("fire_clip_first_max_of_all", worstFirst, "us", 50);
  Figure("fire_clip_median", all[all.size() / 2], "us", 50);
  Figure("fire_clip_p999", all[all.size() * 999 / 1000], "us", 50);
  Figure("fire_clip_max", all.back(), "us", 50);
}

void BenchLatency(const ClipBank::Source& clips) {
  AudioEngine engine(TAudioOutput::Manual, 44100, clips);
  std::vector<float> out(2 * 256);
  engine.RenderFrames(out.data(), 256);
  int64_t worst = 0;
  for (int i = 0; i < 100; ++i) {
    const int64_t firedAt = engine.FramesRendered();
    FireClip(engine, 1 + i % ClipBank::kClipCount);
    engine.RenderFrames(out.data(), 256);
    worst = std::max(worst, engine.LastClip().startFrame - firedAt);
  }
  Figure("clip_latency_frames_into_next_buffer", double(worst), "frames", 256);
}

// The mixer's cost per 256-frame buffer with the track playing and a resampled
// clip sounding, as a share of the buffer's own duration. Three rounds of 10000
// buffers: the mean is over all of them; the tail figures are also given for the
// quietest round, since on a shared machine a single buffer may be held up by
// other processes, which is no cost of the mixer's.
void BenchCallback(const ClipBank::Source& clips, const std::string& track, int outputRate) {
  AudioEngine engine(TAudioOutput::Manual, outputRate, clips);
  if (!engine.Open(track).ok) {
    std::printf("callback: the track %s does not open\n", track.c_str());
    return;
  }
  engine.WaitUntilDecoded();
  engine.Play();
  constexpr int kFrames = 256;
  constexpr int kBuffers = 10000;
  constexpr int kRounds = 3;
  const double period = 1e6 * kFrames / outputRate;
  std::vector<float> out(2 * kFrames);
  double sum = 0, maxAll = 0, maxBest = 1e300, p999Best = 0;
  for (int round = 0; round < kRounds; ++round) {
    std::vector<double> costs;
    costs.reserve(kBuffers);
    for (int i = 0; i < kBuffers; ++i) {
      // Keep a resampled clip sounding (F01 is 32000 Hz, F02 11025 Hz), cut off and refired.
      if (i % 400 == 0) FireClip(engine, (i / 400) % 2 ? 2 : 1);
      if (engine.Mode() != TMPModes::mpPlaying) {
        engine.SeekToStart();
        engine.Play();
      }
      const auto t0 = Clock::now();
      engine.RenderFrames(out.data(), kFrames);
      costs.push_back(Micros(Clock::now() - t0));
      // A device asks for a buffer only every few milliseconds; pausing now and
      // then also keeps a real-time thread clear of the kernel's throttling of
      // threads that never yield.
      if (i % 8 == 7) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    for (double c : costs) sum += c;
    std::sort(costs.begin(), costs.end());
    maxAll = std::max(maxAll, costs.back());
    if (costs.back() < maxBest) {
      maxBest = costs.back();
      p999Best = costs[size_t(kBuffers * 0.999)];
    }
  }
  const std::string tag = "callback_256_at_" + std::to_string(outputRate);
  Figure(tag + "_mean", 100 * sum / (kRounds * kBuffers) / period, "% of buffer", 5);
  Figure(tag + "_p999_quietest_round", 100 * p999Best / period, "% of buffer", 25);
  Figure(tag + "_max_quietest_round", 100 * maxBest / period, "% of buffer", 25);
  Figure(tag + "_max_all_rounds", 100 * maxAll / period, "% of buffer", 25);
}

long ResidentKiB() {
  std::ifstream statm("/proc/self/statm");
  long pages = 0, resident = 0;
  statm >> pages >> resident;
  return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

std::string FixturePath(const std::string& name) {
  return std::string(PARPBOX_FIXTURES_DIR) + "/" + name;
}

// The resident memory (VmRSS) of the real program, started in a folder of its own
// with the given file as its backing track (empty: an unplayable file, so that it
// runs with no track), read once its window is up and the track's length known.
long ProgramResidentKiB(const std::string& track) {
  QTemporaryDir dir;
  const std::string folder = dir.path().toStdString() + "/";
  std::filesystem::copy_file(PARPBOX_PROGRAM, folder + "parpbox");
  std::filesystem::permissions(folder + "parpbox", std::filesystem::perms::owner_all);
  if (track.empty()) {
    std::ofstream(folder + TrackFileName);
  } else {
    std::filesystem::create_symlink(FixturePath(track), folder + TrackFileName);
  }
  std::fflush(stdout);  // the child must not write out the figures printed so far
  const pid_t pid = fork();
  if (pid == 0) {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    dup2(null, 2);
    execl((folder + "parpbox").c_str(), "parpbox", nullptr);
    _exit(127);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(2500));
  long kib = -1;
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmRSS:", 0) == 0) kib = std::stol(line.substr(6));
  }
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  return kib;
}

void BenchProgramResident() {
  const long none = ProgramResidentKiB("");
  Figure("program_resident_no_track", double(none) / 1024, "MiB", 200);
  long most = 0;
  for (const auto& [tag, file] :
       std::vector<std::pair<std::string, std::string>>{{"10s", "track-10s-8kbps.mp3"},
                                                        {"5min", "track-5min-44100-stereo.mp3"},
                                                        {"60min", "track-60min-8kbps.mp3"},
                                                        {"3h", "track-180min-8kbps.mp3"}}) {
    const long kib = ProgramResidentKiB(file);
    Figure("program_resident_" + tag, double(kib) / 1024, "MiB", double(none) / 1024 + 16);
    most = std::max(most, kib);
  }
  // Above the run without a track (whose error box stands in for the window).
  Figure("program_resident_above_no_track_max", double(most - none) / 1024, "MiB", 16);
}

// Per track: the time Open takes (start-up waits for it before the window shows),
// the time until the exact length is known, and the resident memory that the open
// track adds, after opening and after playing 30 s (past the head, around the ring).
void BenchTrack(const std::string& tag, const std::string& file, int32_t expectedMs) {
  double openMs = 0, exactMs = 0, growthMiB = 0;
  int32_t length = 0;
  for (int run = 0; run < 3; ++run) {
    const long before = ResidentKiB();
    AudioEngine engine(TAudioOutput::Manual, 44100);
    const auto t0 = Clock::now();
    const TrackOpenResult result = engine.Open(FixturePath(file));
    const double ms = Micros(Clock::now() - t0) / 1000;
    if (!result.ok) {
      std::printf("track_open_%s: %s\n", tag.c_str(), result.errorText.c_str());
      return;
    }
    engine.WaitUntilDecoded();
    exactMs = std::max(exactMs, Micros(Clock::now() - t0) / 1000);
    openMs = std::max(openMs, ms);
    long grown = ResidentKiB() - before;
    engine.Play();
    std::vector<float> out(2 * 4096);
    for (int64_t done = 0; done < 30 * 44100 && engine.Mode() == TMPModes::mpPlaying;
         done += 4096) {
      engine.RenderFrames(out.data(), 4096);
    }
    grown = std::max(grown, ResidentKiB() - before);
    growthMiB = std::max(growthMiB, double(grown) / 1024);
    length = engine.Length();
  }
  Figure("track_open_" + tag + "_max", openMs, "ms", 150);
  Figure("track_exact_length_known_" + tag + "_max", exactMs, "ms", 10000);
  Figure("track_length_" + tag, length, "ms", expectedMs);
  Figure("track_resident_growth_" + tag + "_max", growthMiB, "MiB", 16);
}

// How many times faster than real time the decoding steps run (decoding, damage
// handling, trimming, resampling to 44100 Hz), on one track decoded whole.
void BenchDecodeSpeed(const std::string& tag, const std::string& file, double seconds) {
  const auto t0 = Clock::now();
  const TWholeTrack whole = DecodeWholeMp3Track(FixturePath(file), 44100);
  const double wall = Micros(Clock::now() - t0) / 1e6;
  if (!whole.errorText.empty()) {
    std::printf("decode_speed_%s: %s\n", tag.c_str(), whole.errorText.c_str());
    return;
  }
  Figure("decode_speed_" + tag, seconds / wall, "x real time", 20);
}

// The real output path (SDL's dummy driver, its own audio thread) playing a track
// while as many busy threads as there are cores compete with the decoder: the
// decoder must still never let the ring run dry. The track is played past the end
// of the head, rewound (the decoder starts the ring again) and played past it again.
void BenchUnderrunsUnderLoad(const std::string& file) {
  AudioEngine engine(TAudioOutput::Default);
  // The output opens in the background: wait for it, or the run measures nothing.
  if (!engine.AwaitOutput()) {
    std::printf("decoder_underruns: no output device (%s)\n", engine.DeviceError().c_str());
    return;
  }
  if (!engine.Open(FixturePath(file)).ok) return;
  std::atomic<bool> stop{false};
  std::vector<std::thread> load;
  const unsigned cores = std::max(2u, std::thread::hardware_concurrency());
  for (unsigned i = 0; i < cores; ++i) {
    load.emplace_back([&stop] {
      volatile uint64_t x = 0;
      while (!stop.load(std::memory_order_relaxed)) x = x + 1;
    });
  }
  const int rate = engine.OutputRate();
  auto playFor = [&engine, rate](double seconds) {
    const int64_t until = engine.FramesRendered() + int64_t(seconds * rate);
    while (engine.FramesRendered() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
  };
  engine.Play();
  playFor(13);
  engine.SeekToStart();
  engine.Play();
  playFor(13);
  stop = true;
  for (std::thread& t : load) t.join();
  const TDecoderStats stats = engine.DecoderStats();
  Figure("decoder_underruns_all_cores_busy", double(stats.underruns), "stretches", 0);
  Figure("decoder_underrun_frames_all_cores_busy", double(stats.underrunFrames), "frames", 0);
  Figure("decoder_restarts_in_that_run", double(stats.restarts), "restarts", 1);
}

void BenchBadOpen() {
  QTemporaryDir dir;
  std::mt19937 random(3);
  auto write = [&dir](const char* name, const std::string& bytes) {
    const std::string path = dir.filePath(name).toStdString();
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  };
  std::string noise(20 << 20, '\0');
  for (char& c : noise) c = char(random());
  // 50 MB of 8-bit square wave, headerless and as a RIFF file.
  std::string pcm(50 << 20, '\0');
  for (size_t i = 0; i < pcm.size(); ++i) pcm[i] = char(128 + 100 * ((i / 50) % 2));
  std::string wave = pcm;
  wave.replace(0, 4, "RIFF");
  const std::vector<std::string> files = {
      write("empty.mp3", ""),    write("text.mp3", std::string(100000, 'a')),
      write("noise.mp3", noise), write("pcm.mp3", pcm),
      write("wave.mp3", wave),
  };
  double worst = 0;
  AudioEngine engine(TAudioOutput::Manual, 44100);
  for (const std::string& file : files) {
    const auto t0 = Clock::now();
    engine.Open(file);
    worst = std::max(worst, Micros(Clock::now() - t0) / 1000);
  }
  Figure("track_open_bad_file_max", worst, "ms", 2000);
}

void TryRealTime() {
  sched_param param{};
  param.sched_priority = sched_get_priority_min(SCHED_FIFO);
  const bool ok = pthread_setschedparam(pthread_self(), SCHED_FIFO, &param) == 0;
  std::printf("bench_thread_priority: %s\n", ok ? "SCHED_FIFO" : "normal (no real-time priority)");
}

}  // namespace

int main() {
  // Large blocks come from the system and go back to it, so that the memory an
  // open track adds shows as resident growth and is not hidden by reuse.
  mallopt(M_MMAP_THRESHOLD, 128 * 1024);
  const ClipBank::Source clips = BenchClips();
  const std::string track = std::string(PARPBOX_FIXTURES_DIR) + "/track-5min-44100-stereo.mp3";
  TryRealTime();
  BenchFireClip(clips);
  BenchLatency(clips);
  BenchCallback(clips, track, 44100);
  BenchCallback(clips, track, 48000);
  BenchTrack("10s", "track-10s-8kbps.mp3", 10000);
  BenchTrack("5min", "track-5min-44100-stereo.mp3", 300000);
  BenchTrack("60min", "track-60min-8kbps.mp3", 3600000);
  BenchTrack("3h", "track-180min-8kbps.mp3", 10800000);
  BenchDecodeSpeed("5min_128kbps_44100_stereo", "track-5min-44100-stereo.mp3", 300);
  BenchDecodeSpeed("60min_8kbps_8000_mono", "track-60min-8kbps.mp3", 3600);
  // As in the program, no thread of this run has real-time priority: the engine's
  // threads and the load are started from a thread of normal priority.
  std::thread([] {
    sched_param normal{};
    pthread_setschedparam(pthread_self(), SCHED_OTHER, &normal);
    BenchUnderrunsUnderLoad("track-60min-8kbps.mp3");
  }).join();
  BenchBadOpen();
  BenchProgramResident();
  return 0;
}
