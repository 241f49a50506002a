#pragma once

#include <stdexcept>
#include <string>

// The exceptions that handlers may raise. Every one reaches the user through
// the application's default exception box (see Application.h), except EAbort.
class Exception : public std::runtime_error {
 public:
  explicit Exception(const std::string& message) : std::runtime_error(message) {}
};

// A media-player operation failed: no device open, or the device could not open the track.
class EMCIDeviceError : public Exception {
 public:
  using Exception::Exception;
};

// A file operation failed; ErrorCode is the operating system's errno, or 0 for the
// failures that have no system code (end of file, short write).
class EInOutError : public Exception {
 public:
  EInOutError(const std::string& message, int errorCode)
      : Exception(message), ErrorCode(errorCode) {}
  int ErrorCode;
};

// The silent abort: abandons the running handler; the top-level guard drops it unseen.
class EAbort : public Exception {
 public:
  EAbort() : Exception("Operation aborted") {}
};
