#include <SDL.h>
#include <dlfcn.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "engine/audio/AudioSink.h"
#include "engine/audio/LibraryTable.h"
#include "engine/audio/MonotonicClock.h"
#include "engine/audio/SoundServers.h"

namespace {

// libasound writes every failed open to stderr (eight lines where no sound card is);
// its messages go through one handler, which is replaced by one that says nothing.
// The library is the one SDL loads itself, so the handler holds for SDL's use of it.
void QuietAlsaMessages(const char*, int, const char*, int, const char*, ...) {}

void SilenceSoundLibraries() {
  static const bool done = [] {
    if (void* alsa = dlopen("libasound.so.2", RTLD_NOW | RTLD_GLOBAL)) {
      using SetHandler = int (*)(void (*)(const char*, int, const char*, int, const char*, ...));
      if (auto set = reinterpret_cast<SetHandler>(dlsym(alsa, "snd_lib_error_set_handler"))) {
        set(&QuietAlsaMessages);
      }
      // Kept loaded: SDL opens the same library, with the handler in place.
    }
    return true;
  }();
  (void)done;
}

// SDL is loaded by the sink itself when it first opens an output, on the thread
// that opens it, not by the dynamic linker at exec: linked to the program, SDL and
// the thirty-odd libraries it pulls in would be loaded before main (about 10 ms here),
// ahead of the window. SDL's headers give the types; this table holds the functions
// the sink calls, found by name in the loaded library.
// clang-format off
#define PARPBOX_SDL_FUNCTIONS(X)                                               \
  X(SetHint) X(Init) X(Quit) X(GetError)                                       \
  X(GetNumAudioDrivers) X(GetAudioDriver) X(AudioInit) X(AudioQuit)            \
  X(OpenAudioDevice) X(PauseAudioDevice) X(GetAudioDeviceStatus) X(CloseAudioDevice)
// clang-format on

struct TSdlApi {
#define PARPBOX_SDL_FIELD(name) decltype(&SDL_##name) name = nullptr;
  PARPBOX_SDL_FUNCTIONS(PARPBOX_SDL_FIELD)
#undef PARPBOX_SDL_FIELD
};

// Loads the library and finds every function of the table; false with a text when
// the library or one of its functions is missing. A loaded library stays loaded for
// the rest of the run (SDL's own threads and exit handlers live in it).
bool LoadSdl(const std::string& library, TSdlApi& api, std::string& why) {
  TLibraryTable table;
  table.Load(library.c_str(), RTLD_NOW | RTLD_LOCAL, "sound");
  const std::string named = "the sound library " + library;
#define PARPBOX_SDL_FIND(name) table.Find(api.name, "SDL_" #name, named.c_str());
  PARPBOX_SDL_FUNCTIONS(PARPBOX_SDL_FIND)
#undef PARPBOX_SDL_FIND
  why = table.problem;
  return why.empty();
}

// SDL's audio is one for the whole process: the library, its driver and its
// devices. Every sink uses it through this state, one call at a time (the lane); a
// sink that finds the lane held longer than kLaneWaitMs (a call blocked in a
// driver on a half-gone server) fails at once, so that no try waits behind it.
struct TSdlState {
  std::timed_mutex lane;
  std::string library;  // the library loaded, once loaded
  TSdlApi sdl;
  bool loaded = false;
  // The driver up, if any. A driver whose device failed to open stays up for the next
  // try of the same driver: an outage then tries the device alone, once a second, for
  // SDL_AudioInit and SDL_AudioQuit of SDL's ALSA driver leave a few bytes behind each
  // time (bench/RetryMemoryBench).
  bool driverUp = false;
  std::string upDriver;
  // The sink whose device is open on it, if any.
  const void* owner = nullptr;

  // With the lane held.
  void QuitDriver() {
    if (driverUp) sdl.AudioQuit();
    driverUp = false;
    upDriver.clear();
    owner = nullptr;
  }
};

TSdlState& Sdl() {
  static TSdlState* state = new TSdlState;  // never destroyed: SDL's threads may outlive main
  return *state;
}

constexpr int kLaneWaitMs = 500;

class TSdlSink : public TAudioSink {
 public:
  TSdlSink(std::string library, std::string driver)
      : library_(std::move(library)), driver_(std::move(driver)) {}
  ~TSdlSink() override { Close(); }

  TGrant Open(int rate, int frames, RenderFunction render, void* user) override {
    TGrant grant;
    std::unique_lock lane(Sdl().lane, std::chrono::milliseconds(kLaneWaitMs));
    if (!lane.owns_lock()) {
      grant.error = driver_ + ": SDL is still busy with an earlier device";
      return grant;
    }
    if (!Load(grant.error)) return grant;  // no output, as with no sound server
    CloseLocked();
    render_ = render;
    user_ = user;
    std::string why;
    if (Try(rate, frames, grant, why)) return grant;
    grant.ok = false;
    grant.error = driver_ + ": " + why;
    return grant;
  }

  void Start() override {
    std::lock_guard lane(Sdl().lane);
    if (device_ != 0) Sdl().sdl.PauseAudioDevice(device_, 0);
  }

  // Reads what SDL's audio thread set; takes no lock.
  bool Lost() override {
    return device_ != 0 && Sdl().sdl.GetAudioDeviceStatus(device_) == SDL_AUDIO_STOPPED;
  }

  void Close() override {
    if (device_ == 0) return;
    std::lock_guard lane(Sdl().lane);
    CloseLocked();
  }

 private:
  // With the lane held. The driver goes with the device (SDL's PulseAudio driver
  // keeps a thread and a connection of its own while it is up).
  void CloseLocked() {
    TSdlState& state = Sdl();
    if (device_ == 0) return;
    // A device a later sink's open took the driver from is gone with it already.
    if (state.owner == this) {
      state.sdl.CloseAudioDevice(device_);
      state.QuitDriver();
    }
    device_ = 0;
  }

  // The first open loads SDL and sets it up; later ones find it loaded. A library
  // that could not be loaded is tried again at the next open.
  bool Load(std::string& why) {
    TSdlState& state = Sdl();
    if (state.loaded && state.library != library_) {
      // Another library asked for than the one in use (tests): it must load, but the
      // one in use stays the one used.
      TSdlApi other;
      return LoadSdl(library_, other, why);
    }
    if (state.loaded) return true;
    if (!LoadSdl(library_, state.sdl, why)) return false;
    state.loaded = true;
    state.library = library_;
    SilenceSoundLibraries();
    // SDL would otherwise take over SIGINT and SIGTERM, and Ctrl+C or kill would
    // no longer end the program.
    state.sdl.SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    // What the volume mixer shows of the stream (AudioSink.h). SDL reads its hints
    // without a lock, so every hint is set here, once, before SDL starts a thread of
    // its own. SDL 2.26's PipeWire driver takes the role from its hint; its
    // PulseAudio driver makes its stream without properties, so there the stream has
    // its name and the program's, and no role.
    state.sdl.SetHint(SDL_HINT_APP_NAME, kStreamAppName);
    state.sdl.SetHint(SDL_HINT_AUDIO_DEVICE_APP_NAME, kStreamAppName);
    state.sdl.SetHint(SDL_HINT_AUDIO_DEVICE_STREAM_NAME, kStreamName);
    state.sdl.SetHint(SDL_HINT_AUDIO_DEVICE_STREAM_ROLE, kStreamRole);
    // The dummy and disk drivers stand in for a device in tests; without a delay
    // they render as fast as they can, which at real-time priority would starve the
    // whole machine. For a real device, SDL gives its audio thread the time-critical
    // priority, which with this hint means real-time scheduling (through RealtimeKit
    // where the system has it). The driver is the same for the whole run (the
    // output's choice reads SDL_AUDIODRIVER once), so the hint is too.
    state.sdl.SetHint(SDL_HINT_THREAD_FORCE_REALTIME_TIME_CRITICAL, StandIn() ? "0" : "1");
    state.sdl.Init(0);  // SDL's timers, which its audio threads use
    return true;
  }

  bool StandIn() const { return driver_ == "dummy" || driver_ == "disk"; }

  // With the lane held.
  bool Try(int rate, int frames, TGrant& grant, std::string& why) {
    TSdlState& state = Sdl();
    // An earlier sink's device not closed yet goes with its driver, as SDL's audio is
    // one for the whole process.
    if (state.owner != nullptr || state.upDriver != driver_) {
      state.QuitDriver();
      if (state.sdl.AudioInit(driver_.c_str()) != 0) {
        why = state.sdl.GetError();
        return false;
      }
      state.driverUp = true;
      state.upDriver = driver_;
    }
    SDL_AudioSpec want{};
    want.freq = rate;
    want.format = AUDIO_F32SYS;
    want.channels = 2;
    want.samples = uint16_t(frames);
    want.callback = &TSdlSink::Callback;
    want.userdata = this;
    SDL_AudioSpec have{};
    // The engine keeps its rate (the track is decoded at it); SDL converts for a
    // device that runs at another. The buffer size is the device's choice.
    const SDL_AudioDeviceID device =
        state.sdl.OpenAudioDevice(nullptr, 0, &want, &have, SDL_AUDIO_ALLOW_SAMPLES_CHANGE);
    if (device == 0) {
      why = state.sdl.GetError();
      if (why.empty()) why = "the device could not be opened";
      return false;  // the driver stays up for the next try
    }
    device_ = device;
    state.owner = this;
    grant.ok = true;
    grant.frames = have.samples;
    grant.realDevice = !StandIn();
    grant.error.clear();
    grant.driver = driver_;
    return true;
  }

  static void Callback(void* self, uint8_t* stream, int bytes) {
    const int64_t now = MonotonicNs();
    auto* sink = static_cast<TSdlSink*>(self);
    sink->render_(sink->user_, reinterpret_cast<float*>(stream), bytes / int(2 * sizeof(float)),
                  now);
  }

  const std::string library_;
  const std::string driver_;
  SDL_AudioDeviceID device_ = 0;
  RenderFunction render_ = nullptr;
  void* user_ = nullptr;
};

}  // namespace

void ReleaseSdlDriver() {
  TSdlState& state = Sdl();
  std::unique_lock lane(state.lane, std::try_to_lock);
  if (!lane.owns_lock() || state.owner != nullptr) return;
  state.QuitDriver();
}

void QuietSoundLibraryLogs() {
  // PipeWire's client library logs warnings to stderr unless told otherwise; a
  // setting the user made stays.
  setenv("PIPEWIRE_LOG_SYSTEMD", "false", 0);
  setenv("PIPEWIRE_DEBUG", "0", 0);
}

void SetPulseAudioStreamRole() {
  // PulseAudio's role names are lower case ("music"), as pipewire-pulse gives them.
  setenv("PULSE_PROP_media.role", "music", 0);
}

std::unique_ptr<TAudioSink> MakeSdlSink(const std::string& driver, const std::string& library) {
  return std::make_unique<TSdlSink>(library, driver);
}
