#include <SDL.h>
#include <dlfcn.h>
#include <pulse/context.h>
#include <pulse/introspect.h>
#include <pulse/mainloop.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "platform/audio/AudioSink.h"
#include "platform/audio/MonotonicClock.h"
#include "platform/audio/SoundServers.h"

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

// What a PulseAudio server says of itself, asked through libpulse (loaded the way
// SDL loads it): whether one answered, whether it has a default sink, and whether
// it is PipeWire's pipewire-pulse.
//
// SDL 2.26's PulseAudio driver reads the server's default sink name without
// checking it, and a server with no sink at all (its only sink unloaded, a server
// still starting up) has none: SDL then crashes. So that driver is tried only when
// there is one.
struct TPulseServer {
  bool answered = false;
  bool hasSink = false;
  bool onPipeWire = false;
};

TPulseServer AskPulseServer() {
  static void* lib = dlopen("libpulse.so.0", RTLD_NOW | RTLD_GLOBAL);
  if (lib == nullptr) return {};  // SDL will say for itself what is missing
  TPulseServer server;
#define PARPBOX_PA(name) auto name##_ = reinterpret_cast<decltype(&name)>(dlsym(lib, #name))
  PARPBOX_PA(pa_mainloop_new);
  PARPBOX_PA(pa_mainloop_get_api);
  PARPBOX_PA(pa_mainloop_iterate);
  PARPBOX_PA(pa_mainloop_free);
  PARPBOX_PA(pa_context_new);
  PARPBOX_PA(pa_context_connect);
  PARPBOX_PA(pa_context_get_state);
  PARPBOX_PA(pa_context_get_server_info);
  PARPBOX_PA(pa_context_disconnect);
  PARPBOX_PA(pa_context_unref);
  PARPBOX_PA(pa_operation_get_state);
  PARPBOX_PA(pa_operation_unref);
#undef PARPBOX_PA
  if (!pa_mainloop_new_ || !pa_mainloop_get_api_ || !pa_mainloop_iterate_ || !pa_mainloop_free_ ||
      !pa_context_new_ || !pa_context_connect_ || !pa_context_get_state_ ||
      !pa_context_get_server_info_ || !pa_context_disconnect_ || !pa_context_unref_ ||
      !pa_operation_get_state_ || !pa_operation_unref_) {
    return server;
  }
  pa_mainloop* loop = pa_mainloop_new_();
  if (loop == nullptr) return server;
  pa_context* context = pa_context_new_(pa_mainloop_get_api_(loop), kStreamAppName);
  if (context != nullptr &&
      pa_context_connect_(context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) >= 0) {
    // At most two seconds for the answers, looked at every 5 ms.
    struct TAnswer {
      bool done = false;
      TPulseServer server;
    } answer;
    pa_operation* op = nullptr;
    for (int i = 0; i < 400 && !answer.done; ++i) {
      pa_mainloop_iterate_(loop, 0, nullptr);
      const pa_context_state_t state = pa_context_get_state_(context);
      if (state == PA_CONTEXT_FAILED || state == PA_CONTEXT_TERMINATED) break;  // SDL says why
      if (state == PA_CONTEXT_READY && op == nullptr) {
        op = pa_context_get_server_info_(
            context,
            [](pa_context*, const pa_server_info* info, void* user) {
              auto* a = static_cast<TAnswer*>(user);
              a->server.answered = info != nullptr;
              a->server.hasSink = info != nullptr && info->default_sink_name != nullptr &&
                                  info->default_sink_name[0] != '\0';
              a->server.onPipeWire = info != nullptr && info->server_name != nullptr &&
                                     std::strstr(info->server_name, "PipeWire") != nullptr;
              a->done = true;
            },
            &answer);
        if (op == nullptr) break;
      }
      if (!answer.done) usleep(5000);
    }
    if (op != nullptr) pa_operation_unref_(op);
    if (answer.done) server = answer.server;
    pa_context_disconnect_(context);
  }
  if (context != nullptr) pa_context_unref_(context);
  pa_mainloop_free_(loop);
  return server;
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
  void* lib = dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (lib == nullptr) {
    const char* text = dlerror();
    why = "the sound library could not be loaded (" + std::string(text ? text : library) + ")";
    return false;
  }
  bool found = true;
  auto find = [&](auto& function, const char* name) {
    function = reinterpret_cast<std::remove_reference_t<decltype(function)>>(dlsym(lib, name));
    if (function == nullptr && found) {
      found = false;
      why = "the sound library " + library + " lacks " + name;
    }
  };
#define PARPBOX_SDL_FIND(name) find(api.name, "SDL_" #name);
  PARPBOX_SDL_FUNCTIONS(PARPBOX_SDL_FIND)
#undef PARPBOX_SDL_FIND
  return found;
}

class TSdlSink : public TAudioSink {
 public:
  explicit TSdlSink(std::string library) : library_(std::move(library)) {}
  ~TSdlSink() override {
    if (!loaded_) return;
    Close();
    if (driverUp_) sdl_.AudioQuit();
    sdl_.Quit();
  }

  TGrant Open(int rate, int frames, RenderFunction render, void* user) override {
    TGrant grant;
    if (!Load(grant.error)) return grant;  // no output, as with no sound server
    Close();
    render_ = render;
    user_ = user;
    std::vector<std::string> drivers;
    if (const char* asked = std::getenv("SDL_AUDIODRIVER"); asked && *asked) {
      drivers.emplace_back(asked);
    } else {
      // The sound servers of Linux desktops, then ALSA. On PipeWire its own driver
      // first: measured there (README), it sounded 10 ms sooner than through
      // pipewire-pulse and underran less. The others only when asked for by name:
      // the stand-ins (dummy, disk) are no sound card, and sndio and OSS are no
      // desktop's output here (libsndio also writes its failures to stderr).
      pulse_ = AskPulseServer();
      const std::vector<std::string> order =
          pulse_.onPipeWire ? std::vector<std::string>{"pipewire", "pulseaudio", "alsa"}
                            : std::vector<std::string>{"pulseaudio", "pipewire", "alsa"};
      for (const std::string& name : order) {
        for (int i = 0; i < sdl_.GetNumAudioDrivers(); ++i) {
          if (name == sdl_.GetAudioDriver(i)) drivers.push_back(name);
        }
      }
    }
    std::string tried;
    for (const std::string& driver : drivers) {
      std::string why;
      if (Try(driver, rate, frames, grant, why)) return grant;
      tried += (tried.empty() ? "" : "; ") + driver + ": " + why;
    }
    grant.ok = false;
    grant.error = tried.empty() ? "no sound driver is built into SDL" : tried;
    return grant;
  }

  void Start() override {
    if (device_ != 0) sdl_.PauseAudioDevice(device_, 0);
  }

  bool Lost() override {
    return device_ != 0 && sdl_.GetAudioDeviceStatus(device_) == SDL_AUDIO_STOPPED;
  }

  void Close() override {
    if (device_ != 0) sdl_.CloseAudioDevice(device_);
    device_ = 0;
  }

 private:
  // The first open loads SDL and sets it up; later ones find it loaded. A library
  // that could not be loaded is tried again at the next open.
  bool Load(std::string& why) {
    if (loaded_) return true;
    if (!LoadSdl(library_, sdl_, why)) return false;
    loaded_ = true;
    SilenceSoundLibraries();
    // SDL would otherwise take over SIGINT and SIGTERM, and Ctrl+C or kill would
    // no longer end the program.
    sdl_.SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    // What the volume mixer shows of the stream (AudioSink.h). SDL reads its hints
    // without a lock, so every hint is set here, before SDL starts a thread of its
    // own. SDL 2.26's PipeWire driver takes the role from its hint; its PulseAudio
    // driver makes its stream without properties, so there the stream has its name
    // and the program's, and no role.
    sdl_.SetHint(SDL_HINT_APP_NAME, kStreamAppName);
    sdl_.SetHint(SDL_HINT_AUDIO_DEVICE_APP_NAME, kStreamAppName);
    sdl_.SetHint(SDL_HINT_AUDIO_DEVICE_STREAM_NAME, kStreamName);
    sdl_.SetHint(SDL_HINT_AUDIO_DEVICE_STREAM_ROLE, kStreamRole);
    sdl_.Init(0);  // SDL's timers, which its audio threads use
    return true;
  }

  bool Try(const std::string& driver, int rate, int frames, TGrant& grant, std::string& why) {
    if (driverUp_) sdl_.AudioQuit();
    driverUp_ = false;
    if (driver == "pulseaudio") {
      pulse_ = AskPulseServer();
      if (pulse_.answered && !pulse_.hasSink) {
        why = "the sound server has no output";
        return false;
      }
    }
    if (driver == "pipewire") {
      const TPipeWireServer server = AskPipeWireServer();
      if (server.asked && !server.answered) {
        why = "no PipeWire server answered";
        return false;
      }
      if (server.asked && !server.hasSink) {
        why = "the sound server has no output";
        return false;
      }
    }
    // The dummy and disk drivers stand in for a device in tests; without a delay
    // they render as fast as they can, which at real-time priority would starve
    // the whole machine. For a real device, SDL gives its audio thread the
    // time-critical priority, which with this hint means real-time scheduling
    // (through RealtimeKit where the system has it). Set while no SDL thread runs:
    // the driver's own threads (PulseAudio's hotplug thread) start in AudioInit and
    // read the thread hints.
    const bool standIn = driver == "dummy" || driver == "disk";
    sdl_.SetHint(SDL_HINT_THREAD_FORCE_REALTIME_TIME_CRITICAL, standIn ? "0" : "1");
    if (sdl_.AudioInit(driver.c_str()) != 0) {
      why = sdl_.GetError();
      return false;
    }
    driverUp_ = true;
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
        sdl_.OpenAudioDevice(nullptr, 0, &want, &have, SDL_AUDIO_ALLOW_SAMPLES_CHANGE);
    if (device == 0) {
      why = sdl_.GetError();
      if (why.empty()) why = "the device could not be opened";
      return false;
    }
    device_ = device;
    grant.ok = true;
    grant.frames = have.samples;
    grant.realDevice = !standIn;
    grant.error.clear();
    grant.driver = driver;
    return true;
  }

  static void Callback(void* self, uint8_t* stream, int bytes) {
    const int64_t now = MonotonicNs();
    auto* sink = static_cast<TSdlSink*>(self);
    sink->render_(sink->user_, reinterpret_cast<float*>(stream), bytes / int(2 * sizeof(float)),
                  now);
  }

  const std::string library_;
  TSdlApi sdl_;
  bool loaded_ = false;
  SDL_AudioDeviceID device_ = 0;
  bool driverUp_ = false;
  TPulseServer pulse_;
  RenderFunction render_ = nullptr;
  void* user_ = nullptr;
};

}  // namespace

void QuietSoundLibraryLogs() {
  // PipeWire's client library logs warnings to stderr unless told otherwise; a
  // setting the user made stays.
  setenv("PIPEWIRE_LOG_SYSTEMD", "false", 0);
  setenv("PIPEWIRE_DEBUG", "0", 0);
}

std::unique_ptr<TAudioSink> MakeSdlSink(const std::string& library) {
  return std::make_unique<TSdlSink>(library);
}
