#include "platform/audio/Mp3Track.h"

#include <fcntl.h>
#include <mpg123.h>
#include <samplerate.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>

namespace {

// A backing track is a few megabytes; far larger files are refused rather than read.
constexpr off_t kMaxFileBytes = off_t(256) << 20;
// The decoded track is held in memory; refuse a track that would not fit sensibly.
constexpr int64_t kMaxBufferBytes = int64_t(2) << 30;
// Decoded before Open returns: enough to know the stream decodes.
constexpr int64_t kFirstFrames = 4 * 1152;

bool LibraryReady() {
  static const bool ready = mpg123_init() == MPG123_OK;
  return ready;
}

// The library's text for the handle's last error, without the " (code N)" it
// ends some texts with: the number means nothing to the user.
std::string HandleText(mpg123_handle* mh) {
  const int code = mpg123_errcode(mh);
  const char* text = code == MPG123_OK ? nullptr : mpg123_plain_strerror(code);
  if (text == nullptr || *text == '\0') return kNotAnMp3Track;
  std::string result = text;
  const std::string suffix = " (code " + std::to_string(code) + ")";
  if (result.size() > suffix.size() && result.ends_with(suffix)) {
    result.resize(result.size() - suffix.size());
  }
  return result;
}

}  // namespace

bool ReadTrackFile(const std::string& path, std::vector<unsigned char>& bytes,
                   std::string& errorText) {
  // O_NONBLOCK: opening a named pipe must not wait for a writer.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    errorText = std::string("Cannot open the file: ") + std::strerror(errno);
    return false;
  }
  struct stat st {};
  bool ok = ::fstat(fd, &st) == 0;
  if (!ok) {
    errorText = std::string("Cannot open the file: ") + std::strerror(errno);
  } else if (!S_ISREG(st.st_mode)) {
    errorText = kNotAnMp3Track;
    ok = false;
  } else if (st.st_size > kMaxFileBytes) {
    errorText = "The file is too large for a backing track";
    ok = false;
  }
  if (ok) {
    bytes.resize(size_t(st.st_size));
    size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t got = ::read(fd, bytes.data() + done, bytes.size() - done);
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) {
        errorText = std::string("Cannot read the file: ") + std::strerror(errno);
        ok = false;
        break;
      }
      if (got == 0) break;  // the file shrank meanwhile: keep what is there
      done += size_t(got);
    }
    bytes.resize(done);
  }
  ::close(fd);
  return ok;
}

ssize_t Mp3TrackDecoder::ReadStream(void* stream, void* into, size_t count) {
  auto* s = static_cast<Stream*>(stream);
  if (s->offset >= s->bytes.size()) return 0;
  const size_t n = std::min(count, s->bytes.size() - s->offset);
  std::memcpy(into, s->bytes.data() + s->offset, n);
  s->offset += n;
  return ssize_t(n);
}

off_t Mp3TrackDecoder::SeekStream(void* stream, off_t offset, int whence) {
  auto* s = static_cast<Stream*>(stream);
  off_t base = 0;
  if (whence == SEEK_CUR) base = off_t(s->offset);
  if (whence == SEEK_END) base = off_t(s->bytes.size());
  const off_t target = base + offset;
  if (target < 0) return -1;
  // As with a file, a seek may pass the end; reading there gives nothing.
  s->offset = size_t(target);
  return target;
}

Mp3TrackDecoder::~Mp3TrackDecoder() {
  if (mh_) mpg123_delete(mh_);
  if (src_) src_delete(src_);
}

TPreparedTrack PrepareMp3Track(std::vector<unsigned char> bytes, int outputRate) {
  TPreparedTrack result;
  auto fail = [&result](std::string text) {
    result.buffer.reset();
    result.decoder.reset();
    result.errorText = std::move(text);
    return std::move(result);
  };
  if (!LibraryReady()) return fail("The MP3 decoder could not be started");

  // A RIFF file (a WAVE file above all) is no MP3 track; the decoder library
  // would search a large one byte by byte for a wrapped MP3 stream, for seconds.
  if (bytes.size() >= 4 && std::memcmp(bytes.data(), "RIFF", 4) == 0) return fail(kNotAnMp3Track);

  auto buffer = std::make_unique<TTrackBuffer>();
  std::unique_ptr<Mp3TrackDecoder> decoder(new Mp3TrackDecoder(*buffer));
  decoder->stream_.bytes = std::move(bytes);

  int err = MPG123_OK;
  mpg123_handle* mh = mpg123_new(nullptr, &err);
  if (mh == nullptr) return fail(mpg123_plain_strerror(err));
  decoder->mh_ = mh;

  if (mpg123_param(mh, MPG123_FLAGS, MPG123_QUIET | MPG123_GAPLESS, 0) != MPG123_OK ||
      mpg123_format_none(mh) != MPG123_OK) {
    return fail(HandleText(mh));
  }
  // 16-bit output at whatever rate the file has, mono or stereo as it is.
  const long* rates = nullptr;
  size_t rateCount = 0;
  mpg123_rates(&rates, &rateCount);
  for (size_t i = 0; i < rateCount; ++i) {
    if (mpg123_format(mh, rates[i], MPG123_MONO | MPG123_STEREO, MPG123_ENC_SIGNED_16) !=
        MPG123_OK) {
      return fail(HandleText(mh));
    }
  }
  if (mpg123_replace_reader_handle(mh, &Mp3TrackDecoder::ReadStream, &Mp3TrackDecoder::SeekStream,
                                   nullptr) != MPG123_OK ||
      mpg123_open_handle(mh, &decoder->stream_) != MPG123_OK) {
    return fail(HandleText(mh));
  }

  long rate = 0;
  int channels = 0, encoding = 0;
  const int format = mpg123_getformat(mh, &rate, &channels, &encoding);
  // MPG123_ERR carries the library's own text; any other outcome (the stream
  // ended before a single frame was found) has none.
  if (format == MPG123_ERR) return fail(HandleText(mh));
  if (format != MPG123_OK) return fail(kNotAnMp3Track);
  if (rate <= 0 || (channels != 1 && channels != 2) || encoding != MPG123_ENC_SIGNED_16) {
    return fail(kNotAnMp3Track);
  }
  // From here on the format stays as the first frame gave it.
  if (mpg123_format_none(mh) != MPG123_OK ||
      mpg123_format(mh, rate, channels, MPG123_ENC_SIGNED_16) != MPG123_OK) {
    return fail(HandleText(mh));
  }
  // The scan reads every frame header, so the length is exact (gapless included).
  if (mpg123_scan(mh) != MPG123_OK) return fail(HandleText(mh));
  const off_t length = mpg123_length(mh);
  if (length == MPG123_ERR) return fail(HandleText(mh));
  if (length <= 0) return fail(kNotAnMp3Track);

  buffer->channels = channels;
  buffer->trackRate = int(rate);
  buffer->trackFrames = int64_t(length);
  buffer->outputRate = outputRate;
  buffer->frames = int(rate) == outputRate ? int64_t(length) : int64_t(length) * outputRate / rate;
  if (buffer->frames <= 0) return fail(kNotAnMp3Track);
  if (int64_t(buffer->Bytes()) > kMaxBufferBytes) return fail("The track is too long");
  // Uninitialised on purpose: the pages are touched only as the decoder fills them.
  buffer->samples.reset(new (std::nothrow) int16_t[size_t(buffer->frames) * size_t(channels)]);
  if (!buffer->samples) return fail("There is not enough memory for the track");

  if (int(rate) != outputRate) {
    int srcErr = 0;
    decoder->src_ = src_new(SRC_SINC_FASTEST, channels, &srcErr);
    if (decoder->src_ == nullptr) return fail(src_strerror(srcErr));
    decoder->ratio_ = double(outputRate) / double(rate);
    decoder->pcm_.resize(size_t(Mp3TrackDecoder::kStepFrames) * size_t(channels));
    decoder->in_.resize(decoder->pcm_.size());
    decoder->out_.resize(size_t(Mp3TrackDecoder::kStepFrames * 7) * size_t(channels));
  }

  // Decode the first frames now: a stream that fails there is no track.
  while (buffer->decoded.load(std::memory_order_relaxed) < std::min(kFirstFrames, buffer->frames)) {
    if (!decoder->Step()) break;
  }
  if (!decoder->failure_.empty()) return fail(decoder->failure_);

  result.buffer = std::move(buffer);
  if (result.buffer->decoded.load(std::memory_order_relaxed) < result.buffer->frames) {
    result.decoder = std::move(decoder);
  }
  return result;
}

int64_t Mp3TrackDecoder::Write(const float* frames, int64_t count) {
  const int64_t at = buffer_.decoded.load(std::memory_order_relaxed);
  const int64_t n = std::min(count, buffer_.frames - at);
  if (n > 0) {
    src_float_to_short_array(frames, buffer_.samples.get() + at * buffer_.channels,
                             int(n * buffer_.channels));
    buffer_.decoded.store(at + n, std::memory_order_release);
  }
  return n;
}

void Mp3TrackDecoder::FillSilenceToEnd() {
  const int64_t at = buffer_.decoded.load(std::memory_order_relaxed);
  if (at >= buffer_.frames) return;
  std::fill(buffer_.samples.get() + at * buffer_.channels,
            buffer_.samples.get() + buffer_.frames * buffer_.channels, int16_t(0));
  buffer_.decoded.store(buffer_.frames, std::memory_order_release);
}

bool Mp3TrackDecoder::Step() {
  const int channels = buffer_.channels;
  const int64_t at = buffer_.decoded.load(std::memory_order_relaxed);
  if (at >= buffer_.frames) return false;
  const bool firstStep = at == 0;

  auto streamFailed = [&](int code) {
    // Past the first frames a bad stretch only shortens the sound: the rest is silence.
    if (firstStep) failure_ = code == MPG123_ERR ? HandleText(mh_) : kNotAnMp3Track;
    FillSilenceToEnd();
    return false;
  };

  if (src_ == nullptr) {
    // Same rate: decode straight into the buffer.
    if (streamDone_) {
      FillSilenceToEnd();
      return false;
    }
    const int64_t want = std::min(kStepFrames, buffer_.frames - at);
    size_t done = 0;
    const int ret = mpg123_read(mh_, buffer_.samples.get() + at * channels,
                                size_t(want * channels) * sizeof(int16_t), &done);
    const int64_t got = int64_t(done / (sizeof(int16_t) * size_t(channels)));
    if (got > 0) buffer_.decoded.store(at + got, std::memory_order_release);
    if (ret == MPG123_DONE) {
      streamDone_ = true;
      if (firstStep && got == 0) return streamFailed(ret);
    } else if (ret != MPG123_OK && ret != MPG123_NEW_FORMAT) {
      return streamFailed(ret);
    }
    return Progressed(at);
  }

  // Another rate: decode a step, convert it to float, resample into the buffer.
  if (inFrames_ == 0 && !streamDone_) {
    size_t done = 0;
    const int ret = mpg123_read(mh_, pcm_.data(), pcm_.size() * sizeof(int16_t), &done);
    inFrames_ = int64_t(done / (sizeof(int16_t) * size_t(channels)));
    inOffset_ = 0;
    src_short_to_float_array(pcm_.data(), in_.data(), int(inFrames_ * channels));
    if (ret == MPG123_DONE) {
      streamDone_ = true;
      if (firstStep && inFrames_ == 0) return streamFailed(ret);
    } else if (ret != MPG123_OK && ret != MPG123_NEW_FORMAT) {
      return streamFailed(ret);
    }
  }
  SRC_DATA data{};
  data.data_in = in_.data() + inOffset_ * channels;
  data.input_frames = long(inFrames_);
  data.data_out = out_.data();
  data.output_frames = long(out_.size() / size_t(channels));
  data.end_of_input = streamDone_ ? 1 : 0;
  data.src_ratio = ratio_;
  if (src_process(src_, &data) != 0) return streamFailed(MPG123_OK);
  inOffset_ += data.input_frames_used;
  inFrames_ -= data.input_frames_used;
  Write(out_.data(), data.output_frames_gen);
  if (streamDone_ && inFrames_ == 0 && data.output_frames_gen == 0) {
    FillSilenceToEnd();  // the resampler has given all it had
    return false;
  }
  return Progressed(at);
}

bool Mp3TrackDecoder::Progressed(int64_t before) {
  const int64_t now = buffer_.decoded.load(std::memory_order_relaxed);
  // A stream that keeps answering without giving frames is treated as ended.
  idleSteps_ = now == before ? idleSteps_ + 1 : 0;
  if (idleSteps_ > kMaxIdleSteps) {
    FillSilenceToEnd();
    return false;
  }
  return now < buffer_.frames;
}

void Mp3TrackDecoder::DecodeRest(const std::atomic<bool>& cancel) {
  while (!cancel.load(std::memory_order_relaxed) && Step()) {
  }
}
