#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "engine/SoundPlayer.h"
#include "engine/TrackDevice.h"
#include "engine/audio/AudioSink.h"
#include "engine/audio/ClipBank.h"
#include "engine/audio/Mixer.h"
#include "engine/audio/OutputLife.h"

class Mp3TrackDecoder;

// How the track's decoder has kept up: stretches where the mixer found no decoded
// frames (and the frames it played as silence there), how often the decoder
// started again from the first frame, and the frames it decoded in all.
struct TDecoderStats {
  int64_t underruns = 0;
  int64_t underrunFrames = 0;
  int64_t restarts = 0;
  int64_t framesDecoded = 0;
};

// Where the engine's sound goes: the default output (MakeOutputChooser: our own
// PipeWire or PulseAudio stream, or SDL), or nowhere, rendered on request with
// RenderFrames (tests, benchmarks).
enum class TAudioOutput { Default, Manual };

// The program's sound: the backing track (a TrackDevice for the media player)
// and the clips (the SoundPlayer of the sound pad), mixed into one output.
//
// Threads: every method is for the GUI thread unless its comment says otherwise.
// The audio thread (the output's callback) only mixes; it learns of commands through a
// queue and tells the GUI thread what it did through atomics. A decoder thread
// keeps the track decoded ahead after Open. With the Manual output, RenderFrames plays the
// part of the audio thread and is called from the GUI thread.
//
// The track's clock: Position() is the track frame reached, in the file's own
// frames, times 1000 over the file's rate, rounded down; Length() is the same for
// the whole track, so a track that has played to its end stands Stopped with
// Position() == Length() exactly. Stop and Pause fade the sound out over a few
// milliseconds, but the position freezes at the frame the last rendered buffer
// reached when the command was given, and the track plays on from there.
//
// The output is a sink (TAudioSink) that can fail to open and be lost. The engine
// opens it on a helper thread, from the first Service() on, so that nothing waits
// for the sound server; while no output is open it renders on a clock of its own
// at the output rate, so the track, the clips, the positions and everything built
// on them go on exactly as with sound, silently. Service(), called by the GUI thread
// a few times a second, notices a lost output (within one call) and tries again at
// once, then about once a second, until an output opens; the sound joins in on the
// engine's own clock. Nothing the GUI thread calls waits for a sound server or a
// library's thread: each try opens (and starts) a sink of its own on a helper; a
// lost or closed sink is closed on another; a try that has not returned within
// kOpenLimit is left behind; the engine's end waits kCloseWait at most. A thread
// that cannot be started is an outage like any other.
class AudioEngine : public TrackDevice, public SoundPlayer {
 public:
  // Default: the default output (MakeOutputChooser), float stereo at 44100 Hz, asking for
  // kWantedBufferFrames-frame buffers and taking the buffer size the device grants.
  // Manual: no device; renders at manualRate on request.
  // clips: where the clip bank reads its files (the clip library by default).
  explicit AudioEngine(TAudioOutput output, int manualRate = 44100,
                       ClipBank::Source clips = ClipBank::Installed());
  // The given sink as the output, tried again and again (tests drive a sink of their
  // own); its calls never overlap, though they may come from different helpers.
  AudioEngine(std::unique_ptr<TAudioSink> sink, ClipBank::Source clips);
  // A new sink from makeSink for every try to open the output; the output's life
  // cycle takes its time and its threads from deps (TOutputLife).
  using TSinkMaker = TOutputLife::TSinkMaker;
  using TLifeDeps = TOutputLife::TDeps;
  AudioEngine(TSinkMaker makeSink, ClipBank::Source clips, TLifeDeps deps = {});

  static constexpr int kWantedBufferFrames = TOutputLife::kWantedBufferFrames;
  // What a live clip allows, beyond one buffer, between a key's moment and the
  // earliest buffer its clip can still go into: the handler's lateness (an X key
  // event's time is whole milliseconds, and it is handled 0 to 1.2 ms after that
  // time on a quiet machine, up to 2.4 ms with both processors busy), the time to
  // write the record and send the clip (Mixer::kSafetyNs) and the callbacks' wander.
  static constexpr int64_t kKeyLatenessNs = 3'000'000;
  ~AudioEngine() override;
  AudioEngine(const AudioEngine&) = delete;
  AudioEngine& operator=(const AudioEngine&) = delete;

  // TrackDevice. Open checks the MP3, decodes its first second and returns; a
  // decoder thread keeps the track decoded ahead of playing, and the exact length
  // is found by a scan (inside Open for a file up to 1 MiB, on a thread of its own
  // for a larger one). Until then Length() gives the header's figure, kept above Position().
  // With an output, a track opened before the first Service() (during the owner's
  // start-up) is decoded ahead and scanned from the first Service() on, or from
  // Play(), Resume() or WaitUntilDecoded() if one comes first.
  TrackOpenResult Open(const std::string& path) override;
  // Silences the track at once (no fade: it comes only before another Open).
  void Close() override;
  bool IsOpen() const override { return open_; }
  // Plays on from where the track stands (also when paused); true while playing.
  bool Play() override;
  // Stop and SeekToStart also drop every clip still waiting for its track frame;
  // a clip already sounding plays on.
  bool Stop() override;
  bool SeekToStart() override;
  // Refused (false) unless playing.
  bool Pause() override;
  // Refused (false) unless paused.
  bool Resume() override;
  TMPModes Mode() const override;
  int32_t Position() const override;
  int32_t Length() const override;

  // SoundPlayer. The output frame a constant latency (LiveLatencyNs) after the key,
  // or the earliest open frame for a key handled too late, and the track position
  // on that frame while the track plays.
  TLiveStart PlanLiveStart(int64_t keyMomentNs) override;
  int64_t LiveLatencyNs() const;

  // SoundPlayer. Starts the clip of that name (the default sound for a name the
  // bank lacks), cutting off the one sounding: at once, or on the output frame at
  // which the playing track reaches a position (several may wait so at once).
  // False when nothing could be started: no device, the clip missing or invalid,
  // or the command queue full.
  bool PlayResource(const std::string& name, TClipStart start = TClipStart::Now()) override;

  // Manual output only: renders frames interleaved stereo frames into out, as the
  // device callback would. With the SDL output it writes silence and renders nothing.
  void RenderFrames(float* out, int frames);

  // Any thread: output frames rendered since the engine started.
  int64_t FramesRendered() const;
  // The output rate and buffer size in use (the device's grant, or the engine's own
  // clock's buffers while no device is open).
  int OutputRate() const { return outputRate_; }
  int BufferFrames() const { return life_ ? life_->BufferFrames() : Mixer::kBlockFrames; }
  // Whether a sound output is open now (Manual: whether the mixer works); the text
  // of what was tried while none is.
  bool DeviceOk() const;
  std::string DeviceError() const {
    return !deviceError_.empty() || !life_ ? deviceError_ : life_->State().tried;
  }

  // GUI thread, a few times a second: takes up an output that has opened, notices
  // one that was lost and tries again (at once, then every kRetryInterval). The
  // first call ends the owner's start-up: only then does the output begin to open,
  // the track to be decoded ahead and the clips to be made resident, so that none
  // of it takes the processors from the program's first paint.
  void Service();
  TOutputState OutputState() const;
  // Whether every clip's samples have been made resident (touched, and locked where
  // the system allows), so that no first firing faults on the audio thread.
  bool ClipsResident() const { return resident_.load(std::memory_order_acquire); }
  // Starts making the clips resident on a helper thread (the first Service() does).
  void MakeClipsResident();
  // Services until an output is open or the time is up; true when open (tests, tools).
  bool AwaitOutput(std::chrono::milliseconds within = std::chrono::seconds(10));
  // Any thread: whether the open device's callback renders now (the engine's own
  // clock hands over to it once its callbacks flow).
  bool DeviceRenders() const { return life_ && life_->DeviceRenders(); }
  static constexpr auto kRetryInterval = TOutputLife::kRetryInterval;
  static constexpr auto kStallLimit = TOutputLife::kStallLimit;
  static constexpr auto kStartLimit = TOutputLife::kStartLimit;
  static constexpr auto kIdleAfter = TOutputLife::kIdleAfter;
  static constexpr auto kCloseWait = TOutputLife::kCloseWait;
  // Whether the open output is idle now (TOutputLife::kIdleAfter).
  bool OutputIdle() const { return life_ && life_->Idle(); }
  // Any thread: helper threads of any engine still inside a sound library after the
  // engine let go of them (an open or a close that never returned). A process that
  // ends with any ends at once (_exit), not through exit's handlers, which would run
  // beside them.
  static int ThreadsLeftBehind() { return TOutputLife::ThreadsLeftBehind(); }
  // Frames over which a cut-off clip or a halted track fades out.
  int RampFrames() const { return mixer_ ? mixer_->RampFrames() : 0; }

  // Waits until the exact length is known and the decoder has filled what it can
  // (the head, and the ring as far as the mixer lets it).
  void WaitUntilDecoded();
  // The open track's decoder figures (zeros without a track). Mode() also writes
  // a changed underrun count to the debug log (category parpbox.audio).
  TDecoderStats DecoderStats() const;
  // Any thread: the latest clip's start and end, in output frames.
  TClipStatus LastClip() const { return mixer_ ? mixer_->LastClip() : TClipStatus{}; }
  // One reader at a time: the next clip start journalled by the audio thread.
  bool PopClipStart(TClipStartEvent& event) { return mixer_ && mixer_->PopClipStart(event); }
  // The memory that holds decoded sound (0 without a track): the same for any length.
  size_t TrackBytes() const;
  // The open track's buffer (null without a track); for tests and benchmarks.
  const TTrackBuffer* Track() const { return track_.get(); }
  ClipBank& Clips() { return bank_; }

 private:
  struct TView {
    TMPModes mode;
    int64_t frame;  // buffer frame where the track stands
  };
  struct TRetired {
    std::unique_ptr<TTrackBuffer> buffer;
    uint64_t freeAfterSeq;  // safe to free once the audio thread has applied this
  };

  TView Current() const;
  bool StartAt(int64_t frame);
  // playOnFrom: the frame the track will play on from (-1: where it halts).
  bool Halt(int64_t playOnFrom = -1);
  void WaitForTrackFrames(int count) const;
  void LogUnderruns() const;
  bool CancelScheduledClips();
  void StopDecoder();
  void FreeRetired();
  // Starts the track's decoder thread (and its length scan) unless they run; false
  // when a thread could not be started.
  bool StartDecoding();
  // Sends a command to the mixer, waking an idle output first.
  bool Send(const TMixerCommand& command);

  TAudioOutput output_;
  int outputRate_ = 0;
  std::string deviceError_;  // the mixer's

  // Whether the first Service() has come (always, with the Manual output).
  bool startUpOver_ = false;
  // Clips made resident off the audio thread, once, from the first Service().
  std::thread residency_;
  std::atomic<bool> resident_{false};

  ClipBank bank_;
  std::unique_ptr<Mixer> mixer_;
  // The output's life cycle (none with the Manual output); ends before the mixer.
  std::unique_ptr<TOutputLife> life_;

  bool open_ = false;
  std::unique_ptr<TTrackBuffer> track_;
  std::unique_ptr<Mp3TrackDecoder> decoder_;
  std::thread decoderThread_;
  std::thread scanThread_;
  mutable int64_t loggedUnderruns_ = 0;
  std::atomic<bool> cancelDecoding_{false};
  std::vector<TRetired> retired_;
  uint64_t trackSeq_ = 0;

  // The transport as the GUI thread set it; the natural end is learnt from the mixer.
  TMPModes mode_ = TMPModes::mpStopped;
  int64_t heldFrame_ = 0;  // where the track stands when not playing, or where this run began
  uint32_t generation_ = 0;
};
