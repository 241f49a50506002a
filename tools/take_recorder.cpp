// Records a take as the key path does, one TPerfFile write per clip, without end,
// and reports each write that has returned: the record's number, 4 bytes, on
// standard output. Made for the kill test, which ends it with SIGKILL at a random
// moment and then checks that every record reported is in the file, whole.
//
//   take_recorder TAKE.ASS
//
// Record i holds position 3 i + 1 and clip 1 + i mod 53; the kill test checks the
// file against the same rule.

#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <exception>

#include "perf/PerfFile.h"

namespace {

bool Report(uint32_t index) {
  const char* bytes = reinterpret_cast<const char*>(&index);
  size_t done = 0;
  while (done < sizeof index) {
    const ssize_t n = write(STDOUT_FILENO, bytes + done, sizeof index - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += size_t(n);
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: take_recorder TAKE.ASS\n");
    return 2;
  }
  try {
    TPerfFile take;
    take.Assign(argv[1]);
    take.Rewrite();
    for (uint32_t i = 0;; ++i) {
      take.Write({static_cast<int32_t>(i * 3 + 1), static_cast<uint8_t>(1 + i % 53)});
      if (!Report(i)) return 0;  // nobody listens any more
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "take_recorder: %s\n", e.what());
    return 1;
  }
}
