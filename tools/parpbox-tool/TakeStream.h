#pragma once

#include <sys/types.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "perf/PerfFile.h"

// The most bytes the companion reads of one take: 64 MiB, 8,388,608 records. A
// clip is performed at least CatchUpMargin (10 ms) after the one before, so a take
// of more records than that holds more clips than a track of 23 hours can play;
// a file that large is damage or not a take at all, and reading on would only
// cost time.
inline constexpr int64_t MaxTakeBytes = int64_t(64) << 20;

// A take larger than MaxTakeBytes: the companion gives up on it.
class ETakeTooLarge : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A take read as a stream, record by record, through a buffer of its own: the
// memory it holds is the same for a take of any size. Reads a regular file, or
// standard input when the path is "-"; anything else (a FIFO, a device, a
// folder, a link to one) is refused at once, without blocking.
class TTakeStream {
 public:
  TTakeStream() = default;
  ~TTakeStream();
  TTakeStream(const TTakeStream&) = delete;
  TTakeStream& operator=(const TTakeStream&) = delete;

  // false with a one-line reason (naming the path) when the take cannot be read:
  // not found, not a regular file, larger than MaxTakeBytes.
  bool Open(const std::string& path, std::string& error);
  // Reads the next record. Raises EInOutError "Read beyond end of file" when no
  // whole record is left (StrayBytes() then tells how many bytes were), EInOutError
  // with the system's text when reading fails, and ETakeTooLarge once more than
  // MaxTakeBytes have come.
  TPerfEvent Read();
  // As a reader for the player and the schedule.
  TPerfEvent operator()() { return Read(); }

  const std::string& Path() const { return path_; }
  bool IsStandardInput() const { return fd_ == 0; }
  // Bytes read so far, whole records and the stray bytes of a record cut short.
  int64_t Bytes() const { return bytes_; }
  int StrayBytes() const { return stray_; }
  // The file's device and inode (for telling it from an output).
  dev_t Device() const { return device_; }
  ino_t Inode() const { return inode_; }

 private:
  bool Fill();

  int fd_ = -1;
  std::string path_;
  std::vector<uint8_t> buffer_ = std::vector<uint8_t>(size_t(64) << 10);
  size_t begin_ = 0, end_ = 0;
  int64_t bytes_ = 0;
  int stray_ = 0;
  bool atEnd_ = false;
  dev_t device_ = 0;
  ino_t inode_ = 0;
};
