#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

// A 16-bit PCM stereo WAV file written block by block; the header's sizes are
// filled in by Finish.
class TWavWriter {
 public:
  TWavWriter() = default;
  ~TWavWriter();
  TWavWriter(const TWavWriter&) = delete;
  TWavWriter& operator=(const TWavWriter&) = delete;

  // Creates the file; false with the system's text in Error() when it cannot.
  bool Create(const std::string& path, int rate);
  // Appends interleaved stereo float frames, each sample rounded to 16 bits.
  bool Write(const float* frames, int count);
  // Writes the header's sizes and closes the file.
  bool Finish();
  const std::string& Error() const { return error_; }
  int64_t Frames() const { return frames_; }

  // The 16-bit sample the writer stores for a float sample.
  static int16_t ToSample(float value);

 private:
  bool Fail(const char* what);

  std::FILE* file_ = nullptr;
  std::string path_;
  std::string error_;
  int64_t frames_ = 0;
  std::vector<int16_t> scratch_;
};

// The clip files as they are built into the program are WAV files too; this
// writes any bytes to a file, with the system's text on failure.
bool WriteWholeFile(const std::string& path, const void* bytes, size_t size, std::string& error);
