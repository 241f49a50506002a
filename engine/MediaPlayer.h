#pragma once

#include <cstdint>
#include <string>

#include "engine/TrackDevice.h"

enum class TMPTimeFormats { tfMilliseconds, tfFrames };

// The hidden player of the backing track: exactly the operations the program
// uses, over a TrackDevice (the audio engine in the program, a fake in tests).
// Operations that need an open device raise EMCIDeviceError "No MCI device open"
// without one. Commands the device refuses are kept in Error and never raised.
class TMediaPlayer {
 public:
  explicit TMediaPlayer(TrackDevice& device) : device_(device) {}

  std::string FileName;
  bool Shareable = false;
  bool AutoRewind = true;
  bool Visible = false;
  // The device's answer to the last command other than Open: 0 accepted, 1 refused.
  int Error = 0;

  // Closes an open device first; raises EMCIDeviceError with the device's text
  // (or "Unknown error code") when the file cannot be opened.
  void Open();
  void Close();
  bool DeviceOpen() const { return device_.IsOpen(); }

  TMPTimeFormats TimeFormat() const { return timeFormat_; }
  void SetTimeFormat(TMPTimeFormats format);

  void Play();
  void Stop();
  void Rewind();
  // A toggle: pauses a playing track, resumes a paused one, else does nothing.
  void Pause();
  // Resumes a paused track; where the device refuses, plays instead.
  void Resume();

  // Without an open device: mpNotReady and position 0, so nothing acts on them.
  TMPModes Mode() const;
  int32_t Position() const;
  int32_t Length() const;

 private:
  void RequireDevice() const;
  void Keep(bool accepted) { Error = accepted ? 0 : 1; }

  TrackDevice& device_;
  TMPTimeFormats timeFormat_ = TMPTimeFormats::tfMilliseconds;
};
