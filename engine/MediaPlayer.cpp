/*
 * Forwards the player's commands to the TrackDevice, raising EMCIDeviceError where no device is
 * open, and records each command's acceptance in Error through Keep instead of raising.
 */
#include "engine/MediaPlayer.h"

#include "engine/Errors.h"

void TMediaPlayer::Open() {
  if (device_.IsOpen()) device_.Close();
  TrackOpenResult result = device_.Open(FileName);
  if (!result.ok) {
    throw EMCIDeviceError(result.errorText.empty() ? "Unknown error code" : result.errorText);
  }
  Error = 0;
}

void TMediaPlayer::Close() {
  if (device_.IsOpen()) device_.Close();
}

void TMediaPlayer::SetTimeFormat(TMPTimeFormats format) {
  // The device counts milliseconds; the setting is kept so callers can read it back.
  timeFormat_ = format;
}

void TMediaPlayer::RequireDevice() const {
  if (!device_.IsOpen()) throw EMCIDeviceError("No MCI device open");
}

void TMediaPlayer::Play() {
  RequireDevice();
  // A track played to its natural end stands Stopped at Position() == Length(); with AutoRewind it
  // goes back to 0 first, so Play starts it over.
  if (AutoRewind && device_.Position() == device_.Length()) Rewind();
  Keep(device_.Play());
}

void TMediaPlayer::Stop() {
  RequireDevice();
  Keep(device_.Stop());
}

void TMediaPlayer::Rewind() {
  RequireDevice();
  device_.SeekToStart();  // the device's answer is not kept
}

void TMediaPlayer::Pause() {
  RequireDevice();
  switch (device_.Mode()) {
    case TMPModes::mpPlaying:
      Keep(device_.Pause());
      break;
    case TMPModes::mpPaused:
      Resume();
      break;
    default:
      break;
  }
}

void TMediaPlayer::Resume() {
  RequireDevice();
  bool accepted = device_.Resume();
  Keep(accepted);
  // Play's own answer then replaces the refusal in Error.
  if (!accepted) Play();
}

TMPModes TMediaPlayer::Mode() const {
  return device_.IsOpen() ? device_.Mode() : TMPModes::mpNotReady;
}

int32_t TMediaPlayer::Position() const {
  return device_.IsOpen() ? device_.Position() : 0;
}

int32_t TMediaPlayer::Length() const {
  // Unlike Mode and Position, Length raises without an open device.
  RequireDevice();
  return device_.Length();
}
