/*
 * Reads a take record by record through a fixed buffer, from a regular file or from standard input
 * for "-". Open checks the descriptor with fstat, refuses a named path that is not a regular file
 * and a regular file over MaxTakeBytes, and keeps the device and inode. Read then takes 8-byte
 * records, calling Fill to compact the buffer and read more. Fill counts every byte, so a pipe on
 * standard input is held to the same limit.
 */
#include "tools/parpbox-tool/TakeStream.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>

#include "engine/Errors.h"

TTakeStream::~TTakeStream() {
  // The test skips descriptor 0, which is standard input and is not closed here, and -1, the value
  // of a stream that was never opened.
  if (fd_ > 0) ::close(fd_);
}

bool TTakeStream::Open(const std::string& path, std::string& error) {
  path_ = path;
  // Descriptor 0 is standard input, so "-" reaches the same fstat as a named file.
  int fd = 0;
  if (path == "-") {
    path_ = "standard input";
  } else {
    // O_NONBLOCK: opening a FIFO with no writer must not wait for one.
    fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
      error = path + ": " + std::strerror(errno);
      return false;
    }
  }
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    error = path_ + ": " + std::strerror(errno);
    if (fd > 0) ::close(fd);
    return false;
  }
  if (fd > 0) {
    if (!S_ISREG(st.st_mode)) {
      error = path + ": not a regular file" +
              (S_ISFIFO(st.st_mode) ? " (a FIFO; \"-\" reads a take from standard input)" : "");
      ::close(fd);
      return false;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  }
  // Only a regular file's size is known here; a pipe is held to the limit by Fill as its bytes
  // arrive.
  if (S_ISREG(st.st_mode) && st.st_size > MaxTakeBytes) {
    error = path_ + ": " + std::to_string(st.st_size) + " bytes, more than a take may hold (" +
            std::to_string(MaxTakeBytes) + " bytes)";
    if (fd > 0) ::close(fd);
    return false;
  }
  fd_ = fd;
  device_ = st.st_dev;
  inode_ = st.st_ino;
  return true;
}

bool TTakeStream::Fill() {
  if (atEnd_) return false;
  if (begin_ > 0) {
    // Moves the unread tail to the front to make room for the read: with begin_ 65530 and end_
    // 65536, six bytes move and end_ becomes 6.
    std::memmove(buffer_.data(), buffer_.data() + begin_, end_ - begin_);
    end_ -= begin_;
    begin_ = 0;
  }
  for (;;) {
    const ssize_t got = ::read(fd_, buffer_.data() + end_, buffer_.size() - end_);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) throw EInOutError(IoErrorText(errno, path_), errno);
    if (got == 0) {
      atEnd_ = true;
      return false;
    }
    end_ += size_t(got);
    bytes_ += got;
    if (bytes_ > MaxTakeBytes) {
      throw ETakeTooLarge(path_ + ": more than a take may hold (" + std::to_string(MaxTakeBytes) +
                          " bytes)");
    }
    return true;
  }
}

TPerfEvent TTakeStream::Read() {
  constexpr size_t kRecord = 8;
  // A pipe may deliver fewer than eight bytes per read, so Fill repeats until a whole record is
  // buffered.
  while (end_ - begin_ < kRecord) {
    if (!Fill()) {
      stray_ = int(end_ - begin_);
      throw EInOutError("Read beyond end of file", 0);
    }
  }
  std::array<uint8_t, kRecord> record;
  std::memcpy(record.data(), buffer_.data() + begin_, kRecord);
  begin_ += kRecord;
  return TPerfEvent::FromBytes(record);
}
