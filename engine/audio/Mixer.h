#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

#include "engine/audio/ClipWave.h"
#include "engine/audio/FrameClock.h"
#include "engine/audio/SeqLock.h"
#include "engine/audio/SpscQueue.h"
#include "engine/audio/TrackBuffer.h"

struct SRC_STATE_tag;

// What the GUI thread asks of the audio thread. Plain data, copied through the queue.
struct TMixerCommand {
  enum class Kind : uint8_t { SetTrack, StartTrack, HaltTrack, StartClip, CancelScheduledClips };
  Kind kind = Kind::HaltTrack;
  // SetTrack: the track buffer to play from now on (null: none), and the
  // sequence number the audio thread acknowledges once it no longer reads the old one.
  const TTrackBuffer* track = nullptr;
  uint64_t trackSeq = 0;
  // StartTrack: the buffer frame to play from, and the number of this run.
  int64_t fromFrame = 0;
  // HaltTrack: the buffer frame the track will play on from (-1: where it halts);
  // the decoder prepares the track from there.
  int64_t playOnFrom = -1;
  uint32_t generation = 0;
  // StartClip: the clip, and the track buffer frame it waits for (-1: at once), or
  // the output frame it starts on (-1: none; at once when that frame has passed).
  TClipView clip{};
  int64_t atTrackFrame = -1;
  int64_t atOutputFrame = -1;
};

// One clip start, as the audio thread journals it: the output frame of its first
// sample and the track buffer frame the track voice stood at then (-1 without a
// track), and whether it waited for a track frame.
// wanted: the output frame it was asked to start on (-1: none), so a start later
// than wanted shows.
struct TClipStartEvent {
  int64_t outputFrame = 0;
  int64_t trackFrame = -1;
  bool scheduled = false;
  int64_t wanted = -1;
};

// The output as of the latest buffer the audio thread began to render: the map from
// output frames to CLOCK_MONOTONIC (fitted, where it is read, to the start times of
// the buffers up to that one), the first frame not yet committed to a buffer
// (horizon) and the size of the buffers it renders, and the running track's anchor:
// the output frame on which the current run began and the track buffer frame it
// began from (the track then moves one buffer frame per output frame).
struct TMixerTiming {
  TFrameMap map;
  int64_t horizon = 0;
  int64_t block = 0;
  int64_t runOutputFrame = 0;
  int64_t runTrackFrame = 0;
  uint32_t runGeneration = 0;
  bool running = false;
  bool catchesUp = false;  // the clock renders what a stall of its thread missed
};

// Where a live clip is to start: its output frame, and whether that is the frame a
// constant latency after its key (false: the key came too late, it starts at once).
struct TPlannedStart {
  int64_t frame = 0;
  bool onTime = false;
};

// The track as the audio thread last left it: the run it is on, whether that
// run reached the natural end, and the buffer frame it stands at.
struct TMixerTrackStatus {
  uint32_t generation = 0;  // low 16 bits of the run's number
  bool ended = false;
  int64_t frame = 0;
};

// The latest clip started: how many clips have started in all, the output frame
// of its first sample, and the output frame just after its last one (-1 while it
// still sounds, or when it was cut off by a newer clip).
struct TClipStatus {
  uint64_t started = 0;
  int64_t startFrame = -1;
  int64_t endFrame = -1;
};

// The mixer: one track voice and one clip voice, rendered into float stereo at
// the output rate. Render is the whole audio path; it never allocates, locks,
// waits, logs, reads a file, decodes or throws. Everything it needs is allocated
// in the constructor.
//
// A clip cut off by a newer one fades out over RampFrames() while the new one
// starts on its own frame; a halted track fades out the same way; a started
// track fades in.
//
// A clip fired at once starts at the first frame of the next Render. A clip
// scheduled at a track frame waits, with up to kMaxScheduled others, until the
// running track is about to render that frame, and starts on exactly that output
// frame (at once if the track has passed it already); while the track is stopped
// or paused it keeps waiting. CancelScheduledClips drops every clip still waiting.
// A clip given an output frame starts on exactly that frame (at once if it has
// passed); Stop does not drop it, as it belongs to a key already pressed.
//
// Time: each Render given its start time (CLOCK_MONOTONIC ns) appends it to a log
// (TFramePointLog), and nothing more: the frame map (TFrameClock) is fitted to those
// points off the audio thread, by Timing and PlanStart as they read it and by a helper
// thread that keeps the points not yet fitted few (so that a reader has at most a
// kFitPeriodMs's worth to fit). PlanStart uses the map to place a live key's clip a
// constant latency after the key's own moment, whatever the phase of the buffer the
// key fell in.
class Mixer {
 public:
  static constexpr int kBlockFrames = 256;  // rendered in steps of at most this
  static constexpr int kRampMs = 3;
  // Clips waiting for their track frames at most: a played-back take's clips are
  // handed over up to two seconds ahead and lie at least 10 ms apart.
  static constexpr int kMaxScheduled = 256;
  static constexpr int kMaxLive = 32;  // live clips waiting for their output frames
  // How long before its earliest render a buffer is still open to a new clip: the
  // time to write a record and send the command.
  static constexpr int64_t kSafetyNs = 1'000'000;
  // How often the helper fits the points logged meanwhile, while they come; while none
  // come (no output renders), it looks ten times less often.
  static constexpr int kFitPeriodMs = 50;

  // GUI thread, before the audio thread runs. Check Ok() afterwards.
  explicit Mixer(int outputRate);
  ~Mixer();
  Mixer(const Mixer&) = delete;
  Mixer& operator=(const Mixer&) = delete;

  bool Ok() const { return error_.empty(); }
  const std::string& Error() const { return error_; }
  int OutputRate() const { return outputRate_; }
  int RampFrames() const { return rampFrames_; }

  // GUI thread. False when the queue is full: nothing was sent.
  bool Send(const TMixerCommand& command) { return queue_.TryPush(command); }

  // Audio thread (the device callback, or the caller of manual rendering).
  // Writes frames interleaved stereo frames into out. Commands sent before the
  // call take effect at its first frame. startNs: CLOCK_MONOTONIC when the device
  // asked for this buffer (-1: rendering by hand, no clock).
  void Render(float* out, int frames, int64_t startNs = -1) noexcept;

  // Any thread: the next Render starts the frame map afresh (another clock drives it).
  // The engine's own clock renders every buffer that came due while its thread
  // stood still as soon as it runs again, so a frame due by now is as good as
  // rendered; a device's frames only come when it asks for them.
  enum class TClockDriver : uint8_t { Device, CatchesUp };
  void RestartClock(TClockDriver driver) {
    catchesUp_.store(driver == TClockDriver::CatchesUp, std::memory_order_relaxed);
    restartClock_.store(true, std::memory_order_release);
  }
  // Any thread but the audio thread: the output as of the latest buffer begun; fits
  // the points logged since the last reader (or the helper) fitted them.
  TMixerTiming Timing() const;
  // Any thread but the audio thread: the output frame for a live clip of a key pressed at keyNs,
  // handled now (nowNs): latencyNs after the key, or the earliest frame still open when that has
  // passed. Without a frame map: the next frame rendered.
  TPlannedStart PlanStart(int64_t keyNs, int64_t nowNs, int64_t latencyNs) const;
  // Any thread: the output frame up to which the mixer last had something to play or
  // to wait for (the track running or fading out, a clip sounding or waiting for its
  // frame); FramesRendered() when it has now.
  int64_t BusyUntil() const { return busyUntil_.load(std::memory_order_acquire); }
  // Live clips that started later than their frame (their command came too late).
  uint64_t LateStarts() const { return lateStarts_.load(std::memory_order_acquire); }

  // Any thread.
  int64_t FramesRendered() const { return rendered_.load(std::memory_order_acquire); }
  TMixerTrackStatus TrackStatus() const;
  uint64_t TrackSeqApplied() const { return trackSeqApplied_.load(std::memory_order_acquire); }
  TClipStatus LastClip() const;
  // Clips dropped because kMaxScheduled were waiting already.
  uint64_t ScheduleOverflows() const { return overflows_.load(std::memory_order_acquire); }

  // One reader thread at a time (tests, benchmarks, the debug log): the next clip
  // start journalled, oldest first; false when none is left. Starts that find the
  // journal full are not journalled.
  bool PopClipStart(TClipStartEvent& event) { return journal_.TryPop(event); }

 private:
  static constexpr int kSourceChunk = 1024;  // clip frames converted at a time

  struct TrackVoice {
    enum class State { Idle, Running, Halting } state = State::Idle;
    const TTrackBuffer* buffer = nullptr;
    int64_t frame = 0;
    uint32_t generation = 0;
    bool ended = false;
    int gainSteps = 0;     // 0 (silent) to the ramp's length (full)
    int64_t anchor = 0;    // where a halted track will play on from
    bool starved = false;  // in a stretch the decoder has not delivered
  };

  struct ClipVoice {
    bool active = false;
    bool fading = false;
    bool latest = false;  // the newest clip, whose end is published
    TClipView clip{};
    int64_t nextSource = 0;  // next clip frame to convert
    int64_t produced = 0;    // output frames given so far
    int64_t length = 0;      // output frames in all
    float gain = 1.0f;
    int fadeLeft = 0;  // frames of the fade-out still to go
    bool resample = false;
    SRC_STATE_tag* src = nullptr;
    double ratio = 1.0;
    int64_t inFrames = 0, inOffset = 0;  // converted frames not yet resampled
    bool inputDone = false;
    bool resamplerDone = false;
    // Zeroed at construction, so that their pages are in place before the audio thread writes them.
    float in[kSourceChunk * 2]{};
    float scratch[kBlockFrames * 2]{};
  };

  struct Scheduled {
    int64_t frame;
    TClipView clip;
  };
  // A clip waiting in a list kept in frame order: later frames after, and a clip for
  // the same frame as one already waiting after it, so that it wins as a later firing would.
  static bool Insert(Scheduled* list, int& count, int capacity, int64_t frame,
                     const TClipView& clip);

  void Apply(const TMixerCommand& command);
  void Schedule(const TMixerCommand& command);
  void StartClip(const TClipView& clip, bool scheduled, int64_t wanted = -1);
  void PublishTiming(int frames);
  // The helper thread: fits the logged points every kFitPeriodMs until the mixer goes.
  void RunFitter();
  // Frames until the earliest waiting clip is due; -1 while none can start.
  int64_t FramesUntilScheduledClip() const;
  void RenderSegment(float* out, int frames);
  void RenderTrack(float* out, int frames);
  void RenderClip(ClipVoice& voice, float* out, int frames);
  // Mixes frames of voice.scratch with the voice's gain; returns false once a fade has ended it.
  bool MixScratch(ClipVoice& voice, float* out, int frames);
  void PublishTrack();

  int outputRate_;
  int rampFrames_;
  float rampStep_;
  std::string error_;

  // Room for every waiting clip and live key at once, with the track's commands.
  SpscQueue<TMixerCommand, 1024> queue_;

  // Audio thread state.
  TrackVoice track_;
  int16_t trackScratch_[kBlockFrames * 2]{};
  ClipVoice voices_[2];
  Scheduled scheduled_[kMaxScheduled];  // waiting clips, by frame, the earliest first
  int scheduledCount_ = 0;
  Scheduled live_[kMaxLive];  // live clips by output frame, the earliest first
  int liveCount_ = 0;
  int64_t renderedLocal_ = 0;
  int64_t block_ = 0;
  int64_t runOutputFrame_ = 0, runTrackFrame_ = 0;
  TFramePointLog points_;  // written by the audio thread only
  // When the decoder was last woken: for which track, reading or not, from where.
  const TTrackBuffer* wokeFor_ = nullptr;
  bool wokeReading_ = false;
  int64_t wokeLow_ = 0;
  SpscQueue<TClipStartEvent, 1024> journal_;

  // Published by the audio thread.
  std::atomic<int64_t> rendered_{0};
  std::atomic<uint64_t> trackStatus_{0};
  std::atomic<uint64_t> trackSeqApplied_{0};
  std::atomic<uint64_t> clipStarted_{0};
  std::atomic<int64_t> clipStartFrame_{-1};
  std::atomic<int64_t> clipEndFrame_{-1};
  std::atomic<uint64_t> overflows_{0};
  std::atomic<uint64_t> lateStarts_{0};
  std::atomic<bool> restartClock_{true};
  std::atomic<int64_t> busyUntil_{0};
  std::atomic<bool> catchesUp_{false};
  bool clockCatchesUp_ = false;  // audio thread: the driver of the current map
  // What the audio thread publishes: the timing without its map, and the log's entries
  // up to that buffer, to which the map is fitted.
  struct TPublished {
    TMixerTiming timing;
    uint64_t points = 0;
  };
  TSeqLocked<TPublished> timing_;

  // The fit, by whichever reader takes the lock: a reader never waits for the audio thread.
  mutable std::mutex fitLock_;
  mutable TFrameClockReplay fit_;
  std::mutex fitterLock_;
  std::condition_variable fitterWake_;
  bool fitterStop_ = false;
  std::thread fitter_;
};
