#pragma once

#include <sys/resource.h>

#include <csignal>

namespace testsupport {

// Limits the size of every file this process writes, as a full disk does: a write
// that crosses the limit stores only the bytes below it, one that starts at the
// limit fails. SIGXFSZ is ignored meanwhile, so the write returns instead of the
// signal ending the process. Both are restored when the limit goes out of scope.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    getrlimit(RLIMIT_FSIZE, &saved_);
    savedHandler_ = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limit = saved_;
    limit.rlim_cur = bytes;
    ok_ = setrlimit(RLIMIT_FSIZE, &limit) == 0;
  }
  ~FileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &saved_);
    std::signal(SIGXFSZ, savedHandler_);
  }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

  bool Ok() const { return ok_; }

 private:
  rlimit saved_{};
  void (*savedHandler_)(int) = SIG_DFL;
  bool ok_ = false;
};

}  // namespace testsupport
