/*
 * Chooses the program's output between two sinks and forwards to whichever opened. Open first
 * closes any earlier output, then honours SDL_AUDIODRIVER when set: our own driver's name picks
 * the own sink, any other value goes to SDL. Otherwise the PipeWire server is asked: with an
 * output the own sink is tried first and SDL after it fails; with none, Open fails outright; with
 * no answer, SDL alone is tried. Use records the sink that opened in open_, which Start, Lost and
 * Close then reach.
 */
#include <cstdlib>
#include <string>
#include <utility>

#include "platform/audio/AudioSink.h"
#include "platform/audio/SoundServers.h"

namespace {

// The program's output: our own PipeWire stream or SDL, as AudioSink.h says; the
// one that opened takes Start, Lost and Close.
class TOutputSink : public TAudioSink {
 public:
  TOutputSink(std::unique_ptr<TAudioSink> own, std::unique_ptr<TAudioSink> sdl,
              std::function<TPipeWireServer()> askPipeWire)
      : own_(std::move(own)), sdl_(std::move(sdl)), askPipeWire_(std::move(askPipeWire)) {}
  ~TOutputSink() override { Close(); }

  TGrant Open(int rate, int frames, RenderFunction render, void* user) override {
    // Closing first means a second Open never leaves the earlier output running alongside the new
    // one.
    Close();
    const std::string ownName = kOwnPipeWireDriver;
    if (const char* asked = std::getenv("SDL_AUDIODRIVER"); asked && *asked) {
      if (asked == ownName) return Use(*own_, ownName, rate, frames, render, user);
      return Use(*sdl_, {}, rate, frames, render, user);
    }
    std::string tried;
    const TPipeWireServer server = askPipeWire_();
    if (server.answered && server.hasSink) {
      TGrant grant = Use(*own_, ownName, rate, frames, render, user);
      if (grant.ok) return grant;
      // Kept so a later SDL failure reports both attempts, as "own: why; SDL's text".
      tried = grant.error + "; ";
    } else if (server.answered) {
      // SDL's drivers would meet the same server, each waiting for its output anew.
      TGrant grant;
      grant.error = ownName + ": the sound server has no output";
      return grant;
    }
    // Reached when no PipeWire server answered, or when the own sink failed to open.
    TGrant grant = Use(*sdl_, {}, rate, frames, render, user);
    if (!grant.ok) grant.error = tried + grant.error;
    return grant;
  }

  void Start() override {
    if (open_ != nullptr) open_->Start();
  }
  bool Lost() override { return open_ != nullptr && open_->Lost(); }
  void Close() override {
    if (open_ != nullptr) open_->Close();
    open_ = nullptr;
  }

 private:
  // Opens one output; its failure is named after it (SDL names its drivers itself).
  TGrant Use(TAudioSink& sink, const std::string& name, int rate, int frames, RenderFunction render,
             void* user) {
    TGrant grant = sink.Open(rate, frames, render, user);
    if (grant.ok) {
      // A borrowed pointer into own_ or sdl_, which this object owns for its whole life.
      open_ = &sink;
    } else if (!name.empty()) {
      grant.error = name + ": " + grant.error;
    }
    return grant;
  }

  std::unique_ptr<TAudioSink> own_, sdl_;
  std::function<TPipeWireServer()> askPipeWire_;
  // Null while nothing is open, so Start, Lost and Close then do nothing.
  TAudioSink* open_ = nullptr;
};

}  // namespace

std::unique_ptr<TAudioSink> MakeOutputSink(std::unique_ptr<TAudioSink> own,
                                           std::unique_ptr<TAudioSink> sdl,
                                           std::function<TPipeWireServer()> askPipeWire) {
  return std::make_unique<TOutputSink>(std::move(own), std::move(sdl), std::move(askPipeWire));
}

std::unique_ptr<TAudioSink> MakeOutputSink() {
  return MakeOutputSink(MakePipeWireSink(), MakeSdlSink(), &AskPipeWireServer);
}
