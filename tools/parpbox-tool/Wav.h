#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

// A 16-bit PCM stereo WAV file written block by block.
//
// A file is written under a new name in its own folder and renamed over the
// path given only by Finish, so that until then (a failure, an interrupt by
// SIGINT, SIGTERM or SIGHUP) an earlier file of that name stays as it was and
// the new one is removed. An earlier file keeps its permissions, and one that
// may not be written is not replaced; a symbolic link is written through. The path "-" writes to
// standard output; there the header's sizes are filled in only where the output can seek (a file),
// and say "as long as the stream" (0xFFFFFFFF) on a pipe or an output opened to append.
class TWavWriter {
 public:
  TWavWriter() = default;
  ~TWavWriter();
  TWavWriter(const TWavWriter&) = delete;
  TWavWriter& operator=(const TWavWriter&) = delete;

  // Starts the file; false with the system's text in Error() when it cannot.
  bool Create(const std::string& path, int rate);
  // Appends interleaved stereo float frames, each sample rounded to 16 bits.
  // Fails once the data would pass the 4 GiB a WAV file can hold.
  bool Write(const float* frames, int count);
  // Writes the header's sizes, closes the file and puts it in place.
  bool Finish();
  const std::string& Error() const { return error_; }
  int64_t Frames() const { return frames_; }

  // The 16-bit sample the writer stores for a float sample.
  static int16_t ToSample(float value);

 private:
  bool Fail(const char* what);
  void Discard();

  std::FILE* file_ = nullptr;
  bool toStdout_ = false;
  int64_t start_ = 0;  // where the header begins; -1: its sizes cannot be filled in
  std::string path_;   // as given
  std::string temp_;   // the new file until Finish puts it in place
  std::string error_;
  int64_t frames_ = 0;
  std::vector<int16_t> scratch_;
};

// The clip files as they are built into the program are WAV files too; this
// writes any bytes to a file, with the system's text on failure.
bool WriteWholeFile(const std::string& path, const void* bytes, size_t size, std::string& error);
