#pragma once

#include <cstddef>
#include <string>

// A file of fixed-size records over the operating system's own calls: each record is
// written with one write() and no buffering here, so every record written stays in
// the file even if the program ends without closing it. Failures raise EInOutError
// with the runtime's texts ("File not found", "File access denied", "Read beyond end
// of file", "Disk full", "I/O error %d", ...). Close never reports a failure.
class TRecordFile {
 public:
  explicit TRecordFile(size_t recordSize) : recordSize_(recordSize) {}
  ~TRecordFile() { Close(); }
  TRecordFile(const TRecordFile&) = delete;
  TRecordFile& operator=(const TRecordFile&) = delete;

  // Ties the file to a path; nothing on disk is touched.
  void Assign(const std::string& path) { path_ = path; }
  const std::string& Path() const { return path_; }

  // Creates the bound file, or empties an existing one, open for reading and
  // writing; the next record goes to byte 0. Closes an open file first.
  void Rewrite();
  // Opens the bound file, which must exist and be a regular file, for reading and
  // writing; the next record comes from byte 0. Anything else (a FIFO, a device, a
  // folder, a link to one) is refused with "File access denied", without blocking.
  // Closes an open file first.
  void Reset();
  // Writes one record at the current place and moves past it. A write that stores
  // only part of the record ("Disk full") is cut back to the record's start first.
  void Write(const void* record);
  // Reads the next record and moves past it.
  void Read(void* record);
  void Close() noexcept;

  bool IsOpen() const { return fd_ >= 0; }
  size_t RecordSize() const { return recordSize_; }

 private:
  void OpenBound(bool create);

  size_t recordSize_;
  std::string path_;
  int fd_ = -1;
};

// The text of an I/O error for an errno value, for an operation on path.
std::string IoErrorText(int err, const std::string& path);
