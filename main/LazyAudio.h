#pragma once

#include <memory>

#include "platform/SoundPlayer.h"
#include "platform/TrackDevice.h"
#include "platform/audio/AudioEngine.h"

// The program's sound, with the output device opened only when the track is first
// opened or a clip first fired: a start-up that finds no backing track opens no device.
class TLazyAudio : public TrackDevice, public SoundPlayer {
 public:
  // Without a sound output the track cannot open; the text then says so in the
  // user's words, with SDL's own text, and that the program goes on silent.
  TrackOpenResult Open(const std::string& path) override {
    TrackOpenResult result = Engine().Open(path);
    if (!result.ok && !engine_->DeviceOk()) result.errorText = NoSoundText(engine_->DeviceError());
    return result;
  }
  static std::string NoSoundText(const std::string& deviceError) {
    std::string text = "Sound output could not be opened: " + deviceError;
    if (!deviceError.empty() && deviceError.back() != '.') text += '.';
    return text + " PARPBOX runs without sound";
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

 private:
  AudioEngine& Engine() {
    if (!engine_) engine_ = std::make_unique<AudioEngine>(TAudioOutput::Sdl);
    return *engine_;
  }
  std::unique_ptr<AudioEngine> engine_;
};
