#include "platform/audio/AudioEngine.h"

#include <SDL.h>
#include <sched.h>

#include <QLoggingCategory>
#include <algorithm>
#include <chrono>
#include <cstring>
#include <limits>

#include "platform/audio/Mp3Track.h"

namespace {

constexpr int kWantedRate = 44100;
// 11.6 ms at 44100 Hz. Measured on a PulseAudio server (tools/underruns.sh),
// 256 frames underran 25 to 83 times a minute on a quiet machine (3 with every
// core busy), 512 frames 4 to 5 times (1 busy), and 1024 no better than 512.
constexpr int kWantedBufferFrames = 512;
constexpr uint64_t kNeverFree = std::numeric_limits<uint64_t>::max();
constexpr const char* kQueueFull = "The audio output is not taking commands";
// The real-time priority asked for the audio thread: above ordinary real-time
// helpers, below the sound server's own threads.
constexpr int kRealtimePriority = 10;

// Audio thread, once: where SDL could not get real-time scheduling through
// RealtimeKit, asks the kernel directly. Allowed for the superuser and for users
// whose RLIMIT_RTPRIO permits it; refused quietly otherwise. Threads created from
// this one go back to the normal policy.
void AskForRealtimeScheduling() {
  if ((sched_getscheduler(0) & ~SCHED_RESET_ON_FORK) != SCHED_OTHER) return;
  sched_param param{};
  param.sched_priority = kRealtimePriority;
  sched_setscheduler(0, SCHED_RR | SCHED_RESET_ON_FORK, &param);
}

// Frames rendered by hand between two looks at the decoder.
constexpr int kManualStepFrames = 2048;

// Off unless asked for: QT_LOGGING_RULES="parpbox.audio.debug=true".
Q_LOGGING_CATEGORY(lcAudio, "parpbox.audio", QtInfoMsg)

}  // namespace

AudioEngine::AudioEngine(TAudioOutput output, int manualRate, ClipBank::Source clips)
    : output_(output), bank_(std::move(clips)) {
  if (output_ == TAudioOutput::Manual) {
    outputRate_ = manualRate;
    bufferFrames_ = Mixer::kBlockFrames;
    mixer_ = std::make_unique<Mixer>(outputRate_);
    if (!mixer_->Ok()) {
      deviceError_ = mixer_->Error();
      mixer_.reset();
    }
    return;
  }
  OpenSdl();
}

void AudioEngine::OpenSdl() {
  // SDL would otherwise take over SIGINT and SIGTERM, and Ctrl+C or kill would
  // no longer end the program.
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  // The name the sound system's volume mixer shows for our stream.
  SDL_SetHint(SDL_HINT_APP_NAME, "PARPBOX");
  SDL_SetHint(SDL_HINT_AUDIO_DEVICE_APP_NAME, "PARPBOX");
  if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
    deviceError_ = SDL_GetError();
    return;
  }
  sdlStarted_ = true;
  // The dummy and disk drivers stand in for a device in tests; without a delay
  // they render as fast as they can, which at real-time priority would starve
  // the whole machine. For a real device, SDL gives its audio thread the
  // time-critical priority, which with this hint means real-time scheduling
  // (through RealtimeKit where the system has it, and otherwise asked of the
  // kernel by the callback), so that a busy machine does not starve the callback.
  const char* driver = SDL_GetCurrentAudioDriver();
  const std::string driverName = driver ? driver : "";
  const bool standIn = driverName == "dummy" || driverName == "disk";
  if (!standIn) SDL_SetHint(SDL_HINT_THREAD_FORCE_REALTIME_TIME_CRITICAL, "1");

  SDL_AudioSpec want{};
  want.freq = kWantedRate;
  want.format = AUDIO_F32SYS;
  want.channels = 2;
  want.samples = kWantedBufferFrames;
  want.callback = &AudioEngine::SdlCallback;
  want.userdata = this;
  SDL_AudioSpec have{};
  const SDL_AudioDeviceID device = SDL_OpenAudioDevice(
      nullptr, 0, &want, &have, SDL_AUDIO_ALLOW_FREQUENCY_CHANGE | SDL_AUDIO_ALLOW_SAMPLES_CHANGE);
  if (device == 0) {
    deviceError_ = SDL_GetError();
    if (deviceError_.empty()) deviceError_ = "The audio device could not be opened";
    return;
  }
  sdlDevice_ = device;
  priorityAsked_ = standIn;
  outputRate_ = have.freq;
  bufferFrames_ = have.samples;
  auto mixer = std::make_unique<Mixer>(outputRate_);
  if (!mixer->Ok()) {
    deviceError_ = mixer->Error();
    return;
  }
  mixer_ = std::move(mixer);
  callbackMixer_.store(mixer_.get(), std::memory_order_release);
  SDL_PauseAudioDevice(sdlDevice_, 0);
}

AudioEngine::~AudioEngine() {
  // No callback runs once the device is closed; then nothing reads the track.
  if (sdlDevice_ != 0) SDL_CloseAudioDevice(sdlDevice_);
  if (sdlStarted_) SDL_QuitSubSystem(SDL_INIT_AUDIO);
  StopDecoder();
}

void AudioEngine::SdlCallback(void* engine, uint8_t* stream, int bytes) {
  // Audio thread.
  auto* self = static_cast<AudioEngine*>(engine);
  if (!self->priorityAsked_) {
    self->priorityAsked_ = true;
    AskForRealtimeScheduling();
  }
  Mixer* mixer = self->callbackMixer_.load(std::memory_order_acquire);
  const int frames = bytes / int(2 * sizeof(float));
  if (mixer == nullptr) {
    std::memset(stream, 0, size_t(bytes));
    return;
  }
  mixer->Render(reinterpret_cast<float*>(stream), frames);
}

void AudioEngine::RenderFrames(float* out, int frames) {
  if (output_ != TAudioOutput::Manual || mixer_ == nullptr) {
    std::fill(out, out + 2 * size_t(std::max(frames, 0)), 0.0f);
    return;
  }
  // Rendering by hand runs faster than real time: before each step, wait for the
  // decoder to deliver what the step plays, so that rendering stays exact.
  while (frames > 0) {
    const int n = std::min(frames, kManualStepFrames);
    if (track_ && decoderThread_.joinable()) {
      mixer_->Render(out, 0);  // takes up the commands sent meanwhile
      WaitForTrackFrames(n);
    }
    mixer_->Render(out, n);
    out += 2 * n;
    frames -= n;
  }
}

void AudioEngine::WaitForTrackFrames(int count) const {
  const TTrackBuffer& b = *track_;
  const int64_t from = b.reading.load(std::memory_order_acquire);
  if (from < 0) return;
  int16_t scratch[Mixer::kBlockFrames * 2];
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  auto holds = [&b, &scratch](int64_t at, int64_t to) {
    while (at < to) {
      const int want = int(std::min<int64_t>(to - at, Mixer::kBlockFrames));
      const int got = b.Read(at, want, scratch);
      if (got == 0) return false;
      at += got;
    }
    return true;
  };
  while (!holds(from, std::min(from + count, b.frames.load(std::memory_order_acquire))) &&
         std::chrono::steady_clock::now() < giveUp) {
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
}

int64_t AudioEngine::FramesRendered() const {
  return mixer_ ? mixer_->FramesRendered() : 0;
}

size_t AudioEngine::TrackBytes() const {
  return track_ ? track_->Bytes() : 0;
}

void AudioEngine::StopDecoder() {
  cancelDecoding_.store(true, std::memory_order_relaxed);
  if (scanThread_.joinable()) scanThread_.join();
  if (decoderThread_.joinable()) decoderThread_.join();
  decoder_.reset();
}

void AudioEngine::WaitUntilDecoded() {
  if (!decoder_) return;
  while (decoderThread_.joinable() && !(track_->LengthKnown() && decoder_->Idle())) {
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
}

TDecoderStats AudioEngine::DecoderStats() const {
  TDecoderStats stats;
  if (!open_) return stats;
  stats.underruns = track_->underruns.load(std::memory_order_relaxed);
  stats.underrunFrames = track_->underrunFrames.load(std::memory_order_relaxed);
  stats.restarts = decoder_ ? decoder_->Restarts() : 0;
  stats.framesDecoded = decoder_ ? decoder_->FramesDecoded() : 0;
  return stats;
}

void AudioEngine::LogUnderruns() const {
  if (!open_) return;
  const int64_t underruns = track_->underruns.load(std::memory_order_relaxed);
  if (underruns == loggedUnderruns_) return;
  loggedUnderruns_ = underruns;
  qCDebug(lcAudio, "decoder underruns: %lld (%lld frames played as silence)",
          static_cast<long long>(underruns),
          static_cast<long long>(track_->underrunFrames.load(std::memory_order_relaxed)));
}

void AudioEngine::FreeRetired() {
  if (!mixer_) return;
  const uint64_t applied = mixer_->TrackSeqApplied();
  std::erase_if(retired_, [applied](const TRetired& r) { return r.freeAfterSeq <= applied; });
}

TrackOpenResult AudioEngine::Open(const std::string& path) {
  Close();
  if (!mixer_) return {false, deviceError_};

  TPreparedTrack prepared = OpenMp3Track(path, outputRate_);
  if (!prepared.buffer) return {false, prepared.errorText};

  TMixerCommand command;
  command.kind = TMixerCommand::Kind::SetTrack;
  command.track = prepared.buffer.get();
  command.trackSeq = trackSeq_ + 1;
  if (!mixer_->Send(command)) return {false, kQueueFull};
  ++trackSeq_;

  track_ = std::move(prepared.buffer);
  decoder_ = std::move(prepared.decoder);
  loggedUnderruns_ = 0;
  cancelDecoding_.store(false, std::memory_order_relaxed);
  Mp3TrackDecoder* decoder = decoder_.get();
  // The exact length of a long track is found on a thread of its own.
  const bool lengthKnown = track_->LengthKnown();
  try {
    decoderThread_ = std::thread([decoder, this] { decoder->Run(cancelDecoding_); });
    if (!lengthKnown)
      scanThread_ = std::thread([decoder, this] { decoder->Scan(cancelDecoding_); });
  } catch (const std::system_error&) {
    StopDecoder();
    retired_.push_back({std::move(track_), kNeverFree});
    return {false, "The track's decoder could not be started"};
  }
  open_ = true;
  mode_ = TMPModes::mpStopped;
  heldFrame_ = 0;
  return {true, {}};
}

void AudioEngine::Close() {
  FreeRetired();
  if (!open_) return;
  StopDecoder();
  TMixerCommand command;
  command.kind = TMixerCommand::Kind::SetTrack;
  command.track = nullptr;
  command.trackSeq = trackSeq_ + 1;
  const bool sent = mixer_->Send(command);
  if (sent) ++trackSeq_;
  // The audio thread may still be reading the buffer: free it once it has let go.
  // Without the command it may never let go, so the buffer then lives as long as the engine.
  retired_.push_back({std::move(track_), sent ? trackSeq_ : kNeverFree});
  open_ = false;
  mode_ = TMPModes::mpStopped;
  heldFrame_ = 0;
  FreeRetired();
}

AudioEngine::TView AudioEngine::Current() const {
  if (!open_) return {TMPModes::mpNotReady, 0};
  if (mode_ != TMPModes::mpPlaying) return {mode_, heldFrame_};
  const TMixerTrackStatus status = mixer_->TrackStatus();
  // Until the audio thread has taken up this run, the track stands where it began.
  if (status.generation != (generation_ & 0xFFFF)) return {TMPModes::mpPlaying, heldFrame_};
  if (status.ended) return {TMPModes::mpStopped, track_->frames};
  return {TMPModes::mpPlaying, status.frame};
}

bool AudioEngine::StartAt(int64_t frame) {
  TMixerCommand command;
  command.kind = TMixerCommand::Kind::StartTrack;
  command.fromFrame = frame;
  command.generation = (generation_ + 1) & 0xFFFF;
  if (!mixer_->Send(command)) return false;
  ++generation_;
  mode_ = TMPModes::mpPlaying;
  heldFrame_ = frame;
  return true;
}

bool AudioEngine::Halt(int64_t playOnFrom) {
  TMixerCommand command;
  command.kind = TMixerCommand::Kind::HaltTrack;
  command.playOnFrom = playOnFrom;
  return mixer_->Send(command);
}

bool AudioEngine::CancelScheduledClips() {
  TMixerCommand command;
  command.kind = TMixerCommand::Kind::CancelScheduledClips;
  return mixer_->Send(command);
}

bool AudioEngine::Play() {
  if (!open_) return false;
  const TView now = Current();
  if (now.mode == TMPModes::mpPlaying) return true;  // plays on
  return StartAt(now.frame);
}

bool AudioEngine::Stop() {
  if (!open_) return false;
  const TView now = Current();
  if (now.mode == TMPModes::mpPlaying && !Halt()) return false;
  if (!CancelScheduledClips()) return false;
  mode_ = TMPModes::mpStopped;
  heldFrame_ = now.frame;
  return true;
}

bool AudioEngine::SeekToStart() {
  if (!open_) return false;
  // Sent also when stopped: the decoder then prepares the track after its head.
  if (!Halt(0)) return false;
  if (!CancelScheduledClips()) return false;
  mode_ = TMPModes::mpStopped;
  heldFrame_ = 0;
  return true;
}

bool AudioEngine::Pause() {
  if (!open_) return false;
  const TView now = Current();
  if (now.mode != TMPModes::mpPlaying || !Halt()) return false;
  mode_ = TMPModes::mpPaused;
  heldFrame_ = now.frame;
  return true;
}

bool AudioEngine::Resume() {
  if (!open_ || Current().mode != TMPModes::mpPaused) return false;
  return StartAt(heldFrame_);
}

TMPModes AudioEngine::Mode() const {
  LogUnderruns();
  return Current().mode;
}

int32_t AudioEngine::Position() const {
  return open_ ? track_->MsAt(Current().frame) : 0;
}

int32_t AudioEngine::Length() const {
  if (!open_) return 0;
  if (track_->LengthKnown()) return track_->LengthMs();
  // Until the scan has found it: the header's figure, but always past where the
  // track stands, so that nothing takes the track for ended.
  const int32_t position = Position();
  return std::max(track_->LengthMs(), position == INT32_MAX ? position : position + 1);
}

bool AudioEngine::PlayResource(const std::string& name, TClipStart start) {
  if (!mixer_) return false;
  const std::optional<TClipView> clip = bank_.Find(name);
  if (!clip) return false;
  TMixerCommand command;
  command.kind = TMixerCommand::Kind::StartClip;
  command.clip = *clip;
  if (start.kind == TClipStart::Kind::AtTrackPosition && open_) {
    command.atTrackFrame = track_->BufferFrameOfMs(start.trackMs);
  }
  return mixer_->Send(command);
}
