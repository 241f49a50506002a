#include <spa/param/audio/format-utils.h>
#include <spa/pod/builder.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "engine/audio/AudioSink.h"
#include "engine/audio/MonotonicClock.h"
#include "engine/audio/OwnStreamSink.h"
#include "engine/audio/PipeWireApi.h"
#include "engine/audio/SoundServers.h"

namespace {

// How long an open waits for the server at most: for the connection, and for the
// stream to be linked to an output and running.
constexpr int64_t kOpenTimeoutNs = 3'000'000'000;

// How far the graph's time of a cycle may lie from the clock at the call and still
// be taken as that cycle's time; beyond it (a cycle with no time yet) the call's own.
constexpr int64_t kGraphTimeSaneNs = 500'000'000;

// The program's sound as a playback stream of its own on the PipeWire server: no
// queue of ours between the mixer and the graph. Each cycle of the graph the
// stream's real-time thread (libpipewire's data loop) renders exactly the frames the
// cycle asks for, straight into the buffer it hands out, and passes the graph's own
// time of the cycle, so that the engine's frame map follows the graph's clock, not
// the moments at which the thread woke.
//
// Threads: Open, Start, Lost and Close as TAudioSink says; the stream's events come
// on the thread loop's thread, the process callback on the data loop's.
class TPipeWireSink : public TOwnStreamSink {
 public:
  TPipeWireSink() : TOwnStreamSink(kOwnPipeWireDriver) {}
  ~TPipeWireSink() override { Close(); }

  // An inactive stream stays linked, and the graph stops calling it: nothing of ours
  // runs, and the session manager may suspend the device. The lock is the loop's,
  // held only while it handles an event; the server is told without waiting.
  bool SetIdle(bool idle) override {
    if (loop_ == nullptr || stream_ == nullptr) return false;
    pw_->pw_thread_loop_lock(loop_);
    const int res = pw_->pw_stream_set_active(stream_, !idle);
    pw_->pw_thread_loop_unlock(loop_);
    return res >= 0;
  }

  void Close() override {
    Stop();
    if (loop_ == nullptr) return;
    // The loop's thread stopped first: then nothing else touches the stream or the
    // core. Destroying the stream takes its node off the data loop, waiting for
    // that thread, so no process callback runs once it has returned.
    pw_->pw_thread_loop_stop(loop_);
    if (stream_ != nullptr) {
      if (streamListener_.link.next != nullptr) spa_hook_remove(&streamListener_);
      pw_->pw_stream_destroy(stream_);
    }
    if (core_ != nullptr) {
      if (coreListener_.link.next != nullptr) spa_hook_remove(&coreListener_);
      pw_->pw_core_disconnect(core_);
    }
    if (context_ != nullptr) pw_->pw_context_destroy(context_);
    pw_->pw_thread_loop_destroy(loop_);
    streamListener_ = {};
    coreListener_ = {};
    stream_ = nullptr;
    core_ = nullptr;
    context_ = nullptr;
    loop_ = nullptr;
  }

 private:
  bool Load(std::string& why) override {
    if (pw_ != nullptr) return true;
    const TPipeWireApi* api = PipeWireApi(&why);
    if (api == nullptr) return false;
    // Kept for the rest of the run: the library's own count of users keeps what it
    // set up from being torn down by the probe's pw_deinit.
    api->pw_init(nullptr, nullptr);
    pw_ = api;
    return true;
  }

  bool Connect(int rate, int frames, std::string& why) override {
    // The output's choice has asked the server already (OutputSink.cpp).
    state_ = PW_STREAM_STATE_UNCONNECTED;
    error_.clear();
    loop_ = pw_->pw_thread_loop_new("parpbox-pw", nullptr);
    if (loop_ == nullptr) {
      why = "the PipeWire thread loop could not be made";
      return false;
    }
    // The real-time settings of PipeWire's own clients: the data loop, which calls
    // process, runs at real-time priority where the system allows it.
    context_ = pw_->pw_context_new(
        pw_->pw_thread_loop_get_loop(loop_),
        pw_->pw_properties_new(PW_KEY_CONFIG_NAME, "client-rt.conf", nullptr), 0);
    if (context_ == nullptr) {
      why = std::string("the PipeWire context could not be made (") + std::strerror(errno) + ")";
      return false;
    }
    if (pw_->pw_thread_loop_start(loop_) < 0) {
      why = "the PipeWire thread loop could not be started";
      return false;
    }
    pw_->pw_thread_loop_lock(loop_);
    const bool connected = ConnectLocked(rate, frames, why);
    pw_->pw_thread_loop_unlock(loop_);
    return connected;
  }

  // With the loop locked.
  bool ConnectLocked(int rate, int frames, std::string& why) {
    core_ = pw_->pw_context_connect(context_, nullptr, 0);
    if (core_ == nullptr) {
      why = "no PipeWire server answered (" + std::string(std::strerror(errno)) + ")";
      return false;
    }
    static const pw_core_events coreEvents = [] {
      pw_core_events events{};
      events.version = PW_VERSION_CORE_EVENTS;
      events.error = &TPipeWireSink::OnCoreError;
      return events;
    }();
    coreListener_ = {};
    pw_core_add_listener(core_, &coreListener_, &coreEvents, this);

    const std::string latency = std::to_string(frames) + "/" + std::to_string(rate);
    // Named as the SDL output names its streams (AudioSink.h); the node's own name is
    // the program's, by which this stream is told from SDL's (named after the stream).
    pw_properties* props = pw_->pw_properties_new(
        PW_KEY_MEDIA_TYPE, "Audio", PW_KEY_MEDIA_CATEGORY, "Playback", PW_KEY_MEDIA_ROLE,
        kStreamRole, PW_KEY_MEDIA_NAME, kStreamName, PW_KEY_APP_NAME, kStreamAppName,
        PW_KEY_NODE_NAME, kStreamAppName, PW_KEY_NODE_DESCRIPTION, kStreamName, PW_KEY_NODE_LATENCY,
        latency.c_str(), nullptr);
    stream_ = pw_->pw_stream_new(core_, kStreamName, props);
    if (stream_ == nullptr) {
      why = "the PipeWire stream could not be made (" + std::string(std::strerror(errno)) + ")";
      return false;
    }
    static const pw_stream_events streamEvents = [] {
      pw_stream_events events{};
      events.version = PW_VERSION_STREAM_EVENTS;
      events.state_changed = &TPipeWireSink::OnStateChanged;
      events.process = &TPipeWireSink::OnProcess;
      return events;
    }();
    streamListener_ = {};
    pw_->pw_stream_add_listener(stream_, &streamListener_, &streamEvents, this);

    // Float stereo at the engine's rate; the graph converts to its own.
    uint8_t buffer[512];
    spa_pod_builder builder = SPA_POD_BUILDER_INIT(buffer, sizeof buffer);
    spa_audio_info_raw info{};
    info.format = SPA_AUDIO_FORMAT_F32;
    info.rate = uint32_t(rate);
    info.channels = 2;
    info.position[0] = SPA_AUDIO_CHANNEL_FL;
    info.position[1] = SPA_AUDIO_CHANNEL_FR;
    const spa_pod* params[1] = {spa_format_audio_raw_build(&builder, SPA_PARAM_EnumFormat, &info)};
    const auto flags = pw_stream_flags(PW_STREAM_FLAG_AUTOCONNECT | PW_STREAM_FLAG_MAP_BUFFERS |
                                       PW_STREAM_FLAG_RT_PROCESS);
    if (const int res =
            pw_->pw_stream_connect(stream_, PW_DIRECTION_OUTPUT, PW_ID_ANY, flags, params, 1);
        res < 0) {
      why = "the PipeWire stream could not be connected (" + std::string(std::strerror(-res)) + ")";
      return false;
    }

    // Until the session manager has linked it to an output and the graph runs it;
    // a server that stops answering or never links it is given up on.
    timespec until{};
    pw_->pw_thread_loop_get_time(loop_, &until, kOpenTimeoutNs);
    while (state_ != PW_STREAM_STATE_STREAMING && !IsLost()) {
      if (pw_->pw_thread_loop_timed_wait_full(loop_, &until) != 0) break;  // the time is up
    }
    if (state_ == PW_STREAM_STATE_STREAMING && !IsLost()) return true;
    if (!error_.empty()) {
      why = "the sound server refused the stream (" + error_ + ")";
    } else if (state_ == PW_STREAM_STATE_PAUSED) {
      why = "the sound server did not link the stream to an output";
    } else {
      why = "no PipeWire server answered in time";
    }
    return false;
  }

  // The loop's thread.
  static void OnCoreError(void* self, uint32_t id, int, int res, const char* message) {
    if (id != PW_ID_CORE) return;
    auto* sink = static_cast<TPipeWireSink*>(self);
    if (sink->error_.empty()) {
      sink->error_ = message != nullptr && *message ? message : std::strerror(-res);
    }
    sink->MarkLost();
    sink->pw_->pw_thread_loop_signal(sink->loop_, false);
  }

  // The loop's thread. A stream that falls back to unconnected, or into error,
  // has lost its server (or been refused by it).
  static void OnStateChanged(void* self, pw_stream_state, pw_stream_state state,
                             const char* error) {
    auto* sink = static_cast<TPipeWireSink*>(self);
    sink->state_ = state;
    if (state == PW_STREAM_STATE_ERROR || state == PW_STREAM_STATE_UNCONNECTED) {
      if (state == PW_STREAM_STATE_ERROR && error != nullptr && sink->error_.empty()) {
        sink->error_ = error;
      }
      sink->MarkLost();
    }
    sink->pw_->pw_thread_loop_signal(sink->loop_, false);
  }

  // The data loop's thread, once a graph cycle: the cycle's frames, rendered into
  // the buffer that goes to the graph.
  static void OnProcess(void* self) {
    auto* sink = static_cast<TPipeWireSink*>(self);
    pw_buffer* b = sink->pw_->pw_stream_dequeue_buffer(sink->stream_);
    if (b == nullptr) return;  // none free: the graph plays what it has
    spa_buffer* buf = b->buffer;
    spa_data& d = buf->datas[0];
    if (d.data == nullptr || d.chunk == nullptr) {
      sink->pw_->pw_stream_queue_buffer(sink->stream_, b);
      return;
    }
    constexpr uint32_t kStride = 2 * sizeof(float);
    const uint64_t fits = d.maxsize / kStride;
    const uint64_t asked = b->requested > 0 ? b->requested : uint64_t(sink->Frames());
    const int frames = int(asked < fits ? asked : fits);
    auto* out = static_cast<float*>(d.data);
    if (sink->Started() && frames > 0) {
      sink->Render(out, frames, sink->CycleTime());
    } else {
      std::memset(out, 0, size_t(frames) * kStride);
    }
    d.chunk->offset = 0;
    d.chunk->stride = int32_t(kStride);
    d.chunk->size = uint32_t(frames) * kStride;
    b->size = uint64_t(frames);
    sink->pw_->pw_stream_queue_buffer(sink->stream_, b);
  }

  // The data loop's thread: when this cycle of the graph began, on the graph's own
  // clock (its driver's time of the cycle, in CLOCK_MONOTONIC), which paces the
  // frames steadily however late the thread was woken; the clock at the call where
  // the stream has no time for the cycle. The delay to the device is left out: it is
  // constant in a graph, so it would only move the map, and the engine takes the
  // map's times as when a buffer's render may begin, to keep clips off buffers
  // already rendering.
  int64_t CycleTime() {
    const int64_t now = MonotonicNs();
    pw_time time{};
    if (pw_->pw_stream_get_time_n(stream_, &time, sizeof time) == 0 && time.now > 0 &&
        time.now <= now && now - time.now < kGraphTimeSaneNs) {
      return time.now;
    }
    return now;
  }

  const TPipeWireApi* pw_ = nullptr;
  pw_thread_loop* loop_ = nullptr;
  pw_context* context_ = nullptr;
  pw_core* core_ = nullptr;
  pw_stream* stream_ = nullptr;
  spa_hook coreListener_{};
  spa_hook streamListener_{};
  // Written on the loop's thread, read by Open with the loop locked.
  pw_stream_state state_ = PW_STREAM_STATE_UNCONNECTED;
  std::string error_;
};

}  // namespace

std::unique_ptr<TAudioSink> MakePipeWireSink() {
  return std::make_unique<TPipeWireSink>();
}
