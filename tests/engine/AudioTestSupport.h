#pragma once

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <QByteArray>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "engine/audio/AudioEngine.h"
#include "engine/audio/ClipBank.h"

namespace audiotest {

// Looks at the condition every `between` (yields when zero) until it holds; false
// when it has not held within `bound`. The bound only catches what never comes, so it
// is generous: a busy machine (a busy loop per core, the tests at nice 19) passes.
inline bool Await(const std::function<bool()>& condition,
                  std::chrono::milliseconds between = std::chrono::milliseconds(5),
                  std::chrono::milliseconds bound = std::chrono::seconds(30)) {
  const auto giveUp = std::chrono::steady_clock::now() + bound;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > giveUp) return false;
    if (between.count() > 0) {
      std::this_thread::sleep_for(between);
    } else {
      std::this_thread::yield();
    }
  }
  return true;
}

// A canonical 44-byte-header WAVE file of 8-bit samples (interleaved when stereo).
inline QByteArray MakeWave(int channels, int rate, const std::vector<uint8_t>& samples) {
  QByteArray bytes;
  auto le32 = [&bytes](uint32_t v) {
    for (int i = 0; i < 4; ++i) bytes.append(char((v >> (8 * i)) & 0xFF));
  };
  auto le16 = [&bytes](uint16_t v) {
    bytes.append(char(v & 0xFF));
    bytes.append(char(v >> 8));
  };
  bytes.append("RIFF");
  le32(uint32_t(36 + samples.size()));
  bytes.append("WAVE");
  bytes.append("fmt ");
  le32(16);
  le16(1);
  le16(uint16_t(channels));
  le32(uint32_t(rate));
  le32(uint32_t(rate * channels));
  le16(uint16_t(channels));
  le16(8);
  bytes.append("data");
  le32(uint32_t(samples.size()));
  bytes.append(reinterpret_cast<const char*>(samples.data()), qsizetype(samples.size()));
  return bytes;
}

// A clip of frames copies of one sample value on every channel.
inline QByteArray ConstantWave(int channels, int rate, int64_t frames, uint8_t value) {
  return MakeWave(channels, rate, std::vector<uint8_t>(size_t(frames * channels), value));
}

// The float a mixer makes of an 8-bit sample.
inline float U8(uint8_t value) {
  return float(int(value) - 128) / 128.0f;
}

// A clip source over a map from resource path to bytes, counting its fetches.
struct ClipMap {
  std::map<std::string, QByteArray> files;
  std::shared_ptr<int> fetches = std::make_shared<int>(0);
  ClipBank::Source Source() const {
    auto files = this->files;
    auto count = fetches;
    return [files, count](const std::string& path) {
      ++*count;
      auto it = files.find(path);
      return it == files.end() ? QByteArray() : it->second;
    };
  }
};

// Renders frames frames from a manual engine.
inline std::vector<float> Render(AudioEngine& engine, int frames) {
  std::vector<float> out(size_t(frames) * 2, 99.0f);
  engine.RenderFrames(out.data(), frames);
  return out;
}

// Renders until the track stands stopped (or a limit of frames), in steps of step frames.
inline int64_t RenderUntilStopped(AudioEngine& engine, int step, int64_t limit) {
  std::vector<float> out(size_t(step) * 2);
  int64_t frames = 0;
  while (engine.Mode() == TMPModes::mpPlaying && frames < limit) {
    engine.RenderFrames(out.data(), step);
    frames += step;
  }
  return frames;
}

inline std::string Fixture(const std::string& name) {
  return std::string(PARPBOX_BUILD_DIR) + "/fixtures/audio/" + name;
}

// Sets an environment variable for the life of the object, then puts back the old value.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    setenv(name, value, 1);
  }
  ~ScopedEnv() {
    if (old_) {
      setenv(name_.c_str(), old_->c_str(), 1);
    } else {
      unsetenv(name_.c_str());
    }
  }

 private:
  std::string name_;
  std::optional<std::string> old_;
};

// A unix socket bound at path; listening, or closed at once (its file left
// behind, as a killed server leaves it). -1 when it cannot be made.
inline int BindSocket(const std::string& path, bool listening) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
  const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
      (listening && listen(fd, 4) != 0)) {
    if (fd >= 0) close(fd);
    return -1;
  }
  if (listening) return fd;
  close(fd);
  return -2;
}

}  // namespace audiotest
