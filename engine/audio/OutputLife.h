#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "engine/audio/AudioSink.h"
#include "engine/audio/Mixer.h"

struct TSinkTry;

// The state of the sound output, for the GUI: whether an output is open, and while
// none is, which outage this is (counted from 1) and what was tried.
struct TOutputState {
  bool open = false;
  uint64_t outage = 0;
  bool failedTry = false;  // a try to open one has failed in this outage
  std::string tried;
};

// The life of the engine's sound output, around one mixer: open on a helper thread,
// loss, a try again at once and then every kRetryInterval, the engine's own clock
// while no output is open and its hand-over to the device, and the idle output
// while nothing sounds. Its time and its threads come from its owner (TDeps), so
// that every path runs in the tests on a fake clock.
//
// Threads: every method is for the owner's GUI thread unless its comment says
// otherwise. Nothing here waits for a sound server or a library's thread: each try
// opens (and starts) a sink of its own on a helper; a lost or closed sink is closed
// on another; a try that has not returned within kOpenLimit is left behind; the end
// waits kCloseWait at most. A thread that cannot be started is an outage like any
// other.
class TOutputLife {
 public:
  // A new sink for every try to open the output, so that a try left behind (a
  // library that never returns) keeps its own.
  using TSinkMaker = std::function<std::unique_ptr<TAudioSink>()>;
  // Its time (steady, in ns) and how it starts its threads (role: "open" and
  // "close", detached helpers; "clock", the own clock, joined). A starter that
  // cannot start one throws std::system_error. The real ones by default; tests give
  // a fake clock and starters that run a helper at once, hold it for ever, or refuse.
  struct TDeps {
    std::function<int64_t()> nowNs;
    std::function<std::thread(const char* role, std::function<void()> run)> startThread;
  };

  // 5.8 ms at 44100 Hz. Measured on PulseAudio and PipeWire beside the servers' own
  // clients at the same latency: through SDL 128 frames underran more than PipeWire's
  // own client with the processors busy, 256 frames no more than either reference.
  // On our own PipeWire stream 128 frames sounded a live key about 4 ms sooner but
  // underran some 100 times a minute on a quiet machine, 256 as often as pw-cat
  // (README).
  static constexpr int kWantedBufferFrames = 256;
  static constexpr std::chrono::milliseconds kRetryInterval{1000};
  // An open device whose callbacks stand still this long, or have not begun this
  // long after it opened, counts as lost.
  static constexpr std::chrono::milliseconds kStallLimit{300};
  static constexpr std::chrono::milliseconds kStartLimit{3000};
  // An open output goes idle (its callbacks stop, and the server may let the device
  // sleep) once nothing has sounded or been due this long and nothing was asked of
  // the engine: the track stopped or paused, no clip sounding or waiting. The next
  // command or key wakes it. 5 s is as long as PulseAudio waits before it suspends a
  // device nobody plays to: a pause between takes (Stop, then Rec or Open) stays
  // awake, a window left standing lets the card sleep 5 s later.
  static constexpr std::chrono::milliseconds kIdleAfter{5000};
  // How far back the own clock goes on from a lost device's last buffer at most
  // (a device whose callbacks stood still until the loss was noticed).
  static constexpr int64_t kOwnClockCatchUpNs = 2'000'000'000;
  // A try to open that has not returned after this long is left behind (a library
  // blocked for ever on a half-gone server) and the next try goes on without it: it
  // is longer than the slowest try that ends (the probes, our stream's 3 s, SDL).
  static constexpr std::chrono::milliseconds kOpenLimit{12000};
  // How long the end waits for the output to close; a close that takes longer (a
  // stopped server) is left to its helper, and the process can end anyway.
  static constexpr std::chrono::milliseconds kCloseWait{400};

  // Renders mixer at rate; the own clock starts at once (the output begins to open
  // at the first Service).
  TOutputLife(TSinkMaker makeSink, TDeps deps, Mixer& mixer, int rate);
  ~TOutputLife();
  TOutputLife(const TOutputLife&) = delete;
  TOutputLife& operator=(const TOutputLife&) = delete;

  // A few times a second: takes up an output that has opened, notices one that was
  // lost and tries again; the first call begins the first try. trackStands: the
  // track is not playing (the output may go idle).
  void Service(bool first, bool trackStands);
  TOutputState State() const;
  bool Open() const { return sinkOpen_; }
  // Any thread: whether the open device's callback renders now (the own clock hands
  // over to it once its callbacks flow).
  bool DeviceRenders() const { return deviceRenders_.load(std::memory_order_acquire); }
  // Any thread: the frames per buffer of the device that renders, or last rendered.
  int BufferFrames() const { return bufferFrames_.load(std::memory_order_acquire); }
  // Before every command to the mixer and every key: an idle output wakes, its
  // callbacks flow again on a frame map of their own.
  void Wake();
  bool Idle() const { return idle_; }
  // Any thread: helper threads still inside a sound library after their owner let
  // go of them (an open or a close that never returned).
  static int ThreadsLeftBehind();

 private:
  void StartOpening();
  void Adopt();
  void FailTry(const std::string& why);
  // Hands the adopted sink to a helper that closes it, after its callback has been
  // cut off from the mixer; returns at once. The helper's end is what waitFor waits
  // for at most.
  void CloseAdopted(std::chrono::milliseconds waitFor = std::chrono::milliseconds(0));
  // False when its thread could not be started (the next Service tries again).
  bool StartOwnClock();
  void HandOver(int frames);
  void IdleIfQuiet(int64_t nowNs, bool trackStands);
  void StopOwnClock();
  void RunOwnClock(int64_t fromNs);
  static void SinkRender(void* attempt, float* out, int frames, int64_t startNs);
  static void RenderAdopted(TOutputLife* self, float* out, int frames, int64_t startNs);

  TSinkMaker makeSink_;
  TDeps deps_;
  Mixer& mixer_;
  const int outputRate_;
  std::atomic<int> bufferFrames_{kWantedBufferFrames};
  std::string error_;
  // Set before the device starts; then the audio thread's alone.
  bool priorityAsked_ = false;
  // The try under way (opening, on a helper thread) and the one adopted (open).
  std::shared_ptr<TSinkTry> opening_, openSink_;
  bool sinkOpen_ = false;
  std::atomic<int> grantedFrames_{0};
  int64_t lastTryNs_ = 0;
  uint64_t outage_ = 0;
  int64_t adoptedAtNs_ = 0, lastProgressNs_ = 0;
  int64_t watchedFrames_ = -1;
  bool failedTry_ = false;
  // Idle: the open output's callbacks stopped while nothing sounds.
  bool idle_ = false;
  int64_t lastCommandNs_ = 0;
  // The own clock while no output is open.
  std::thread ownClock_;
  std::atomic<bool> ownClockRun_{false};
  // Whether the device's callback renders (else the own clock does), and how many
  // callbacks the device has made while the own clock still rendered.
  static constexpr int kHandoverCalls = 2;
  std::atomic<bool> deviceRenders_{false};
  std::atomic<int> deviceCalls_{0};
};
