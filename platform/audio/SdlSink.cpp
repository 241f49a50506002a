#include <SDL.h>
#include <dlfcn.h>

#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "platform/audio/AudioSink.h"

namespace {

int64_t MonotonicNs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return int64_t(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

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
    // PipeWire's client library logs warnings to stderr unless told otherwise.
    setenv("PIPEWIRE_LOG_SYSTEMD", "false", 0);
    setenv("PIPEWIRE_DEBUG", "0", 0);
    return true;
  }();
  (void)done;
}

class TSdlSink : public TAudioSink {
 public:
  TSdlSink() {
    SilenceSoundLibraries();
    // SDL would otherwise take over SIGINT and SIGTERM, and Ctrl+C or kill would
    // no longer end the program.
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    // The name the sound system's volume mixer shows for our stream.
    SDL_SetHint(SDL_HINT_APP_NAME, "PARPBOX");
    SDL_SetHint(SDL_HINT_AUDIO_DEVICE_APP_NAME, "PARPBOX");
    SDL_Init(0);  // SDL's timers, which its audio threads use
  }
  ~TSdlSink() override {
    Close();
    if (driverUp_) SDL_AudioQuit();
    SDL_Quit();
  }

  TGrant Open(int rate, int frames, RenderFunction render, void* user) override {
    Close();
    render_ = render;
    user_ = user;
    std::vector<std::string> drivers;
    if (const char* asked = std::getenv("SDL_AUDIODRIVER"); asked && *asked) {
      drivers.emplace_back(asked);
    } else {
      // SDL's own order; the stand-ins (no sound card) only when asked for by name.
      for (int i = 0; i < SDL_GetNumAudioDrivers(); ++i) {
        const std::string name = SDL_GetAudioDriver(i);
        if (name != "dummy" && name != "disk") drivers.push_back(name);
      }
    }
    TGrant grant;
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
    if (device_ != 0) SDL_PauseAudioDevice(device_, 0);
  }

  bool Lost() override {
    return device_ != 0 && SDL_GetAudioDeviceStatus(device_) == SDL_AUDIO_STOPPED;
  }

  void Close() override {
    if (device_ != 0) SDL_CloseAudioDevice(device_);
    device_ = 0;
  }

 private:
  bool Try(const std::string& driver, int rate, int frames, TGrant& grant, std::string& why) {
    if (driverUp_) SDL_AudioQuit();
    driverUp_ = false;
    if (SDL_AudioInit(driver.c_str()) != 0) {
      why = SDL_GetError();
      return false;
    }
    driverUp_ = true;
    // The dummy and disk drivers stand in for a device in tests; without a delay
    // they render as fast as they can, which at real-time priority would starve
    // the whole machine. For a real device, SDL gives its audio thread the
    // time-critical priority, which with this hint means real-time scheduling
    // (through RealtimeKit where the system has it).
    const bool standIn = driver == "dummy" || driver == "disk";
    SDL_SetHint(SDL_HINT_THREAD_FORCE_REALTIME_TIME_CRITICAL, standIn ? "0" : "1");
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
        SDL_OpenAudioDevice(nullptr, 0, &want, &have, SDL_AUDIO_ALLOW_SAMPLES_CHANGE);
    if (device == 0) {
      why = SDL_GetError();
      if (why.empty()) why = "the device could not be opened";
      return false;
    }
    device_ = device;
    grant.ok = true;
    grant.frames = have.samples;
    grant.realDevice = !standIn;
    grant.error.clear();
    return true;
  }

  static void Callback(void* self, uint8_t* stream, int bytes) {
    const int64_t now = MonotonicNs();
    auto* sink = static_cast<TSdlSink*>(self);
    sink->render_(sink->user_, reinterpret_cast<float*>(stream), bytes / int(2 * sizeof(float)),
                  now);
  }

  SDL_AudioDeviceID device_ = 0;
  bool driverUp_ = false;
  RenderFunction render_ = nullptr;
  void* user_ = nullptr;
};

}  // namespace

std::unique_ptr<TAudioSink> MakeSdlSink() {
  return std::make_unique<TSdlSink>();
}
