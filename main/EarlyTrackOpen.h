#pragma once

#include <future>
#include <string>
#include <utility>

#include "engine/TrackDevice.h"

// A track device whose first open can begin before the program has built its window:
// Begin(path) opens the track (and makes the sound engine) on a thread of its own
// while the GUI thread starts the application and draws the window; the first Open of
// that path, in FormCreate, waits for it and takes its result, so the open still ends
// where FormCreate opens the track, before the window is shown, and a failure is shown
// there as before. Every other call forwards to the inner device, once a pending open
// has ended; until then the track counts as not open.
class TEarlyTrackOpen : public TrackDevice {
 public:
  explicit TEarlyTrackOpen(TrackDevice& inner) : inner_(inner) {}
  ~TEarlyTrackOpen() override { Settle(); }

  // GUI thread, before anything else uses the device.
  void Begin(const std::string& path) {
    path_ = path;
    pending_ = std::async(std::launch::async, [this, path] { return inner_.Open(path); });
  }

  TrackOpenResult Open(const std::string& path) override {
    if (pending_.valid() && path == path_) return pending_.get();
    Settle();
    return inner_.Open(path);
  }
  void Close() override {
    Settle();
    inner_.Close();
  }
  bool IsOpen() const override { return !pending_.valid() && inner_.IsOpen(); }
  bool Play() override { return Settle(), inner_.Play(); }
  bool Stop() override { return Settle(), inner_.Stop(); }
  bool SeekToStart() override { return Settle(), inner_.SeekToStart(); }
  bool Pause() override { return Settle(), inner_.Pause(); }
  bool Resume() override { return Settle(), inner_.Resume(); }
  TMPModes Mode() const override { return pending_.valid() ? TMPModes::mpNotReady : inner_.Mode(); }
  int32_t Position() const override { return pending_.valid() ? 0 : inner_.Position(); }
  int32_t Length() const override { return pending_.valid() ? 0 : inner_.Length(); }

 private:
  // Waits for a pending open that nobody asked for; a track it opened stays open, and what
  // it raised is dropped with its result.
  void Settle() noexcept {
    if (!pending_.valid()) return;
    try {
      pending_.get();
    } catch (...) {
    }
  }
  TrackDevice& inner_;
  std::string path_;
  std::future<TrackOpenResult> pending_;
};
