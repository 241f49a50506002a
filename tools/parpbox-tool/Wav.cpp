#include "tools/parpbox-tool/Wav.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <bit>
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

// The new file is removed when the render is interrupted. A signal that was
// ignored when the program started (nohup ignores SIGHUP, a shell's trap '' INT)
// stays ignored: the render then goes on and puts its file in place.
void Pending(const std::string& path) {
  if (path.empty()) {
    g_pendingFile[0] = '\0';
    return;
  }
  std::snprintf(g_pendingFile, sizeof g_pendingFile, "%s", path.c_str());
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
    struct sigaction now {};
    if (::sigaction(sig, nullptr, &now) != 0 || now.sa_handler == SIG_IGN) continue;
    struct sigaction remove {};
    remove.sa_handler = RemovePendingAndDie;
    sigemptyset(&remove.sa_mask);
    ::sigaction(sig, &remove, nullptr);
  }
}

std::string Reason(int error) {
  return std::strerror(error);
}

// What a render never writes to, said of a device or a socket.
const char* kOnlyFilesPipesAndDevices =
    "the render writes to files, pipes and character devices only";

}  // namespace

TWavOutput ExamineWavOutput(const std::string& path) {
  TWavOutput out;
  if (path == "-") {
    out.toStdout = true;
    out.name = "standard output";
    struct stat st {};
    if (::fstat(STDOUT_FILENO, &st) != 0) {
      out.error = "standard output: " + Reason(errno);
    } else if (::isatty(STDOUT_FILENO) == 1) {
      out.error =
          "standard output is a terminal, which a WAV file would only garble; redirect it to a "
          "file or a pipe";
    } else if (S_ISBLK(st.st_mode)) {
      out.error =
          std::string("standard output is a block device (a disk); ") + kOnlyFilesPipesAndDevices;
    } else {
      // Sizes are filled in afterwards only on a file that is not appended to (">>").
      const int flags = ::fcntl(STDOUT_FILENO, F_GETFL);
      out.needsLength = !S_ISREG(st.st_mode) || flags < 0 || (flags & O_APPEND) ||
                        ::lseek(STDOUT_FILENO, 0, SEEK_CUR) < 0;
    }
    return out;
  }
  out.name = path;
  struct stat link {};
  if (::lstat(path.c_str(), &link) != 0) {
    if (errno != ENOENT) out.error = path + ": cannot create: " + Reason(errno);
    return out;  // a new file
  }
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    out.error = S_ISLNK(link.st_mode) && errno == ENOENT
                    ? path + ": a symbolic link to nothing, which is not written through"
                    : path + ": cannot create: " + Reason(errno);
    return out;
  }
  if (S_ISDIR(st.st_mode)) {
    out.error = path + ": cannot create: " + Reason(EISDIR);
  } else if (S_ISFIFO(st.st_mode)) {
    out.direct = out.needsLength = true;
  } else if (S_ISCHR(st.st_mode)) {
    out.direct = out.needsLength = true;
    const int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
      out.error = path + ": cannot open: " + Reason(errno);
    } else {
      if (::isatty(fd) == 1)
        out.error = path + ": a terminal, which a WAV file would only garble; choose a file";
      ::close(fd);
    }
  } else if (S_ISBLK(st.st_mode)) {
    out.error = path + ": a block device (a disk); " + kOnlyFilesPipesAndDevices;
  } else if (!S_ISREG(st.st_mode)) {
    out.error = path + ": a socket; " + kOnlyFilesPipesAndDevices;
  }
  return out;
}

TWavWriter::~TWavWriter() {
  Discard();
}

void TWavWriter::Discard() {
  if (file_ && !output_.toStdout) std::fclose(file_);
  file_ = nullptr;
  if (!temp_.empty()) {
    ::unlink(temp_.c_str());
    Pending({});
    temp_.clear();
  }
}

int16_t TWavWriter::ToSample(float value) {
  // Written without branches, so that a block converts in vector instructions.
  float clamped = value > 1.0f ? 1.0f : (value < -1.0f ? -1.0f : value);
  clamped = value == value ? clamped : 0.0f;  // NaN: silence
  const double scaled = double(clamped * 32767.0f);
  // Rounded half away from zero, as lround does, without a library call: a float
  // and a half add up exactly in a double, and the conversion cuts toward zero.
  return static_cast<int16_t>(scaled + (scaled < 0 ? -0.5 : 0.5));
}

bool TWavWriter::Fail(const char* what, int error) {
  error_ = output_.name + ": " + what + (error != 0 ? ": " + Reason(error) : std::string());
  Discard();
  return false;
}

bool TWavWriter::Create(const std::string& path, int rate, int64_t frames) {
  output_ = ExamineWavOutput(path);
  if (!output_.error.empty()) {
    error_ = output_.error;
    return false;
  }
  path_ = path;
  announced_ = frames;
  if (frames >= 0 && uint64_t(frames) * 4 > kMaxDataBytes)
    return Fail("too long for a WAV file", 0);
  if (output_.toStdout) {
    file_ = stdout;
    start_ = output_.needsLength ? -1 : ::lseek(STDOUT_FILENO, 0, SEEK_CUR);
  } else if (output_.direct) {
    // A FIFO opens when its reader comes; told on a terminal, so that nobody wonders.
    int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0 && errno == ENXIO) {
      if (::isatty(STDERR_FILENO) == 1)
        std::fprintf(stderr, "parpbox-tool: %s: waiting for a reader of the FIFO\n", path.c_str());
      do {
        fd = ::open(path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
      } while (fd < 0 && errno == EINTR);
    }
    if (fd < 0) return Fail("cannot open", errno);
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    file_ = ::fdopen(fd, "wb");
    if (!file_) {
      const int error = errno;
      ::close(fd);
      return Fail("cannot open", error);
    }
    start_ = -1;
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
    if (exists && ::access(path_.c_str(), W_OK) != 0) return Fail("cannot create", errno);
    const size_t slash = path_.rfind('/');
    const std::string folder = slash == std::string::npos ? "" : path_.substr(0, slash + 1);
    const std::string name = slash == std::string::npos ? path_ : path_.substr(slash + 1);
    std::string temp = folder + "." + name + ".XXXXXX";
    const int fd = ::mkstemp(temp.data());
    if (fd < 0) return Fail("cannot create", errno);
    temp_ = temp;
    Pending(temp_);
    const mode_t mask = ::umask(0);
    ::umask(mask);
    ::fchmod(fd, exists ? old.st_mode & 07777 : 0666 & ~mask);
    file_ = ::fdopen(fd, "wb");
    if (!file_) {
      const int error = errno;
      ::close(fd);
      return Fail("cannot create", error);
    }
    start_ = 0;
  }
  // Until Finish, and for good where the length is not known on an output that
  // cannot seek: as long as the stream.
  const uint32_t data = frames >= 0 ? uint32_t(frames * 4) : 0xffffffffu;
  const uint32_t riff = frames >= 0 ? data + kHeaderBytes - 8 : 0xffffffffu;
  uint8_t header[kHeaderBytes] = {};
  std::memcpy(header, "RIFF", 4);
  Put32(header + 4, riff);
  std::memcpy(header + 8, "WAVEfmt ", 8);
  Put32(header + 16, 16);                      // format chunk size
  Put16(header + 20, 1);                       // PCM
  Put16(header + 22, 2);                       // channels
  Put32(header + 24, uint32_t(rate));          // frames per second
  Put32(header + 28, uint32_t(rate) * 2 * 2);  // bytes per second
  Put16(header + 32, 4);                       // bytes per frame
  Put16(header + 34, 16);                      // bits per sample
  std::memcpy(header + 36, "data", 4);
  Put32(header + 40, data);
  if (std::fwrite(header, 1, kHeaderBytes, file_) != kHeaderBytes)
    return Fail("cannot write", errno);
  return true;
}

void TWavWriter::ToSamples(const float* values, size_t count, int16_t* out) {
  for (size_t i = 0; i < count; ++i) out[i] = ToSample(values[i]);
  if constexpr (std::endian::native != std::endian::little) {
    for (size_t i = 0; i < count; ++i) {
      const uint16_t s = static_cast<uint16_t>(out[i]);
      uint8_t* p = reinterpret_cast<uint8_t*>(out + i);
      p[0] = uint8_t(s);
      p[1] = uint8_t(s >> 8);
    }
  }
}

bool TWavWriter::Write(const float* frames, int count) {
  scratch_.resize(size_t(count) * 2);
  ToSamples(frames, scratch_.size(), scratch_.data());
  return WriteSamples(scratch_.data(), count);
}

bool TWavWriter::WriteSamples(const int16_t* samples, int64_t count) {
  if (!file_) return false;
  if (uint64_t(frames_ + count) * 4 > kMaxDataBytes) return Fail("too long for a WAV file", 0);
  if (announced_ >= 0 && frames_ + count > announced_)
    return Fail("longer than the length its header gives", 0);
  if (std::fwrite(samples, 4, size_t(count), file_) != size_t(count))
    return Fail("cannot write", errno);
  frames_ += count;
  return true;
}

bool TWavWriter::Finish() {
  if (!file_) return false;
  if (announced_ >= 0 && frames_ != announced_)
    return Fail("shorter than the length its header gives", 0);
  if (std::fflush(file_) != 0) return Fail("cannot write", errno);
  if (announced_ < 0 && start_ >= 0) {
    const uint64_t data = uint64_t(frames_) * 4;
    uint8_t size[4];
    Put32(size, uint32_t(data + kHeaderBytes - 8));
    if (std::fseek(file_, long(start_ + 4), SEEK_SET) != 0 || std::fwrite(size, 1, 4, file_) != 4)
      return Fail("cannot write", errno);
    Put32(size, uint32_t(data));
    if (std::fseek(file_, long(start_ + 40), SEEK_SET) != 0 || std::fwrite(size, 1, 4, file_) != 4)
      return Fail("cannot write", errno);
    if (std::fflush(file_) != 0) return Fail("cannot write", errno);
  }
  if (output_.toStdout) {
    // Closed, with its last writes checked, by the program's end.
    file_ = nullptr;
    return true;
  }
  const int closed = std::fclose(file_);
  const int error = errno;
  file_ = nullptr;
  if (closed != 0) return Fail("cannot write", error);
  if (output_.direct) return true;
  if (::rename(temp_.c_str(), path_.c_str()) != 0) return Fail("cannot write", errno);
  Pending({});
  temp_.clear();
  return true;
}

bool WriteWholeFile(const std::string& path, const void* bytes, size_t size, std::string& error) {
  // O_NONBLOCK: a FIFO of that name is refused at once instead of waited on.
  const int fd =
      ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666);
  if (fd < 0) {
    error = path + ": cannot create: " +
            (errno == ENXIO ? std::string("not a regular file") : Reason(errno));
    return false;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    error = path + ": cannot create: not a regular file";
    return false;
  }
  const auto* p = static_cast<const uint8_t*>(bytes);
  size_t done = 0;
  while (done < size) {
    const ssize_t n = ::write(fd, p + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      const int e = n < 0 ? errno : EIO;
      ::close(fd);
      error = path + ": cannot write: " + Reason(e);
      return false;
    }
    done += size_t(n);
  }
  if (::close(fd) != 0) {
    error = path + ": cannot write: " + Reason(errno);
    return false;
  }
  return true;
}
