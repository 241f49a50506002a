#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <string>

#include "engine/audio/AudioSink.h"
#include "engine/audio/MonotonicClock.h"
#include "engine/audio/OwnStreamSink.h"
#include "engine/audio/PulseApi.h"

namespace {

// How long an open waits for the server at most: for the connection, and for the
// stream to be set up on an output.
constexpr pa_usec_t kOpenTimeoutUs = 3'000'000;

constexpr size_t kFrameBytes = 2 * sizeof(float);

// The program's sound as a playback stream of its own on a PulseAudio server: no
// queue of ours between the mixer and the server. The server's buffer for the
// stream holds a buffer and a half of the engine's (the latency asked of it, which
// the server then keeps by its own sink's latency); whenever the server asks for
// frames, libpulse's thread loop renders exactly what it asked, at most a buffer at
// a time, straight into the memory the stream hands out. Corked while idle: the server
// asks for nothing then, and its sink may suspend.
//
// Threads: Open, Start, Lost, SetIdle and Close as TAudioSink says; the context's and
// the stream's callbacks, the rendering among them, run on the thread loop's thread.
class TPulseSink : public TOwnStreamSink {
 public:
  TPulseSink() : TOwnStreamSink(kOwnPulseDriver) {}
  ~TPulseSink() override { Close(); }

  // The cork is sent, not waited for: the loop's lock is held only while a render
  // runs, never across an answer of the server.
  bool SetIdle(bool idle) override {
    if (loop_ == nullptr || stream_ == nullptr) return false;
    pa_->pa_threaded_mainloop_lock(loop_);
    if (pa_operation* op = pa_->pa_stream_cork(stream_, idle ? 1 : 0, nullptr, nullptr)) {
      pa_->pa_operation_unref(op);
    }
    pa_->pa_threaded_mainloop_unlock(loop_);
    return true;
  }

  void Close() override {
    Stop();
    if (loop_ == nullptr) return;
    // The loop's thread stopped first (it waits for a render that runs): then no
    // callback runs again, and nothing else touches the stream or the context. The
    // disconnects only queue their words and close the socket: a server that has
    // stopped answering does not hold them up.
    pa_->pa_threaded_mainloop_stop(loop_);
    if (stream_ != nullptr) {
      pa_->pa_stream_set_state_callback(stream_, nullptr, nullptr);
      pa_->pa_stream_set_write_callback(stream_, nullptr, nullptr);
      pa_->pa_stream_disconnect(stream_);
      pa_->pa_stream_unref(stream_);
    }
    if (context_ != nullptr) {
      pa_->pa_context_set_state_callback(context_, nullptr, nullptr);
      pa_->pa_context_disconnect(context_);
      pa_->pa_context_unref(context_);
    }
    pa_->pa_threaded_mainloop_free(loop_);
    stream_ = nullptr;
    context_ = nullptr;
    loop_ = nullptr;
  }

 private:
  bool Load(std::string& why) override {
    if (pa_ == nullptr) pa_ = PulseApi(&why);
    return pa_ != nullptr;
  }

  bool Connect(int rate, int frames, std::string& why) override {
    timedOut_ = false;
    loop_ = pa_->pa_threaded_mainloop_new();
    if (loop_ == nullptr) {
      why = "the PulseAudio thread loop could not be made";
      return false;
    }
    pa_proplist* props = pa_->pa_proplist_new();
    pa_->pa_proplist_sets(props, PA_PROP_APPLICATION_NAME, kStreamAppName);
    context_ = pa_->pa_context_new_with_proplist(pa_->pa_threaded_mainloop_get_api(loop_),
                                                 kStreamAppName, props);
    pa_->pa_proplist_free(props);
    if (context_ == nullptr) {
      why = "the PulseAudio context could not be made";
      return false;
    }
    pa_->pa_context_set_state_callback(context_, &TPulseSink::OnContextState, this);
    // The default server (PULSE_SERVER, else the session's); none is started for us.
    if (pa_->pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
      why = "no PulseAudio server answered (" + ContextError() + ")";
      return false;
    }
    if (pa_->pa_threaded_mainloop_start(loop_) < 0) {
      why = "the PulseAudio thread loop could not be started";
      return false;
    }
    pa_->pa_threaded_mainloop_lock(loop_);
    const bool connected = ConnectLocked(rate, frames, why);
    pa_->pa_threaded_mainloop_unlock(loop_);
    return connected;
  }

  // With the loop locked: waits until the stream runs, the server fails it, or the
  // time is up (a timer on the loop signals the wait).
  bool ConnectLocked(int rate, int frames, std::string& why) {
    pa_time_event* timer = pa_->pa_context_rttime_new(
        context_, pa_->pa_rtclock_now() + kOpenTimeoutUs, &TPulseSink::OnTimeout, this);
    auto stop = [&] {
      if (timer != nullptr) pa_->pa_threaded_mainloop_get_api(loop_)->time_free(timer);
      timer = nullptr;
    };
    auto contextState = [&] { return pa_->pa_context_get_state(context_); };
    while (contextState() != PA_CONTEXT_READY && PA_CONTEXT_IS_GOOD(contextState()) && !timedOut_) {
      pa_->pa_threaded_mainloop_wait(loop_);
    }
    if (contextState() != PA_CONTEXT_READY) {
      why = timedOut_ ? "no PulseAudio server answered in time"
                      : "no PulseAudio server answered (" + ContextError() + ")";
      stop();
      return false;
    }

    pa_proplist* props = pa_->pa_proplist_new();
    pa_->pa_proplist_sets(props, PA_PROP_MEDIA_NAME, kStreamName);
    // PulseAudio's role names are lower case (kStreamRole is PipeWire's).
    pa_->pa_proplist_sets(props, PA_PROP_MEDIA_ROLE, "music");
    pa_->pa_proplist_sets(props, PA_PROP_APPLICATION_NAME, kStreamAppName);
    // Named as our PipeWire stream names its node, by which either of our own streams
    // is told from SDL's (and pipewire-pulse names the node so).
    pa_->pa_proplist_sets(props, "node.name", kStreamAppName);
    pa_sample_spec spec{};
    spec.format = PA_SAMPLE_FLOAT32LE;
    spec.rate = uint32_t(rate);
    spec.channels = 2;
    stream_ = pa_->pa_stream_new_with_proplist(context_, kStreamName, &spec, nullptr, props);
    pa_->pa_proplist_free(props);
    if (stream_ == nullptr) {
      why = "the PulseAudio stream could not be made (" + ContextError() + ")";
      stop();
      return false;
    }
    pa_->pa_stream_set_state_callback(stream_, &TPulseSink::OnStreamState, this);
    pa_->pa_stream_set_write_callback(stream_, &TPulseSink::OnWrite, this);
    // A buffer and a half in the server, asked for half a buffer at a time: the
    // latency the server keeps for the stream, with its sink's latency set to fit
    // (ADJUST_LATENCY). Measured key to sound on a null sink with 256-frame buffers:
    // 13.2 ms median, 0.8 ms spread, as through SDL's PulseAudio driver, and no
    // underrun beside a busy loop per core; two buffers asked for one at a time came
    // in bursts the frame map could not follow (19 ms, 4.8 ms spread).
    const uint32_t bufferBytes = uint32_t(frames) * kFrameBytes;
    const uint32_t halfBytes = uint32_t(std::max(frames / 2, 1)) * kFrameBytes;
    pa_buffer_attr attr{};
    attr.maxlength = uint32_t(-1);
    attr.tlength = bufferBytes + halfBytes;
    attr.prebuf = uint32_t(-1);
    attr.minreq = halfBytes;
    attr.fragsize = uint32_t(-1);
    if (pa_->pa_stream_connect_playback(stream_, nullptr, &attr, PA_STREAM_ADJUST_LATENCY, nullptr,
                                        nullptr) < 0) {
      why = "the PulseAudio stream could not be connected (" + ContextError() + ")";
      stop();
      return false;
    }
    auto streamState = [&] { return pa_->pa_stream_get_state(stream_); };
    while (streamState() != PA_STREAM_READY && PA_STREAM_IS_GOOD(streamState()) &&
           PA_CONTEXT_IS_GOOD(contextState()) && !timedOut_) {
      pa_->pa_threaded_mainloop_wait(loop_);
    }
    stop();
    if (streamState() == PA_STREAM_READY && !IsLost()) return true;
    if (!PA_CONTEXT_IS_GOOD(contextState())) {
      why = "the PulseAudio server went away (" + ContextError() + ")";
    } else if (streamState() == PA_STREAM_FAILED) {
      why = pa_->pa_context_errno(context_) == PA_ERR_NOENTITY
                ? "the sound server has no output"
                : "the sound server refused the stream (" + ContextError() + ")";
    } else {
      why = "the sound server did not set up the stream in time";
    }
    return false;
  }

  std::string ContextError() {
    const int error = context_ != nullptr ? pa_->pa_context_errno(context_) : PA_ERR_UNKNOWN;
    const char* text = pa_->pa_strerror(error);
    return text != nullptr ? text : "unknown error";
  }

  // The loop's thread: a context or a stream that has failed or ended has lost its
  // server (or been refused by it).
  static void OnContextState(pa_context* context, void* self) {
    auto* sink = static_cast<TPulseSink*>(self);
    if (!PA_CONTEXT_IS_GOOD(sink->pa_->pa_context_get_state(context))) {
      sink->MarkLost();
    }
    sink->pa_->pa_threaded_mainloop_signal(sink->loop_, 0);
  }
  static void OnStreamState(pa_stream* stream, void* self) {
    auto* sink = static_cast<TPulseSink*>(self);
    if (!PA_STREAM_IS_GOOD(sink->pa_->pa_stream_get_state(stream))) {
      sink->MarkLost();
    }
    sink->pa_->pa_threaded_mainloop_signal(sink->loop_, 0);
  }
  static void OnTimeout(pa_mainloop_api*, pa_time_event*, const timeval*, void* self) {
    auto* sink = static_cast<TPulseSink*>(self);
    sink->timedOut_ = true;
    sink->pa_->pa_threaded_mainloop_signal(sink->loop_, 0);
  }

  // The loop's thread, when the server asks for bytes: exactly those, rendered a
  // buffer at a time into the stream's own memory, each given the clock as its
  // render begins. A request of several buffers (the stream's start, a catch-up after
  // a late wake-up) so gives them times close together, early for all but the first,
  // as SDL's PulseAudio driver does: the engine's frame map keeps to the lower edge
  // of its points, where those early ones do not move it.
  static void OnWrite(pa_stream* stream, size_t bytes, void* self) {
    auto* sink = static_cast<TPulseSink*>(self);
    const size_t bufferBytes = size_t(sink->Frames()) * kFrameBytes;
    const bool started = sink->Started();
    size_t done = 0;
    while (bytes - done >= kFrameBytes) {
      size_t size = std::min(bytes - done, bufferBytes);
      void* data = nullptr;
      if (sink->pa_->pa_stream_begin_write(stream, &data, &size) < 0 || data == nullptr) return;
      size -= size % kFrameBytes;
      if (size == 0) return;
      const int frames = int(size / kFrameBytes);
      if (started) {
        sink->Render(static_cast<float*>(data), frames, MonotonicNs());
      } else {
        std::memset(data, 0, size);
      }
      if (sink->pa_->pa_stream_write(stream, data, size, nullptr, 0, PA_SEEK_RELATIVE) < 0) return;
      done += size;
    }
  }

  const TPulseApi* pa_ = nullptr;
  pa_threaded_mainloop* loop_ = nullptr;
  pa_context* context_ = nullptr;
  pa_stream* stream_ = nullptr;
  // Set on the loop's thread, read by Open with the loop locked.
  bool timedOut_ = false;
};

}  // namespace

std::unique_ptr<TAudioSink> MakePulseSink() {
  return std::make_unique<TPulseSink>();
}
