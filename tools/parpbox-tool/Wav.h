#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

// Where a WAV file goes, by what its path names.
//
// A regular file, or a name not taken yet, is written under a new name in its own
// folder and renamed over the path only by Finish, so that until then (a failure,
// an interrupt by SIGINT, SIGTERM or SIGHUP) an earlier file of that name stays as
// it was and the new one is removed. An earlier file keeps its permissions, and
// one that may not be written is not replaced; a symbolic link is written through,
// one that points to nothing is refused (as cp does).
//
// A FIFO or a character device (/dev/null, /dev/full, a sound device) is written
// directly, never replaced, as sox, ffmpeg, cp and dd write them: a FIFO opened
// when its reader comes. A terminal is refused, as gzip and xz refuse one: the
// bytes of a WAV file would only garble it. A block device (a disk) and a socket
// are refused. The path "-" is standard output, written as it is (a file, a pipe,
// a device), refused when it is a terminal or a disk.
struct TWavOutput {
  std::string error;         // why the output is refused; empty when it may be written
  bool needsLength = false;  // its header cannot be filled in afterwards (it cannot seek):
                             // the length must be known before anything is written
  bool toStdout = false;     // "-"
  bool direct = false;       // a FIFO or a device, written in place
  std::string name;          // as errors name it: the path, or "standard output"
};

// Looks at an output without creating anything (a device is opened to see whether
// it is a terminal, and closed again).
TWavOutput ExamineWavOutput(const std::string& path);

// A 16-bit PCM stereo WAV file written block by block to a TWavOutput.
//
// Given its length in frames, the header holds the real sizes from its first byte
// on, so that every reader takes it from a pipe; without it, they are filled in by
// Finish where the output can seek (a file), and say "as long as the stream"
// (0xFFFFFFFF) otherwise.
class TWavWriter {
 public:
  TWavWriter() = default;
  ~TWavWriter();
  TWavWriter(const TWavWriter&) = delete;
  TWavWriter& operator=(const TWavWriter&) = delete;

  // Starts the file; false with the reason in Error() when it cannot. frames: the
  // exact length, or -1 when it is not known yet.
  bool Create(const std::string& path, int rate, int64_t frames = -1);
  // Appends interleaved stereo float frames, each sample rounded to 16 bits.
  // Fails once the data would pass the 4 GiB a WAV file can hold, or the length
  // given to Create.
  bool Write(const float* frames, int count);
  // The same for frames already converted (ToSamples), as interleaved stereo samples.
  bool WriteSamples(const int16_t* samples, int64_t count);
  // Writes the header's sizes where they are not yet, closes the file and puts it
  // in place. Fails when fewer frames came than the length given to Create.
  bool Finish();
  const std::string& Error() const { return error_; }
  int64_t Frames() const { return frames_; }

  // The 16-bit sample the writer stores for a float sample: clamped to [-1, 1],
  // scaled by 32767 and rounded half away from zero.
  static int16_t ToSample(float value);
  // Converts count samples into out, little-endian on every host.
  static void ToSamples(const float* values, size_t count, int16_t* out);

  // The bytes of a WAV file's data that its sizes can count.
  static constexpr uint64_t kMaxDataBytes = 0xffffffffu - 36;

 private:
  bool Fail(const char* what, int error);
  void Discard();

  std::FILE* file_ = nullptr;
  TWavOutput output_;
  int64_t start_ = 0;  // where the header begins; -1: its sizes cannot be filled in
  std::string path_;   // the file in place at the end
  std::string temp_;   // the new file until Finish puts it in place
  std::string error_;
  int64_t frames_ = 0;
  int64_t announced_ = -1;  // the length the header holds, or -1
  std::vector<int16_t> scratch_;
};

// Writes bytes to a regular file, created or replaced (never a FIFO, a device or
// a folder of that name), with the system's text on failure.
bool WriteWholeFile(const std::string& path, const void* bytes, size_t size, std::string& error);
