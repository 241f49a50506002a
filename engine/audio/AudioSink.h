#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/audio/SoundServers.h"

// Where the engine's sound goes: an output device, which can fail to open, be lost
// while it plays and be opened again. The engine's clock, mixer and voices do not
// belong to it; while no sink is open the engine renders on a clock of its own.
//
// Threads: Open runs on a helper thread of the engine, never at the same time as
// another call of the same sink; Start, Lost and Close come from the GUI thread.
// The render function is called from the sink's own (audio) thread.
class TAudioSink {
 public:
  // Renders frames stereo float frames into out; startNs: CLOCK_MONOTONIC when
  // the device asked for them.
  using RenderFunction = void (*)(void* user, float* out, int frames, int64_t startNs);

  struct TGrant {
    bool ok = false;
    int frames = 0;           // frames per buffer granted
    bool realDevice = false;  // false for stand-ins that are no sound card (dummy, disk)
    std::string error;        // on failure: what was tried and why each failed
    std::string driver;       // on success: the driver that opened it
  };

  virtual ~TAudioSink() = default;
  // Opens the default output, stereo float at rate, asking for frames per buffer,
  // not yet started: render is not called until Start.
  virtual TGrant Open(int rate, int frames, RenderFunction render, void* user) = 0;
  virtual void Start() = 0;
  // Whether the open output has gone (the server went away, the device was removed).
  // Quick: never waits for the device.
  virtual bool Lost() = 0;
  // Closes an open output; when it returns, render is not running and never runs again.
  virtual void Close() = 0;
  // Stops render's calls while nothing sounds (idle true), without closing the
  // output, so that the server may let the device sleep; idle false lets them flow
  // again. From the GUI thread; quick: never waits for the server. False where the
  // output cannot: it then runs on as before.
  virtual bool SetIdle(bool idle) {
    (void)idle;
    return false;
  }
};

// What the sound system's volume mixer shows of the program's stream, the same on
// every output: the program, what the stream carries, and its role (PipeWire's role
// names; a desktop's policy, such as ducking music under a call, goes by the role).
inline constexpr const char* kStreamAppName = "PARPBOX";
inline constexpr const char* kStreamName = "Backing track and clips";
inline constexpr const char* kStreamRole = "Music";

// The SDL library the output is loaded from at its first open.
inline constexpr const char* kSdlLibrary = "libSDL2-2.0.so.0";

// One of SDL's drivers, named (SDL is always given one; it never walks its own
// list). The sound libraries' own messages are kept off stderr. SDL is loaded from
// library by the first Open, on its thread; without it every Open fails with a text
// that says so, like an Open that finds no sound server. SDL's audio is one for the
// whole process, so these sinks take their turns: an Open that finds another sink
// still inside SDL for long (a close blocked on a stopped server) fails at once.
std::unique_ptr<TAudioSink> MakeSdlSink(const std::string& driver,
                                        const std::string& library = kSdlLibrary);

// SDL's driver, kept up by tries whose device failed to open, is shut down (its
// threads end) unless a device is open on it: for when another output has opened.
// Never waits: does nothing while SDL is busy.
void ReleaseSdlDriver();

// The name of PARPBOX's own PipeWire output: the grant's driver when it opened, and
// the value of SDL_AUDIODRIVER that asks for it alone.
inline constexpr const char* kOwnPipeWireDriver = "pwstream";

// PARPBOX's own output on a PipeWire server: a playback stream of libpipewire
// (loaded at the first open, never unloaded) that renders each graph cycle's frames
// into the cycle's buffer, timed by the graph's clock. Gives up within a few
// seconds on a server that does not link it. It does not ask the server first: the
// output's choice has.
std::unique_ptr<TAudioSink> MakePipeWireSink();

// The name of PARPBOX's own PulseAudio output: the grant's driver when it opened,
// and the value of SDL_AUDIODRIVER that asks for it alone.
inline constexpr const char* kOwnPulseDriver = "pastream";

// PARPBOX's own output on a PulseAudio server: a playback stream of libpulse (loaded
// at the first open, never unloaded) on a thread loop of its own, whose server holds
// a buffer and a half of it and asks for half a buffer at a time; each request is
// rendered, at most a buffer at a time, straight into the stream's memory. Idle, the stream is
// corked: the server asks for nothing and may suspend its sink. Gives up within a few seconds on a
// server that does not set the stream up; like the PipeWire stream, it does not ask the server
// first.
std::unique_ptr<TAudioSink> MakePulseSink();

// One output the choice tries: one of our own streams, or SDL with one driver.
enum class TOutputKind { Sdl, OwnPipeWire, OwnPulse };
struct TOutputChoice {
  TOutputKind kind = TOutputKind::Sdl;
  std::string sdlDriver;  // with Sdl
  bool operator==(const TOutputChoice&) const = default;
};

// What one try learnt of the sound servers, each asked once.
struct TServersSeen {
  TPipeWireServer pipeWire;
  TPulseServer pulse;
};

// The outputs one try opens, in order; none says why there is nothing to try.
struct TOutputPlan {
  std::vector<TOutputChoice> order;
  std::string none;
};

// The one place that decides which outputs a try opens, and in what order.
// asked: SDL_AUDIODRIVER, read once for the run.
//   asked "pwstream" or "pastream": that one of our own streams alone (our
//   PulseAudio stream not on a server without an output); any other value: SDL
//   with that driver alone (SDL's PipeWire driver only where a PipeWire server answers with an
//   output, its PulseAudio driver not on a server without one).
//   Unset: on a PipeWire server with an output, our own stream, and nothing else:
//   SDL's drivers would meet the same server (and SDL's PipeWire driver blocks for
//   ever on one whose session manager has gone). On one without an output, nothing
//   (it is still starting). Where PipeWire does not answer but pipewire-pulse does,
//   nothing either: PipeWire is coming up, and our stream is the one to come back
//   on, not SDL's. Elsewhere, where a PulseAudio server answers with an output,
//   our own PulseAudio stream, then SDL's PulseAudio driver; then ALSA.
// Which servers the choice needs asked about: WhatToAsk.
TOutputPlan ChooseOutputs(const std::string& asked, const TServersSeen& seen);
struct TServersToAsk {
  bool pipeWire = false;
  bool pulse = false;
};
TServersToAsk WhatToAsk(const std::string& asked);

// Where the output's choice learns of the servers and makes the outputs it opens;
// the real ones by default (tests give their own).
struct TOutputWorld {
  std::function<TPipeWireServer()> askPipeWire = &AskPipeWireServer;
  std::function<TPulseServer()> askPulse = &AskPulseServer;
  std::function<std::unique_ptr<TAudioSink>()> makeOwnPipeWire = &MakePipeWireSink;
  std::function<std::unique_ptr<TAudioSink>()> makeOwnPulse = &MakePulseSink;
  std::function<std::unique_ptr<TAudioSink>(const std::string& driver)> makeSdl =
      [](const std::string& driver) { return MakeSdlSink(driver); };
};

// The program's output: a maker of one sink per try to open. Each sink's Open asks
// the servers (once each), chooses (ChooseOutputs) and opens the chosen outputs in
// turn until one opens; Start, Lost and Close go to that one. SDL_AUDIODRIVER is
// read here, once.
std::function<std::unique_ptr<TAudioSink>()> MakeOutputChooser(TOutputWorld world = {});

// Keeps the sound libraries' own logs off stderr, through the environment they
// read: to be called before any thread starts (setenv is not safe beside threads
// that read the environment), as the program's main does.
void QuietSoundLibraryLogs();
// Gives the program's PulseAudio streams their media role through the environment
// libpulse reads (SDL's PulseAudio driver makes its stream with no properties of
// its own; libpulse adds PULSE_PROP_* to the client, whose properties every stream
// carries); a role the user set stays. Before any thread starts, as above.
void SetPulseAudioStreamRole();
