#include <cstdlib>
#include <memory>
#include <string>
#include <utility>

#include "engine/audio/AudioSink.h"
#include "engine/audio/SoundServers.h"

namespace {

// SDL's drivers that are a desktop's output here, besides the servers': the stand-ins
// (dummy, disk) are no sound card, and sndio and OSS are no desktop's output (libsndio
// also writes its failures to stderr); they are used only when asked for by name.
constexpr const char* kAlsa = "alsa";

TOutputChoice OwnPipeWire() {
  return {TOutputKind::OwnPipeWire, {}};
}
TOutputChoice OwnPulse() {
  return {TOutputKind::OwnPulse, {}};
}
TOutputChoice Sdl(const std::string& driver) {
  return {TOutputKind::Sdl, driver};
}

}  // namespace

TServersToAsk WhatToAsk(const std::string& asked) {
  if (asked.empty()) return {true, true};
  return {asked == kOwnPipeWireDriver || asked == "pipewire",
          asked == kOwnPulseDriver || asked == "pulseaudio"};
}

TOutputPlan ChooseOutputs(const std::string& asked, const TServersSeen& seen) {
  const TPipeWireServer& pw = seen.pipeWire;
  const TPulseServer& pulse = seen.pulse;
  const std::string own = kOwnPipeWireDriver;
  // What the PipeWire server's answer rules out for an output that meets it.
  auto pipeWireUnfit = [&pw]() -> std::string {
    if (pw.asked && !pw.answered) return "no PipeWire server answered";
    if (pw.asked && !pw.hasSink) return "the sound server has no output";
    return {};
  };
  TOutputPlan plan;
  if (!asked.empty()) {
    if (asked == own || asked == "pipewire") {
      if (const std::string why = pipeWireUnfit(); !why.empty()) {
        plan.none = asked + ": " + why;
        return plan;
      }
    }
    if ((asked == kOwnPulseDriver || asked == "pulseaudio") && pulse.answered && !pulse.hasSink) {
      plan.none = asked + ": the sound server has no output";
      return plan;
    }
    if (asked == own) {
      plan.order.push_back(OwnPipeWire());
    } else if (asked == kOwnPulseDriver) {
      plan.order.push_back(OwnPulse());
    } else {
      plan.order.push_back(Sdl(asked));
    }
    return plan;
  }
  if (pw.answered) {
    if (pw.hasSink) {
      plan.order.push_back(OwnPipeWire());
    } else {
      plan.none = own + ": the sound server has no output";
    }
    return plan;
  }
  if (pulse.answered && pulse.onPipeWire) {
    plan.none = own + ": the PipeWire server is still starting";
    return plan;
  }
  if (pulse.answered && pulse.hasSink) {
    plan.order.push_back(OwnPulse());
    plan.order.push_back(Sdl("pulseaudio"));
  }
  plan.order.push_back(Sdl(kAlsa));
  return plan;
}

namespace {

// One try's output: asks the servers, chooses, and opens the chosen outputs in
// turn; the one that opened takes Start, Lost and Close.
class TOutputSink : public TAudioSink {
 public:
  TOutputSink(std::string asked, std::shared_ptr<const TOutputWorld> world)
      : asked_(std::move(asked)), world_(std::move(world)) {}
  ~TOutputSink() override { Close(); }

  TGrant Open(int rate, int frames, RenderFunction render, void* user) override {
    Close();
    const TServersToAsk ask = WhatToAsk(asked_);
    TServersSeen seen;
    if (ask.pipeWire) seen.pipeWire = world_->askPipeWire();
    // pipewire-pulse matters only where PipeWire itself did not answer.
    if (ask.pulse && !seen.pipeWire.answered) seen.pulse = world_->askPulse();
    const TOutputPlan plan = ChooseOutputs(asked_, seen);
    TGrant grant;
    grant.error = plan.none;
    std::string tried;
    for (const TOutputChoice& choice : plan.order) {
      std::unique_ptr<TAudioSink> sink;
      switch (choice.kind) {
        case TOutputKind::OwnPipeWire:
          sink = world_->makeOwnPipeWire();
          break;
        case TOutputKind::OwnPulse:
          sink = world_->makeOwnPulse();
          break;
        case TOutputKind::Sdl:
          sink = world_->makeSdl(choice.sdlDriver);
          break;
      }
      grant = sink->Open(rate, frames, render, user);
      if (grant.ok) {
        // An SDL driver kept up by failed tries would run on beside our own stream.
        if (choice.kind != TOutputKind::Sdl) ReleaseSdlDriver();
        open_ = std::move(sink);
        return grant;
      }
      // SDL's sinks name their driver themselves.
      if (choice.kind == TOutputKind::OwnPipeWire) {
        grant.error = std::string(kOwnPipeWireDriver) + ": " + grant.error;
      } else if (choice.kind == TOutputKind::OwnPulse) {
        grant.error = std::string(kOwnPulseDriver) + ": " + grant.error;
      }
      tried += (tried.empty() ? "" : "; ") + grant.error;
    }
    if (!plan.order.empty()) grant.error = tried;
    return grant;
  }

  void Start() override {
    if (open_ != nullptr) open_->Start();
  }
  bool Lost() override { return open_ != nullptr && open_->Lost(); }
  bool SetIdle(bool idle) override { return open_ != nullptr && open_->SetIdle(idle); }
  void Close() override {
    if (open_ != nullptr) open_->Close();
    open_ = nullptr;
  }

 private:
  const std::string asked_;
  const std::shared_ptr<const TOutputWorld> world_;
  std::unique_ptr<TAudioSink> open_;
};

}  // namespace

std::function<std::unique_ptr<TAudioSink>()> MakeOutputChooser(TOutputWorld world) {
  const char* asked = std::getenv("SDL_AUDIODRIVER");
  auto shared = std::make_shared<const TOutputWorld>(std::move(world));
  return [asked = std::string(asked ? asked : ""), shared]() -> std::unique_ptr<TAudioSink> {
    return std::make_unique<TOutputSink>(asked, shared);
  };
}
