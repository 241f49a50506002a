#include "engine/RecordFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "engine/Errors.h"

namespace {

bool ParentFolderExists(const std::string& path) {
  const auto cut = path.find_last_of('/');
  if (cut == std::string::npos) return true;
  const std::string folder = cut == 0 ? std::string("/") : path.substr(0, cut);
  struct stat st;
  return stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

[[noreturn]] void Fail(int err, const std::string& path) {
  throw EInOutError(IoErrorText(err, path), err);
}

}  // namespace

std::string IoErrorText(int err, const std::string& path) {
  switch (err) {
    case ENOENT:
      return ParentFolderExists(path) ? "File not found" : "Invalid filename";
    case ENOTDIR:
    case ENAMETOOLONG:
      return "Invalid filename";
    case EMFILE:
    case ENFILE:
      return "Too many open files";
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR:
    case EBADF:
      return "File access denied";
    case ENOSPC:
    case EDQUOT:
      return "Disk full";
    default:
      return "I/O error " + std::to_string(err);
  }
}

void TRecordFile::OpenBound(bool create) {
  Close();
  // A file without any write permission is read-only, also for the superuser:
  // opening for reading and writing is refused, and it is neither emptied nor changed.
  struct stat st;
  if (stat(path_.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
      (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) {
    Fail(EACCES, path_);
  }
  // A take to play back is opened without blocking (a FIFO with no writer, a
  // terminal) and must then be a regular file: a FIFO would block the first read
  // and a device such as /dev/zero never ends, either one freezing the window.
  const int flags = O_RDWR | O_CLOEXEC | O_NOCTTY | (create ? O_CREAT | O_TRUNC : O_NONBLOCK);
  int fd;
  do {
    fd = ::open(path_.c_str(), flags, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) Fail(errno, path_);
  if (!create) {
    struct stat opened;
    if (fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode)) {
      ::close(fd);
      Fail(EACCES, path_);
    }
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  }
  fd_ = fd;
}

void TRecordFile::Rewrite() {
  OpenBound(true);
}

void TRecordFile::Reset() {
  OpenBound(false);
}

void TRecordFile::Write(const void* record) {
  if (fd_ < 0) throw EInOutError("File access denied", EBADF);
  // Where this record starts: a write that stores only part of it is cut back to
  // here, so that the file keeps whole records only and every later record is
  // read in its place. -1 for a file without positions (a device).
  const off_t start = ::lseek(fd_, 0, SEEK_CUR);
  ssize_t n;
  do {
    n = ::write(fd_, record, recordSize_);
  } while (n < 0 && errno == EINTR);
  if (n >= 0 && static_cast<size_t>(n) == recordSize_) return;
  const int err = n < 0 ? errno : 0;
  if (n > 0 && start >= 0) {
    // Should the cut fail, the next record still goes over the partial bytes.
    [[maybe_unused]] const int cut = ::ftruncate(fd_, start);
    ::lseek(fd_, start, SEEK_SET);
  }
  if (n < 0) Fail(err, path_);
  throw EInOutError("Disk full", 0);
}

void TRecordFile::Read(void* record) {
  if (fd_ < 0) throw EInOutError("File not open", EBADF);
  size_t got = 0;
  auto* out = static_cast<char*>(record);
  while (got < recordSize_) {
    ssize_t n = ::read(fd_, out + got, recordSize_ - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) Fail(errno, path_);
    if (n == 0) throw EInOutError("Read beyond end of file", 0);
    got += static_cast<size_t>(n);
  }
}

void TRecordFile::Close() noexcept {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}
