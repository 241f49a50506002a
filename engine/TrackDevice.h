#pragma once

#include <cstdint>
#include <string>

// The media player's modes, as the device reports them.
enum class TMPModes : uint8_t {
  mpNotReady = 0,
  mpStopped = 1,
  mpPlaying = 2,
  mpRecording = 3,
  mpSeeking = 4,
  mpPaused = 5,
  mpOpen = 6
};

// The outcome of opening a track: ok, or the device's own text for the failure
// (empty when the device has none).
struct TrackOpenResult {
  bool ok = false;
  std::string errorText;
};

// The device that plays the backing track. All calls come from the GUI thread.
// Commands return false when the device refuses them; a refused command changes nothing.
// Times are milliseconds from the start of the track.
class TrackDevice {
 public:
  virtual ~TrackDevice() = default;

  // Opens the file (closing any track open before) and waits until it is ready,
  // stopped at position 0.
  virtual TrackOpenResult Open(const std::string& path) = 0;
  virtual void Close() = 0;
  virtual bool IsOpen() const = 0;

  // Plays on from the current position to the end and returns at once; at the
  // natural end the device stands Stopped with Position() == Length().
  virtual bool Play() = 0;
  // Silences the track; the position stays where it was.
  virtual bool Stop() = 0;
  // Moves to position 0, stopped.
  virtual bool SeekToStart() = 0;
  virtual bool Pause() = 0;
  virtual bool Resume() = 0;

  virtual TMPModes Mode() const = 0;
  virtual int32_t Position() const = 0;
  virtual int32_t Length() const = 0;
};
