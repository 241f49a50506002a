#pragma once

#include <atomic>
#include <string>

#include "engine/audio/AudioSink.h"

// What PARPBOX's own streams (on PipeWire and on PulseAudio) share: an open that
// loads the library once and connects a fresh stream, the gate that keeps render
// from running before Start, and the loss their server's events report. The streams
// render from their own threads through Render once Started, silence before.
class TOwnStreamSink : public TAudioSink {
 public:
  TGrant Open(int rate, int frames, RenderFunction render, void* user) final {
    Close();
    TGrant grant;
    if (!Load(grant.error)) return grant;
    render_ = render;
    user_ = user;
    frames_ = frames;
    started_.store(false, std::memory_order_relaxed);
    lost_.store(false, std::memory_order_relaxed);
    if (!Connect(rate, frames, grant.error)) {
      Close();
      return grant;
    }
    grant.ok = true;
    grant.frames = frames;
    grant.realDevice = true;
    grant.driver = driver_;
    return grant;
  }
  void Start() final { started_.store(true, std::memory_order_release); }
  bool Lost() final { return lost_.load(std::memory_order_acquire); }

 protected:
  explicit TOwnStreamSink(const char* driver) : driver_(driver) {}
  // Loads the library (once); false with why.
  virtual bool Load(std::string& why) = 0;
  // Connects a fresh stream (any earlier one closed) and waits until it runs, for a
  // few seconds at most; false with why (Close then ends what it began).
  virtual bool Connect(int rate, int frames, std::string& why) = 0;
  // The stream's thread.
  bool Started() const { return started_.load(std::memory_order_acquire); }
  void Render(float* out, int frames, int64_t startNs) { render_(user_, out, frames, startNs); }
  void Stop() { started_.store(false, std::memory_order_release); }
  void MarkLost() { lost_.store(true, std::memory_order_release); }
  bool IsLost() const { return lost_.load(std::memory_order_relaxed); }
  int Frames() const { return frames_; }

 private:
  const char* driver_;
  std::atomic<bool> lost_{false};
  std::atomic<bool> started_{false};
  RenderFunction render_ = nullptr;
  void* user_ = nullptr;
  int frames_ = 0;
};
