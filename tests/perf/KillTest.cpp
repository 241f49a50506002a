// A take recorded by a child process that is killed with SIGKILL at a random
// moment, again and again. The child (tools/take_recorder) writes records as the
// key path does and reports each write that has returned through a pipe. After
// each kill the file must hold every record reported, each one whole and in its
// place: its size a multiple of 8, at most one record more than reported (the
// child may die between a write and its report), and nothing else.
//
// One record is one write() of 8 bytes at an offset that is a multiple of 8, so it
// never crosses a page; the kernel delivers SIGKILL only outside the system call,
// so a write is either wholly in the file or not at all. A torn record would mean
// that a record is written in more than one call.
//
// PARPBOX_KILLS sets the number of kills (100 by default), PARPBOX_KILL_SEED the
// seed of the random moments (printed when a check fails).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QTemporaryDir>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "perf/PerfFile.h"

extern char** environ;

namespace {

unsigned long EnvNumber(const char* name, unsigned long fallback) {
  const char* text = std::getenv(name);
  return text && *text ? std::strtoul(text, nullptr, 10) : fallback;
}

// The record the child writes as its record number i.
TPerfEvent Expected(uint32_t i) {
  return {static_cast<int32_t>(i * 3 + 1), static_cast<uint8_t>(1 + i % 53)};
}

// The child's reports, read from its pipe.
class Reports {
 public:
  explicit Reports(int fd) : fd_(fd) {}
  // Reads the next report; false at the end of the pipe.
  bool Next(uint32_t& index) {
    while (buffer_.size() - used_ < sizeof index) {
      char chunk[4096];
      const ssize_t n = read(fd_, chunk, sizeof chunk);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      buffer_.erase(0, used_);
      used_ = 0;
      buffer_.append(chunk, size_t(n));
    }
    std::memcpy(&index, buffer_.data() + used_, sizeof index);
    used_ += sizeof index;
    return true;
  }

 private:
  int fd_;
  std::string buffer_;
  size_t used_ = 0;
};

TEST(KillTest, ATakeKilledAtRandomMomentsKeepsEveryRecordReportedAndNoneTorn) {
  const unsigned long kills = EnvNumber("PARPBOX_KILLS", 100);
  const unsigned long seed = EnvNumber("PARPBOX_KILL_SEED", std::random_device{}());
  SCOPED_TRACE("PARPBOX_KILL_SEED=" + std::to_string(seed));
  std::mt19937 rng(static_cast<uint32_t>(seed));
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());

  unsigned long records = 0, beforeFirstWrite = 0, betweenWriteAndReport = 0;
  for (unsigned long kill = 0; kill < kills; ++kill) {
    const std::string path = dir.filePath(QString("take%1.ASS").arg(kill)).toStdString();
    int pipeFds[2];
    ASSERT_EQ(pipe2(pipeFds, O_CLOEXEC), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
    char* args[] = {const_cast<char*>(TAKE_RECORDER), const_cast<char*>(path.c_str()), nullptr};
    pid_t child = -1;
    const int spawned = posix_spawn(&child, TAKE_RECORDER, &actions, nullptr, args, environ);
    posix_spawn_file_actions_destroy(&actions);
    close(pipeFds[1]);
    ASSERT_EQ(spawned, 0) << std::strerror(spawned);

    // Kill after a random number of reports: now and then at once, before the
    // child has even created its file; the child goes on writing meanwhile, so
    // the kill lands anywhere in its loop.
    const uint32_t killAfter = rng() % 16 == 0 ? 0 : rng() % 4000;
    Reports reports(pipeFds[0]);
    uint32_t reported = 0, index = 0;
    while (reported < killAfter && reports.Next(index)) {
      ASSERT_EQ(index, reported);
      ++reported;
    }
    ::kill(child, SIGKILL);
    while (reports.Next(index)) {  // reports already in the pipe
      ASSERT_EQ(index, reported);
      ++reported;
    }
    close(pipeFds[0]);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL)
        << "the recorder ended by itself, status " << status;

    std::ifstream in(path, std::ios::binary);
    const std::string bytes{std::istreambuf_iterator<char>(in), {}};
    SCOPED_TRACE("kill " + std::to_string(kill) + ": " + std::to_string(reported) + " reported, " +
                 std::to_string(bytes.size()) + " bytes");
    ASSERT_EQ(bytes.size() % 8, 0u) << "a torn record";
    const size_t inFile = bytes.size() / 8;
    ASSERT_GE(inFile, reported) << "a record reported written is lost";
    ASSERT_LE(inFile, reported + 1u) << "more records than were written";
    for (uint32_t i = 0; i < inFile; ++i) {
      std::array<uint8_t, 8> record;
      std::memcpy(record.data(), bytes.data() + 8 * i, 8);
      ASSERT_EQ(TPerfEvent::FromBytes(record), Expected(i)) << "record " << i;
    }
    records += reported;
    if (bytes.empty() && reported == 0) ++beforeFirstWrite;
    if (inFile == reported + 1u) ++betweenWriteAndReport;
    std::remove(path.c_str());
  }
  RecordProperty("kills", int(kills));
  RecordProperty("records_reported", int(records));
  RecordProperty("kills_before_the_first_write", int(beforeFirstWrite));
  RecordProperty("kills_between_a_write_and_its_report", int(betweenWriteAndReport));
}

}  // namespace
