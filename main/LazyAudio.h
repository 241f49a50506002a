#pragma once

#include <QCoreApplication>
#include <QTimer>
#include <functional>
#include <memory>
#include <thread>

#include "engine/SoundPlayer.h"
#include "engine/TrackDevice.h"
#include "engine/audio/AudioEngine.h"

// The program's sound, with the engine made only when the track is first opened or
// a clip first fired: a start-up that finds no backing track opens no device. The
// engine opens its output in the background from the service timer's first tick on,
// so the window never waits for the sound server nor for loading SDL; without an
// output the track opens all the same and everything works silently. A timer on the
// GUI thread lets the engine notice a lost output and open one again, and tells
// OnOutputState of each change.
class TLazyAudio : public TrackDevice, public SoundPlayer {
 public:
  static constexpr int kServiceMs = 100;

  // Called on the GUI thread when the output opens, or when a try to open one has
  // failed for the first time in an outage (once per outage).
  std::function<void(const TOutputState&)> OnOutputState;

  TrackOpenResult Open(const std::string& path) override { return Engine().Open(path); }
  // What the user is told, once per outage, while no sound output can be opened.
  static constexpr const char* kPlaysOn = "PARPBOX plays on silently and keeps trying.";
  static std::string NoSoundText(const std::string& tried) {
    std::string text = "No sound output (tried " + tried;
    if (!tried.empty() && tried.back() == '.') text.pop_back();
    return text + "). " + kPlaysOn;
  }
  void Close() override {
    if (engine_) engine_->Close();
  }
  bool IsOpen() const override { return engine_ && engine_->IsOpen(); }
  bool Play() override { return Engine().Play(); }
  bool Stop() override { return Engine().Stop(); }
  bool SeekToStart() override { return Engine().SeekToStart(); }
  bool Pause() override { return Engine().Pause(); }
  bool Resume() override { return Engine().Resume(); }
  TMPModes Mode() const override { return engine_ ? engine_->Mode() : TMPModes::mpNotReady; }
  int32_t Position() const override { return engine_ ? engine_->Position() : 0; }
  int32_t Length() const override { return engine_ ? engine_->Length() : 0; }
  bool PlayResource(const std::string& name, TClipStart start) override {
    return Engine().PlayResource(name, start);
  }
  TLiveStart PlanLiveStart(int64_t keyMomentNs) override {
    return Engine().PlanLiveStart(keyMomentNs);
  }
  AudioEngine* Existing() { return engine_.get(); }

  // Starts the GUI thread's service timer once an engine and the application exist.
  // The track may first be opened on a thread of its own while the application is
  // still starting; a timer started there would belong to that thread, which runs no
  // event loop, and never fire. So only the GUI thread starts it: from here, which the
  // program calls once that open has ended, or from the first use on the GUI thread.
  void StartService() {
    if (serviceStarted_ || !engine_ || std::this_thread::get_id() != guiThread_ ||
        QCoreApplication::instance() == nullptr) {
      return;
    }
    serviceStarted_ = true;
    QObject::connect(&service_, &QTimer::timeout, [this] { Service(); });
    service_.start(kServiceMs);
  }

 private:
  AudioEngine& Engine() {
    if (!engine_) engine_ = std::make_unique<AudioEngine>(TAudioOutput::Default);
    StartService();
    return *engine_;
  }
  void Service() {
    engine_->Service();
    const TOutputState state = engine_->OutputState();
    const bool tell = state.open ? !wasOpen_ : (state.failedTry && state.outage != toldOutage_);
    wasOpen_ = state.open;
    if (!tell) return;
    if (!state.open) toldOutage_ = state.outage;
    if (OnOutputState) OnOutputState(state);
  }
  std::unique_ptr<AudioEngine> engine_;
  QTimer service_;
  const std::thread::id guiThread_ = std::this_thread::get_id();
  bool serviceStarted_ = false;
  bool wasOpen_ = false;
  uint64_t toldOutage_ = 0;
};
