#include "tools/parpbox-tool/Wav.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <cstring>

namespace {

void Put16(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
}

void Put32(uint8_t* p, uint32_t v) {
  Put16(p, v);
  Put16(p + 2, v >> 16);
}

constexpr int kHeaderBytes = 44;

// The new file being written, for the signal handler to remove: a fixed buffer,
// since a handler may only make async-signal-safe calls.
char g_pendingFile[4096];

void RemovePendingAndDie(int sig) {
  if (g_pendingFile[0] != '\0') ::unlink(g_pendingFile);
  std::signal(sig, SIG_DFL);
  std::raise(sig);
}

void Pending(const std::string& path) {
  if (path.empty()) {
    g_pendingFile[0] = '\0';
    return;
  }
  std::snprintf(g_pendingFile, sizeof g_pendingFile, "%s", path.c_str());
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) std::signal(sig, RemovePendingAndDie);
}

// Data bytes a WAV file can hold: its sizes are 32-bit.
constexpr uint64_t kMaxData = 0xffffffffu - (kHeaderBytes - 8);

}  // namespace

TWavWriter::~TWavWriter() {
  Discard();
}

void TWavWriter::Discard() {
  if (file_ && !toStdout_) std::fclose(file_);
  file_ = nullptr;
  if (!temp_.empty()) {
    ::unlink(temp_.c_str());
    Pending({});
    temp_.clear();
  }
}

int16_t TWavWriter::ToSample(float value) {
  if (!(value == value)) return 0;  // NaN
  const float clamped = value > 1.0f ? 1.0f : (value < -1.0f ? -1.0f : value);
  return static_cast<int16_t>(std::lround(clamped * 32767.0f));
}

bool TWavWriter::Fail(const char* what) {
  error_ = (toStdout_ ? std::string("standard output") : path_) + ": " + what + ": " +
           std::strerror(errno);
  Discard();
  return false;
}

bool TWavWriter::Create(const std::string& path, int rate) {
  path_ = path;
  if (path == "-") {
    toStdout_ = true;
    file_ = stdout;
    // Sizes are filled in only on an output that seeks and does not append (">>").
    const off_t at = ::lseek(STDOUT_FILENO, 0, SEEK_CUR);
    const int flags = ::fcntl(STDOUT_FILENO, F_GETFL);
    start_ = at >= 0 && flags >= 0 && !(flags & O_APPEND) ? at : -1;
  } else {
    // A symbolic link to a file is written through: the file it names is replaced.
    if (char* target = ::realpath(path.c_str(), nullptr)) {
      path_ = target;
      std::free(target);
    }
    // An earlier file is replaced only where it could have been written over, and
    // keeps its permissions.
    struct stat old;
    const bool exists = ::stat(path_.c_str(), &old) == 0;
    if (exists && S_ISDIR(old.st_mode)) {
      errno = EISDIR;
      return Fail("cannot create");
    }
    if (exists && ::access(path_.c_str(), W_OK) != 0) return Fail("cannot create");
    const size_t slash = path_.rfind('/');
    const std::string folder = slash == std::string::npos ? "" : path_.substr(0, slash + 1);
    const std::string name = slash == std::string::npos ? path_ : path_.substr(slash + 1);
    std::string temp = folder + "." + name + ".XXXXXX";
    const int fd = ::mkstemp(temp.data());
    if (fd < 0) return Fail("cannot create");
    temp_ = temp;
    Pending(temp_);
    const mode_t mask = ::umask(0);
    ::umask(mask);
    ::fchmod(fd, exists ? old.st_mode & 07777 : 0666 & ~mask);
    file_ = ::fdopen(fd, "wb");
    if (!file_) {
      ::close(fd);
      return Fail("cannot create");
    }
  }
  uint8_t header[kHeaderBytes] = {};
  std::memcpy(header, "RIFF", 4);
  Put32(header + 4, 0xffffffffu);  // until Finish: as long as the stream
  std::memcpy(header + 8, "WAVEfmt ", 8);
  Put32(header + 16, 16);                      // format chunk size
  Put16(header + 20, 1);                       // PCM
  Put16(header + 22, 2);                       // channels
  Put32(header + 24, uint32_t(rate));          // frames per second
  Put32(header + 28, uint32_t(rate) * 2 * 2);  // bytes per second
  Put16(header + 32, 4);                       // bytes per frame
  Put16(header + 34, 16);                      // bits per sample
  std::memcpy(header + 36, "data", 4);
  Put32(header + 40, 0xffffffffu);
  if (std::fwrite(header, 1, kHeaderBytes, file_) != kHeaderBytes) return Fail("cannot write");
  return true;
}

bool TWavWriter::Write(const float* frames, int count) {
  if (!file_) return false;
  if (uint64_t(frames_ + count) * 4 > kMaxData) {
    errno = EFBIG;
    return Fail("too long for a WAV file");
  }
  scratch_.resize(size_t(count) * 2);
  for (size_t i = 0; i < scratch_.size(); ++i) {
    const uint16_t s = static_cast<uint16_t>(ToSample(frames[i]));
    // Little-endian on every host.
    uint8_t* p = reinterpret_cast<uint8_t*>(&scratch_[i]);
    p[0] = uint8_t(s);
    p[1] = uint8_t(s >> 8);
  }
  if (std::fwrite(scratch_.data(), 4, size_t(count), file_) != size_t(count))
    return Fail("cannot write");
  frames_ += count;
  return true;
}

bool TWavWriter::Finish() {
  if (!file_) return false;
  const uint64_t data = uint64_t(frames_) * 4;
  uint8_t size[4];
  // A pipe cannot seek: its header keeps the sizes of a stream.
  if (std::fflush(file_) != 0) return Fail("cannot write");
  if (start_ >= 0) {
    Put32(size, uint32_t(data + kHeaderBytes - 8));
    if (std::fseek(file_, long(start_ + 4), SEEK_SET) != 0 || std::fwrite(size, 1, 4, file_) != 4)
      return Fail("cannot write");
    Put32(size, uint32_t(data));
    if (std::fseek(file_, long(start_ + 40), SEEK_SET) != 0 || std::fwrite(size, 1, 4, file_) != 4)
      return Fail("cannot write");
  }
  if (toStdout_) {
    if (std::fflush(file_) != 0) return Fail("cannot write");
    file_ = nullptr;
    return true;
  }
  const int closed = std::fclose(file_);
  file_ = nullptr;
  if (closed != 0) return Fail("cannot write");
  if (::rename(temp_.c_str(), path_.c_str()) != 0) return Fail("cannot write");
  Pending({});
  temp_.clear();
  return true;
}

bool WriteWholeFile(const std::string& path, const void* bytes, size_t size, std::string& error) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) {
    error = path + ": cannot create: " + std::strerror(errno);
    return false;
  }
  const bool written = std::fwrite(bytes, 1, size, f) == size;
  const bool closed = std::fclose(f) == 0;
  if (!written || !closed) {
    error = path + ": cannot write: " + std::strerror(errno);
    return false;
  }
  return true;
}
