#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/audio/SoundServers.h"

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
};

// What the sound system's volume mixer shows of the program's stream, the same on
// every output: the program, what the stream carries, and its role (PipeWire's role
// names; a desktop's policy, such as ducking music under a call, goes by the role).
inline constexpr const char* kStreamAppName = "PARPBOX";
inline constexpr const char* kStreamName = "Backing track and clips";
inline constexpr const char* kStreamRole = "Music";

// The SDL library the output is loaded from at its first open.
inline constexpr const char* kSdlLibrary = "libSDL2-2.0.so.0";

// The default output through SDL: the driver SDL_AUDIODRIVER names, or else each
// of SDL's drivers in its own order until one opens. The sound libraries' own
// messages are kept off stderr. SDL is loaded from library by the first Open, on
// its thread; without it every Open fails with a text that says so, like an Open
// that finds no sound server.
std::unique_ptr<TAudioSink> MakeSdlSink(const std::string& library = kSdlLibrary);

// The name of PARPBOX's own PipeWire output: the grant's driver when it opened, and
// the value of SDL_AUDIODRIVER that asks for it alone.
inline constexpr const char* kOwnPipeWireDriver = "pwstream";

// PARPBOX's own output on a PipeWire server: a playback stream of libpipewire
// (loaded at the first open, never unloaded) that renders each graph cycle's frames
// into the cycle's buffer, timed by the graph's clock. Opens only where a PipeWire
// server answers with an audio sink, within a few seconds at most.
std::unique_ptr<TAudioSink> MakePipeWireSink();

// The program's output. SDL_AUDIODRIVER unset: on a PipeWire server with an output,
// our own PipeWire stream first, then SDL's drivers in their order; on a PipeWire
// server without one, nothing else is tried (every driver would meet the same
// server); elsewhere SDL's drivers. SDL_AUDIODRIVER=pwstream: our own stream alone;
// any other value: SDL with that driver alone.
std::unique_ptr<TAudioSink> MakeOutputSink();
// The same, made of the given outputs and the probe of the PipeWire server (tests).
std::unique_ptr<TAudioSink> MakeOutputSink(std::unique_ptr<TAudioSink> own,
                                           std::unique_ptr<TAudioSink> sdl,
                                           std::function<TPipeWireServer()> askPipeWire);

// Keeps the sound libraries' own logs off stderr, through the environment they
// read: to be called before any thread starts (setenv is not safe beside threads
// that read the environment), as the program's main does.
void QuietSoundLibraryLogs();
