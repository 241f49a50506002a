#include "engine/audio/Mp3Track.h"

#include <fcntl.h>
#include <mpg123.h>
#include <samplerate.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <limits>
#include <new>
#include <thread>

namespace {

// The decoder library's own delay in front of a layer III stream, which the
// encoder's delay in the LAME tag does not include.
constexpr int64_t kDecoderDelay = 529;
// After a damaged stretch, this many clean frames in a row must follow before
// their sound is trusted: junk often parses as a few frames that chain up.
constexpr int kProbationFrames = 32;
// The first frames after damage draw on the bit reservoir of the frames before
// them, which were junk: they are silenced too.
constexpr int kMuteAfterDamage = 2;
// Files up to this size are scanned for their exact length while being opened.
constexpr off_t kScanAtOnceBytes = off_t(1) << 20;
// Frames decoded per step of the decoder thread.
constexpr int64_t kChunkFrames = 2048;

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

// Whether three bytes can begin a frame header as the decoder library checks one
// while it searches: the sync bits, a layer, a bitrate and a rate that exist. The
// library's own test is the same or stricter, so what fails here fails there.
bool CanBeginHeader(uint8_t b0, uint8_t b1, uint8_t b2) {
  return b0 == 0xff && (b1 & 0xe0) == 0xe0 && ((b1 >> 1) & 3) != 0 && (b2 >> 4) != 0xf &&
         ((b2 >> 2) & 3) != 3;
}

uint64_t Load64(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// The file as the decoder library reads it: one reader per library handle over the
// shared descriptor, each at its own offset, through a block of its own (the library
// reads a frame in small pieces, and while it searches for the next frame after
// damage, one byte at a time: a system call per byte would cost 1.7 s a megabyte).
//
// Junk in which no frame header can begin (zeros, text, a run of 0xFF, a hole in a
// sparse file) is passed over in one step instead of byte by byte, once the first
// frame has been found: while the library searches (reading one byte at a time at
// the farthest point it has read) the reader looks ahead for the next place where a
// header can begin, and when that lies at least kJunkStep bytes on, it leaves out
// everything up to three bytes before it. The library then finds the same frames
// with the same bytes: each position it would have tried in between fails its header
// test, and so do the few that straddle the gap (checked before leaving it out). Its
// offsets are then offsets in the file without the junk; RealOffset maps them back,
// for everything that measures bytes between frames. A stretch once read keeps its
// mapping, so reading it again (after a seek) gives the same bytes.
//
// Once cancel is set every read fails at once, so that a long search ends with it.
class TFileReader {
 public:
  // Junk shorter than this is read through: it costs little, and a step that small
  // could fall inside a frame the library measures by searching (a free-format
  // frame's size).
  static constexpr off_t kJunkStep = 4096;

  explicit TFileReader(int fd = -1, const std::atomic<bool>* cancel = nullptr)
      : fd_(fd), cancel_(cancel) {}
  void SetFile(int fd) { fd_ = fd; }
  void SetCancel(const std::atomic<bool>* cancel) { cancel_ = cancel; }
  // From the first frame on: junk is passed over from now.
  void PassOverJunk() { passOver_ = true; }
  bool Cancelled() const { return cancel_ && cancel_->load(std::memory_order_relaxed); }

  // The file's offset of an offset the library has.
  off_t RealOffset(off_t at) const {
    const auto after = GapAfter(at);
    return after == gaps_.begin() ? at : at + std::prev(after)->shift;
  }

  ssize_t Read(void* into, size_t count) {
    if (Cancelled()) {
      errno = ECANCELED;
      return -1;
    }
    if (count == 1 && passOver_ && at_ >= reached_) PassOverAt(at_);
    const off_t start = at_;
    auto* out = static_cast<uint8_t*>(into);
    size_t done = 0;
    while (done < count) {
      // One copy never crosses a gap.
      const auto gap = GapAfter(at_);
      const off_t until = gap == gaps_.end() ? std::numeric_limits<off_t>::max() : gap->at;
      const off_t real = at_ + (gap == gaps_.begin() ? 0 : std::prev(gap)->shift);
      size_t available = 0;
      const uint8_t* bytes = Bytes(real, available);
      if (bytes == nullptr) return done > 0 ? ssize_t(done) : -1;
      size_t n = count - done;
      if (n > available) n = available;
      if (off_t(n) > until - at_) n = size_t(until - at_);
      if (n == 0) break;
      if (n == 1) {
        out[done] = *bytes;  // the library's byte at a time, while it searches
      } else {
        std::memcpy(out + done, bytes, n);
      }
      done += n;
      at_ += off_t(n);
    }
    // Reading on from what was read moves the frontier; a look far ahead (the
    // library looks for a tag at the file's end) does not.
    if (start <= reached_) reached_ = std::max(reached_, at_);
    return ssize_t(done);
  }

  off_t Seek(off_t offset, int whence) {
    off_t base = 0;
    if (whence == SEEK_CUR) base = at_;
    if (whence == SEEK_END) {
      const off_t size = FileSize();
      if (size < 0) return -1;
      base = size - (gaps_.empty() ? 0 : gaps_.back().shift);
    }
    if (base + offset < 0) return -1;
    at_ = base + offset;
    return at_;
  }

 private:
  // From `at` on, the library's offsets are the file's minus shift.
  struct TGap {
    off_t at;
    off_t shift;
  };
  static constexpr size_t kBlockBytes = size_t(64) << 10;

  // The first gap that begins after at.
  std::vector<TGap>::const_iterator GapAfter(off_t at) const {
    // Mostly past every gap: reading on at the frontier.
    if (gaps_.empty() || gaps_.back().at <= at) return gaps_.end();
    return std::upper_bound(gaps_.begin(), gaps_.end(), at,
                            [](off_t a, const TGap& gap) { return a < gap.at; });
  }

  off_t FileSize() const {
    struct stat st {};
    return ::fstat(fd_, &st) == 0 ? st.st_size : -1;
  }

  // The bytes of the file from real on, as many as the block holds and at least
  // `least` unless the file ends first (0 at its end); null when reading fails.
  const uint8_t* Bytes(off_t real, size_t& available, size_t least = 1) {
    if (real < blockAt_ || real + off_t(least) > blockAt_ + off_t(blockBytes_)) {
      if (!block_) block_.reset(new uint8_t[kBlockBytes]);
      ssize_t got;
      do {
        got = ::pread(fd_, block_.get(), kBlockBytes, real);
      } while (got < 0 && errno == EINTR);
      if (got < 0) return nullptr;
      blockAt_ = real;
      blockBytes_ = size_t(got);
    }
    available = size_t(std::max<off_t>(0, blockAt_ + off_t(blockBytes_) - real));
    return block_.get() + (real - blockAt_);
  }

  int ByteAt(off_t real) {
    size_t available = 0;
    const uint8_t* b = Bytes(real, available);
    return b != nullptr && available > 0 ? *b : -1;
  }

  // The first offset from `from` on where a header can begin, or the file's size
  // when there is none; -1 when reading fails or the read is cancelled.
  off_t NextHeaderStart(off_t from) {
    if (from >= searchFrom_ && from <= searchFound_) return searchFound_;
    const off_t size = FileSize();
    if (size < 0) return -1;
    off_t at = from;
    bool found = false;
    while (!found && at < size) {
      if (Cancelled()) return -1;
      // A hole reads as zeros, where no header begins.
      const off_t data = ::lseek(fd_, at, SEEK_DATA);
      if (data < 0 && errno == ENXIO) break;
      if (data > at) {
        at = data;
        continue;
      }
      size_t available = 0;
      const uint8_t* bytes = Bytes(at, available, 3);
      if (bytes == nullptr) return -1;
      if (available == 0) break;
      // A header's three bytes must all lie in the block, unless the file ends there.
      const size_t whole = at + off_t(available) >= size ? available : available - 2;
      const uint8_t* p = bytes;
      while (!found && (p = static_cast<const uint8_t*>(
                            std::memchr(p, 0xff, size_t(bytes + whole - p)))) != nullptr) {
        const size_t i = size_t(p - bytes);
        found = i + 2 < available && CanBeginHeader(p[0], p[1], p[2]);
        if (found) {
          at += off_t(i);
          break;
        }
        // In a run of 0xFF no header begins (its bitrate would be 15) before the
        // last two bytes of the run: go there in one step.
        const uint8_t* run = p + 1;
        while (run + 8 <= bytes + available && Load64(run) == ~uint64_t(0)) run += 8;
        while (run < bytes + available && *run == 0xff) ++run;
        p = std::max(p + 1, run - 2);
        if (p >= bytes + whole) break;
      }
      if (!found) at += off_t(whole);
    }
    searchFrom_ = from;
    searchFound_ = found ? at : size;
    return searchFound_;
  }

  // The library reads one byte at `at`, new ground, as it does while searching.
  void PassOverAt(off_t at) {
    // The three bytes it holds are the file's three before this one.
    if (at < 3 || (!gaps_.empty() && at - gaps_.back().at < 3)) return;
    const off_t real = RealOffset(at);
    const off_t next = NextHeaderStart(real - 3);
    if (next < 0 || next - real < kJunkStep) return;
    const off_t size = FileSize();
    const off_t resume = next >= size ? next : next - 3;
    if (resume < size) {
      // The windows that straddle the gap must fail as every one in it does.
      const int held2 = ByteAt(real - 2), held1 = ByteAt(real - 1);
      const int first = ByteAt(resume), second = ByteAt(resume + 1);
      if (held2 < 0 || held1 < 0 || first < 0 || second < 0) return;
      if (CanBeginHeader(uint8_t(held2), uint8_t(held1), uint8_t(first)) ||
          CanBeginHeader(uint8_t(held1), uint8_t(first), uint8_t(second)))
        return;
    }
    gaps_.push_back({at, (gaps_.empty() ? 0 : gaps_.back().shift) + (resume - real)});
  }

  int fd_;
  const std::atomic<bool>* cancel_;
  bool passOver_ = false;
  off_t at_ = 0;       // the library's offset
  off_t reached_ = 0;  // how far it has read on from the start
  std::vector<TGap> gaps_;
  std::unique_ptr<uint8_t[]> block_;  // filled by each read, never cleared
  off_t blockAt_ = 0;
  size_t blockBytes_ = 0;
  // No header begins in [searchFrom_, searchFound_); one does at searchFound_.
  off_t searchFrom_ = -1, searchFound_ = -1;
};

ssize_t ReadFile(void* handle, void* into, size_t count) {
  return static_cast<TFileReader*>(handle)->Read(into, count);
}

off_t SeekFile(void* handle, off_t offset, int whence) {
  return static_cast<TFileReader*>(handle)->Seek(offset, whence);
}

// What makes a frame part of the track: the format the track opened with.
struct TFrameFormat {
  long rate = 0;
  int channels = 0;
  int spf = 0;  // samples per frame
  bool operator==(const TFrameFormat&) const = default;
};

TFrameFormat FormatOf(mpg123_handle* mh) {
  mpg123_frameinfo2 info{};
  mpg123_info2(mh, &info);
  return {info.rate, info.mode == MPG123_M_MONO ? 1 : 2, mpg123_spf(mh)};
}

int FrameSize(mpg123_handle* mh) {
  mpg123_frameinfo2 info{};
  mpg123_info2(mh, &info);
  return info.framesize;
}

// Decides, frame by frame, what the track holds where: a frame of the track's
// format is sound, preceded by silence for the bytes skipped before it (junk
// between frames, or frames of another format, which junk often parses as), as
// many frames of silence as those bytes would make at the average frame size so
// far. The scan and the decoder walk the same frames through it, so both arrive
// at the same length.
class TDamageWalker {
 public:
  struct TStep {
    bool sound = false;         // a frame of the track
    bool damage = false;        // bytes were skipped before it (or it is one of them)
    int64_t silenceFrames = 0;  // frames of silence in their place, before this frame
  };
  explicit TDamageWalker(TFrameFormat format = {}) : format_(format) {}

  TStep Next(int64_t position, int size, const TFrameFormat& format) {
    const int64_t gap = end_ >= 0 && position > end_ ? position - end_ : 0;
    end_ = position + size;
    if (!(format == format_)) {
      skipped_ += gap + size;
      return {false, true, 0};
    }
    TStep step{true, skipped_ + gap > 0, 0};
    if (step.damage) {
      const int64_t bytes = skipped_ + gap;
      step.silenceFrames = count_ > 0 ? (bytes * count_ + bytes_ / 2) / bytes_
                                      : (bytes + size / 2) / std::max(size, 1);
    }
    skipped_ = 0;
    bytes_ += size;
    ++count_;
    return step;
  }

 private:
  TFrameFormat format_;
  int64_t end_ = -1;  // just after the last frame
  int64_t skipped_ = 0;
  int64_t bytes_ = 0, count_ = 0;
};

// The library handle as both the decoder and the scan set it up: any rate and
// channel count (a frame of another format is junk to us, not an error), 16-bit,
// no gapless trimming (done here, so that damage cannot shift it). The first frame
// is looked for within the library's usual limit, so that a large file of
// anything else is refused at once; SearchOn lifts the limit once it is found.
mpg123_handle* NewHandle(TFileReader& reader, std::string& error) {
  int err = MPG123_OK;
  mpg123_handle* mh = mpg123_new(nullptr, &err);
  if (mh == nullptr) {
    error = mpg123_plain_strerror(err);
    return nullptr;
  }
  bool ok = mpg123_param(mh, MPG123_FLAGS, MPG123_QUIET, 0) == MPG123_OK &&
            mpg123_format_none(mh) == MPG123_OK;
  const long* rates = nullptr;
  size_t rateCount = 0;
  mpg123_rates(&rates, &rateCount);
  for (size_t i = 0; ok && i < rateCount; ++i) {
    ok =
        mpg123_format(mh, rates[i], MPG123_MONO | MPG123_STEREO, MPG123_ENC_SIGNED_16) == MPG123_OK;
  }
  ok = ok && mpg123_replace_reader_handle(mh, &ReadFile, &SeekFile, nullptr) == MPG123_OK &&
       mpg123_open_handle(mh, &reader) == MPG123_OK;
  if (!ok) {
    error = HandleText(mh);
    mpg123_delete(mh);
    return nullptr;
  }
  return mh;
}

// From the first frame on, damage is searched through to the end of the file.
void SearchOn(mpg123_handle* mh) {
  mpg123_param(mh, MPG123_RESYNC_LIMIT, -1, 0);
}

// The longest track whose length in milliseconds an int32 holds.
int64_t MaxTrackFrames(long rate) {
  return int64_t(INT32_MAX) * rate / 1000;
}

}  // namespace

// The decoding steps from the file to frames at the output rate: damage handling,
// gapless trimming, resampling. One instance per handle; any one thread.
class TMp3Stream {
 public:
  ~TMp3Stream() {
    if (mh_) mpg123_delete(mh_);
    if (src_) src_delete(src_);
  }

  // Opens on fd (not taken over). False with a text when it holds no MP3 stream.
  bool Open(int fd, int outputRate, std::string& error) {
    reader_.SetFile(fd);
    outputRate_ = outputRate;
    mh_ = NewHandle(reader_, error);
    if (mh_ == nullptr) return false;
    long rate = 0;
    int channels = 0, encoding = 0;
    const int format = mpg123_getformat(mh_, &rate, &channels, &encoding);
    // MPG123_ERR carries the library's own text; any other outcome (the stream
    // ended before a single frame was found) has none.
    if (format == MPG123_ERR) {
      error = HandleText(mh_);
      return false;
    }
    if (format != MPG123_OK || rate <= 0 || (channels != 1 && channels != 2) ||
        encoding != MPG123_ENC_SIGNED_16) {
      error = kNotAnMp3Track;
      return false;
    }
    SearchOn(mh_);
    reader_.PassOverJunk();
    format_ = FormatOf(mh_);
    format_.rate = rate;
    format_.channels = channels;
    if (format_.spf <= 0) {
      error = kNotAnMp3Track;
      return false;
    }
    long delay = -1, padding = -1;
    double unused = 0;
    mpg123_getstate(mh_, MPG123_ENC_DELAY, &delay, &unused);
    mpg123_getstate(mh_, MPG123_ENC_PADDING, &padding, &unused);
    if (delay >= 0 && padding >= 0) {
      // The LAME tag's gapless figures, trimmed as the decoder library would.
      skipFront_ = delay + kDecoderDelay;
      trimTotal_ = delay + padding;
    }
    const off_t length = mpg123_length(mh_);
    estimate_ = length > 0 ? std::max<int64_t>(0, int64_t(length) - trimTotal_) : 0;
    if (int(rate) != outputRate) {
      int srcErr = 0;
      src_ = src_new(SRC_SINC_FASTEST, channels, &srcErr);
      if (src_ == nullptr) {
        error = src_strerror(srcErr);
        return false;
      }
      ratio_ = double(outputRate) / double(rate);
    }
    held_.reserve(size_t(kProbationFrames + 1) * size_t(format_.spf) * size_t(channels));
    Reset();
    return true;
  }

  // Back to the first frame, exactly as freshly opened.
  bool Restart() {
    if (mpg123_seek(mh_, 0, SEEK_SET) < 0) return false;
    Reset();
    return true;
  }

  // Reads fail at once from when cancel is set (decoder thread).
  void SetCancel(const std::atomic<bool>* cancel) { reader_.SetCancel(cancel); }

  int Channels() const { return format_.channels; }
  int Rate() const { return int(format_.rate); }
  int64_t EstimatedTrackFrames() const { return std::min(estimate_, MaxTrackFrames(format_.rate)); }
  const TFrameFormat& Format() const { return format_; }

  // The track's length in its own frames, given the untrimmed sample count.
  int64_t TrackFramesOf(int64_t untrimmed) const {
    const int64_t trimmed = std::min(untrimmed - skipFront_, untrimmed - trimTotal_);
    return std::clamp<int64_t>(trimmed, 0, MaxTrackFrames(format_.rate));
  }
  // Output frames for a length in the track's own frames.
  int64_t OutputFramesOf(int64_t trackFrames) const {
    return int(format_.rate) == outputRate_ ? trackFrames
                                            : trackFrames * outputRate_ / format_.rate;
  }

  // Writes up to max output frames into out; 0 once the stream has given them all.
  int64_t Pull(int16_t* out, int64_t max) {
    const int channels = format_.channels;
    int64_t done = 0;
    while (done < max) {
      if (finished_) {
        // The resampler's last frames, then silence up to the exact count.
        const int64_t n = std::min(max - done, outputTotal_ - given_);
        if (n <= 0) break;
        std::fill(out + done * channels, out + (done + n) * channels, int16_t(0));
        done += n;
        given_ += n;
        continue;
      }
      if (src_ == nullptr) {
        const int64_t n = std::min(max - done, Releasable());
        if (n > 0) {
          std::memcpy(out + done * channels, ready_.data() + readyOffset_,
                      size_t(n * channels) * sizeof(int16_t));
          Consume(n);
          done += n;
          given_ += n;
          continue;
        }
        if (streamDone_) {
          finished_ = true;
          outputTotal_ = given_;
          continue;
        }
        DecodeFrame();
        continue;
      }
      // Another rate: the resampler takes released frames as float.
      if (inFrames_ == 0) {
        const int64_t n = std::min<int64_t>(kResampleIn, Releasable());
        if (n > 0) {
          src_short_to_float_array(ready_.data() + readyOffset_, in_, int(n * channels));
          Consume(n);
          inFrames_ = n;
          inOffset_ = 0;
        } else if (!streamDone_) {
          DecodeFrame();
          continue;
        }
      }
      SRC_DATA data{};
      // Never a pointer just past the input (it would be the output's start, which
      // the resampler refuses as an overlap even with no input frames).
      data.data_in = inFrames_ > 0 ? in_ + inOffset_ * channels : in_;
      data.input_frames = long(inFrames_);
      data.data_out = outF_;
      data.output_frames = long(std::min<int64_t>(kResampleOut, max - done));
      data.end_of_input = streamDone_ && Releasable() == 0 ? 1 : 0;
      data.src_ratio = ratio_;
      if (src_process(src_, &data) != 0) {
        // The resampler failed: what is left of this stretch becomes silence.
        data.output_frames_gen = 0;
        data.input_frames_used = long(inFrames_);
        data.end_of_input = streamDone_ ? 1 : 0;
      }
      inOffset_ += data.input_frames_used;
      inFrames_ -= data.input_frames_used;
      const int64_t n = std::min<int64_t>(data.output_frames_gen, OutputLimit() - given_);
      if (n > 0) {
        src_float_to_short_array(outF_, out + done * channels, int(n * channels));
        done += n;
        given_ += n;
      }
      if (data.end_of_input && inFrames_ == 0 && data.output_frames_gen == 0) {
        finished_ = true;
        outputTotal_ = OutputLimit();
      } else if (given_ >= OutputLimit() && streamDone_) {
        finished_ = true;
        outputTotal_ = given_;
      }
    }
    return done;
  }

  bool Finished() const { return finished_ && given_ >= outputTotal_; }
  // Whether what was decoded so far looks like a track: damaged nowhere, or with
  // a run of good frames somewhere. Junk that happens to hold a frame header has
  // damage all around its frames.
  bool LooksLikeATrack() const { return !damageSeen_ || longestRun_ >= kTrackLikeRun; }
  // Valid once Finished: the exact lengths.
  int64_t TrackFrames() const { return trackTotal_; }
  int64_t OutputFrames() const { return outputTotal_; }

 private:
  static constexpr int kTrackLikeRun = 8;
  static constexpr int64_t kResampleIn = 1024;
  static constexpr int64_t kResampleOut = 1024 * 7;

  void Reset() {
    walker_ = TDamageWalker(format_);
    held_.clear();
    heldFrames_ = 0;
    probation_ = false;
    ready_.clear();
    readyOffset_ = 0;
    skipped_ = 0;
    committed_ = 0;
    released_ = 0;
    untrimmed_ = 0;
    streamDone_ = false;
    finished_ = false;
    given_ = 0;
    outputTotal_ = 0;
    trackTotal_ = 0;
    inFrames_ = inOffset_ = 0;
    damageSeen_ = false;
    run_ = longestRun_ = 0;
    if (src_) src_reset(src_);
  }

  int64_t OutputLimit() const {
    return streamDone_ ? OutputFramesOf(trackTotal_) : TTrackBuffer::kUnknownFrames;
  }

  // Frames committed and not yet passed on that may be passed on now: all but the
  // tail that the end trim may still cut off, and never past the exact length.
  int64_t Releasable() const {
    const int64_t tail = std::max<int64_t>(0, trimTotal_ - skipFront_);
    const int64_t limit =
        streamDone_ ? trackTotal_ : std::min(committed_ - tail, MaxTrackFrames(format_.rate));
    return std::max<int64_t>(0, std::min(limit, committed_) - released_);
  }

  void Consume(int64_t frames) {
    released_ += frames;
    readyOffset_ += size_t(frames) * size_t(format_.channels);
    if (readyOffset_ > ready_.size() / 2) {
      ready_.erase(ready_.begin(), ready_.begin() + ptrdiff_t(readyOffset_));
      readyOffset_ = 0;
    }
  }

  // Passes count frames (null: silence) on, after the front trim.
  void Commit(const int16_t* frames, int64_t count) {
    untrimmed_ += count;
    const int64_t skip = std::min(count, skipFront_ - skipped_);
    if (skip > 0) {
      skipped_ += skip;
      count -= skip;
      if (frames) frames += skip * format_.channels;
    }
    if (count <= 0) return;
    const size_t n = size_t(count) * size_t(format_.channels);
    if (frames) {
      ready_.insert(ready_.end(), frames, frames + n);
    } else {
      ready_.insert(ready_.end(), n, int16_t(0));
    }
    committed_ += count;
  }

  void CommitHeld(int muteFrames) {
    const size_t frameSamples = size_t(format_.spf) * size_t(format_.channels);
    const size_t mute = std::min(held_.size(), size_t(std::max(muteFrames, 0)) * frameSamples);
    std::fill(held_.begin(), held_.begin() + ptrdiff_t(mute), int16_t(0));
    Commit(held_.data(), int64_t(held_.size() / size_t(format_.channels)));
    held_.clear();
    heldFrames_ = 0;
  }

  // Decodes the next frame into the steps above; at the end of the stream (or a
  // failure past its start) marks it done and fixes the exact length.
  void DecodeFrame() {
    off_t num = 0;
    unsigned char* audio = nullptr;
    size_t bytes = 0;
    const int ret = mpg123_decode_frame(mh_, &num, &audio, &bytes);
    if (ret == MPG123_NEW_FORMAT) return;  // the same frame comes with the next call
    if (ret != MPG123_OK) {
      EndOfStream();
      return;
    }
    const TFrameFormat format = FormatOf(mh_);
    const TDamageWalker::TStep step =
        walker_.Next(reader_.RealOffset(mpg123_framepos(mh_)), FrameSize(mh_), format);
    const int64_t spf = format_.spf;
    if (step.damage) {
      damageSeen_ = true;
      run_ = 0;
    }
    if (step.sound) longestRun_ = std::max(longestRun_, ++run_);
    if (step.damage) {
      // Frames held since the damage before: between two damaged stretches, junk.
      if (probation_) CommitHeld(INT_MAX);
      for (int64_t i = 0; i < step.silenceFrames; ++i) Commit(nullptr, spf);
      probation_ = true;
    }
    if (!step.sound) return;
    const auto* samples = reinterpret_cast<const int16_t*>(audio);
    const size_t count = std::min(bytes / sizeof(int16_t), size_t(spf) * size_t(format_.channels));
    if (!probation_) {
      Commit(samples, spf);
      return;
    }
    held_.insert(held_.end(), samples, samples + count);
    held_.resize(size_t(++heldFrames_) * size_t(spf) * size_t(format_.channels), 0);
    if (heldFrames_ >= kProbationFrames) {
      CommitHeld(kMuteAfterDamage);
      probation_ = false;
    }
  }

  void EndOfStream() {
    if (probation_) CommitHeld(kMuteAfterDamage);
    probation_ = false;
    streamDone_ = true;
    trackTotal_ = TrackFramesOf(untrimmed_);  // never more than was committed
  }

  TFileReader reader_;
  mpg123_handle* mh_ = nullptr;
  SRC_STATE_tag* src_ = nullptr;
  int outputRate_ = 0;
  double ratio_ = 1.0;
  TFrameFormat format_;
  int64_t skipFront_ = 0, trimTotal_ = 0, estimate_ = 0;

  TDamageWalker walker_;
  std::vector<int16_t> held_;  // frames on probation after damage
  int heldFrames_ = 0;
  bool probation_ = false;
  std::vector<int16_t> ready_;  // committed frames not yet passed on
  size_t readyOffset_ = 0;
  int64_t skipped_ = 0;    // front-trim frames dropped so far
  int64_t committed_ = 0;  // frames committed after the front trim
  int64_t released_ = 0;   // of those, passed on
  int64_t untrimmed_ = 0;  // frames of sound and silence before any trim
  bool streamDone_ = false;
  bool finished_ = false;
  int64_t given_ = 0, outputTotal_ = 0, trackTotal_ = 0;
  float in_[kResampleIn * 2];
  float outF_[kResampleOut * 2];
  int64_t inFrames_ = 0, inOffset_ = 0;
  bool damageSeen_ = false;
  int run_ = 0, longestRun_ = 0;  // good frames in a row
};

namespace {

// Opens path for reading. O_NONBLOCK: opening a named pipe must not wait for a writer.
int OpenForReading(const std::string& path, std::string& error) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    error = std::string("Cannot open the file: ") + std::strerror(errno);
    return -1;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    error = std::string("Cannot open the file: ") + std::strerror(errno);
  } else if (!S_ISREG(st.st_mode)) {
    error = kNotAnMp3Track;
  } else {
    return fd;
  }
  ::close(fd);
  return -1;
}

// A RIFF file (a WAVE file above all) is no MP3 track; the decoder library would
// search a large one byte by byte for a wrapped MP3 stream, for seconds.
bool IsRiff(int fd) {
  char magic[4] = {};
  return ::pread(fd, magic, 4, 0) == 4 && std::memcmp(magic, "RIFF", 4) == 0;
}

// Allocates n samples, not yet touched (the decoder thread touches them: Run).
std::unique_ptr<int16_t[]> Allocated(int64_t n) {
  return std::unique_ptr<int16_t[]>(new (std::nothrow) int16_t[size_t(n)]);
}

}  // namespace

TPreparedTrack OpenMp3Track(const std::string& path, int outputRate) {
  TPreparedTrack result;
  const int fd = OpenForReading(path, result.errorText);
  if (fd < 0) return result;
  return OpenMp3Track(fd, outputRate);
}

TPreparedTrack OpenMp3Track(int fd, int outputRate, TTrackLayout layout) {
  TPreparedTrack result;
  std::unique_ptr<TTrackBuffer> buffer(new TTrackBuffer);
  std::unique_ptr<Mp3TrackDecoder> decoder(new Mp3TrackDecoder(*buffer, fd));
  auto fail = [&result](std::string text) {
    result.errorText = std::move(text);
    return std::move(result);
  };
  if (!LibraryReady()) return fail("The MP3 decoder could not be started");
  if (IsRiff(fd)) return fail(kNotAnMp3Track);
  std::string error;
  decoder->stream_ = std::make_unique<TMp3Stream>();
  TMp3Stream& stream = *decoder->stream_;
  if (!stream.Open(fd, outputRate, error)) return fail(error);
  if (int64_t(stream.EstimatedTrackFrames()) >= MaxTrackFrames(stream.Rate())) {
    return fail("The track is too long");
  }

  TTrackBuffer& b = *buffer;
  b.channels = stream.Channels();
  b.outputRate = outputRate;
  b.trackRate = stream.Rate();
  b.estimatedTrackFrames = stream.EstimatedTrackFrames();
  b.headFrames =
      layout.headFrames > 0 ? layout.headFrames : int64_t(kTrackHeadSeconds) * outputRate;
  b.ringFrames =
      layout.ringFrames > 0 ? layout.ringFrames : int64_t(kTrackRingSeconds) * outputRate;
  b.head = Allocated(b.headFrames * b.channels);
  b.ring = Allocated(b.ringFrames * b.channels);
  if (!b.head || !b.ring) return fail("There is not enough memory for the track");
  b.ringStart.store(b.headFrames);
  b.ringEnd.store(b.headFrames);
  decoder->chunk_.resize(size_t(kChunkFrames) * size_t(b.channels));

  // Decode the first second now: a stream that gives no sound there is no track.
  const int64_t first = std::min<int64_t>(outputRate, b.headFrames);
  while (decoder->at_ < first && !stream.Finished()) {
    const int64_t got =
        stream.Pull(decoder->chunk_.data(), std::min(kChunkFrames, first - decoder->at_));
    if (got == 0) break;
    decoder->Store(decoder->at_, decoder->chunk_.data(), got);
    decoder->at_ += got;
  }
  if (!stream.LooksLikeATrack()) return fail(kNotAnMp3Track);
  if (stream.Finished()) {
    if (stream.OutputFrames() <= 0) return fail(kNotAnMp3Track);
    decoder->PublishEnd(stream.OutputFrames(), stream.TrackFrames());
  }
  // A small file is scanned at once (a few milliseconds), so that its exact
  // length is there when the open returns.
  struct stat st {};
  if (!b.LengthKnown() && ::fstat(fd, &st) == 0 && st.st_size <= kScanAtOnceBytes) {
    const std::atomic<bool> never{false};
    decoder->Scan(never);
  }
  result.buffer = std::move(buffer);
  result.decoder = std::move(decoder);
  return result;
}

TWholeTrack DecodeWholeMp3Track(const std::string& path, int outputRate, int64_t maxFrames) {
  TWholeTrack whole;
  if (!LibraryReady()) {
    whole.errorText = "The MP3 decoder could not be started";
    return whole;
  }
  const int fd = OpenForReading(path, whole.errorText);
  if (fd < 0) return whole;
  TMp3Stream stream;
  if (stream.Open(fd, outputRate, whole.errorText)) {
    whole.channels = stream.Channels();
    whole.trackRate = stream.Rate();
    std::vector<int16_t> chunk(size_t(kChunkFrames) * size_t(whole.channels));
    int64_t frames = 0;
    while (maxFrames < 0 || frames < maxFrames) {
      const int64_t want =
          maxFrames < 0 ? kChunkFrames : std::min(kChunkFrames, maxFrames - frames);
      const int64_t got = stream.Pull(chunk.data(), want);
      if (got == 0) break;
      whole.samples.insert(whole.samples.end(), chunk.begin(),
                           chunk.begin() + ptrdiff_t(got * whole.channels));
      frames += got;
    }
    whole.trackFrames = stream.Finished() ? stream.TrackFrames() : -1;
  }
  ::close(fd);
  return whole;
}

Mp3TrackDecoder::Mp3TrackDecoder(TTrackBuffer& buffer, int fd) : buffer_(buffer), fd_(fd) {}

Mp3TrackDecoder::~Mp3TrackDecoder() {
  stream_.reset();
  if (fd_ >= 0) ::close(fd_);
}

void Mp3TrackDecoder::PublishEnd(int64_t frames, int64_t trackFrames) {
  // The scan and the decoder find the same length; whichever is first tells it.
  if (lengthPublished_.exchange(true, std::memory_order_acq_rel)) return;
  buffer_.frames.store(frames, std::memory_order_release);
  buffer_.trackFrames.store(trackFrames, std::memory_order_release);
}

void Mp3TrackDecoder::StoreHead(int64_t at, const int16_t* frames, int64_t count) {
  std::memcpy(buffer_.head.get() + at * buffer_.channels, frames,
              size_t(count * buffer_.channels) * sizeof(int16_t));
  buffer_.headDecoded.store(at + count, std::memory_order_release);
}

void Mp3TrackDecoder::StoreRing(int64_t at, const int16_t* frames, int64_t count) {
  TTrackBuffer& b = buffer_;
  // Slots about to be overwritten leave the window first.
  const int64_t start =
      std::max(b.ringStart.load(std::memory_order_relaxed), at + count - b.ringFrames);
  if (start > b.ringStart.load(std::memory_order_relaxed)) {
    b.ringStart.store(start, std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_release);
  }
  int64_t slot = (at - b.headFrames) % b.ringFrames;
  int16_t* const ring = b.ring.get();
  for (int64_t i = 0; i < count; ++i) {
    int16_t* into = ring + slot * b.channels;
    for (int c = 0; c < b.channels; ++c) {
      std::atomic_ref<int16_t>(into[c]).store(frames[i * b.channels + c],
                                              std::memory_order_relaxed);
    }
    if (++slot == b.ringFrames) slot = 0;
  }
  b.ringEnd.store(at + count, std::memory_order_release);
}

void Mp3TrackDecoder::Store(int64_t at, const int16_t* frames, int64_t count) {
  decodedTotal_.fetch_add(count, std::memory_order_relaxed);
  // Once the exact length is known, nothing past it is stored.
  count = std::min(count, buffer_.frames.load(std::memory_order_acquire) - at);
  if (count <= 0) return;
  const int64_t head = buffer_.headFrames;
  if (at < head) {
    const int64_t n = std::min(count, head - at);
    // The head is written once; starting over decodes it again only to pass it.
    if (at >= buffer_.headDecoded.load(std::memory_order_relaxed)) StoreHead(at, frames, n);
    at += n;
    frames += n * buffer_.channels;
    count -= n;
  }
  const int64_t drop = std::clamp<int64_t>(discardUntil_ - at, 0, count);
  at += drop;
  frames += drop * buffer_.channels;
  count -= drop;
  if (count > 0) StoreRing(at, frames, count);
}

void Mp3TrackDecoder::StartRingAt(int64_t frame) {
  TTrackBuffer& b = buffer_;
  const uint64_t version = b.ringVersion.load(std::memory_order_relaxed);
  b.ringVersion.store(version + 1, std::memory_order_relaxed);
  std::atomic_thread_fence(std::memory_order_release);
  b.ringStart.store(frame, std::memory_order_relaxed);
  b.ringEnd.store(frame, std::memory_order_relaxed);
  b.ringVersion.store(version + 2, std::memory_order_release);
  discardUntil_ = frame;
}

void Mp3TrackDecoder::TouchAhead() {
  // Nothing reads these yet: the head past what is decoded, and the ring, still empty.
  TTrackBuffer& b = buffer_;
  const int64_t decoded = b.headDecoded.load(std::memory_order_relaxed);
  std::memset(b.head.get() + decoded * b.channels, 0,
              size_t((b.headFrames - decoded) * b.channels) * sizeof(int16_t));
  std::memset(b.ring.get(), 0, size_t(b.ringFrames * b.channels) * sizeof(int16_t));
}

void Mp3TrackDecoder::Run(const std::atomic<bool>& cancel) {
  TTrackBuffer& b = buffer_;
  TMp3Stream& stream = *stream_;
  stream.SetCancel(&cancel);
  TouchAhead();
  const int64_t head = b.headFrames;
  // Frames kept behind the mixer (a fade's worth, and more), a part of the ring only.
  const int64_t keep = std::min<int64_t>(b.outputRate / 2, b.ringFrames / 4);
  while (!cancel.load(std::memory_order_relaxed)) {
    // Read before looking at the mixer's fields: a change after this wakes us.
    const uint32_t seen = b.wake.load(std::memory_order_seq_cst);
    const int64_t low = b.readLow.load(std::memory_order_acquire);
    const int64_t reading = b.reading.load(std::memory_order_acquire);
    const int64_t start = b.ringStart.load(std::memory_order_relaxed);
    const int64_t end = b.ringEnd.load(std::memory_order_relaxed);
    const int64_t frames = b.frames.load(std::memory_order_acquire);
    const int64_t need = std::min(std::max(head, low), frames);
    const bool headDone = b.headDecoded.load(std::memory_order_relaxed) >= std::min(head, frames);

    if (headDone && at_ >= head && need < frames && (need < start || need > end)) {
      // The mixer is to play from a frame the ring does not hold: after a rewind,
      // or after it ran ahead of a decoder that fell behind. Not while it still
      // reads the old window (a fade out); a mixer that reads a frame outside it
      // (it passed the head's end before the ring was started afresh) waits for
      // the new window, which it would otherwise never get.
      if (reading >= start && reading < end && need < start) {
        idle_.store(true, std::memory_order_release);
        b.AwaitWake(seen);
        continue;
      }
      if (need < at_) {
        // Behind us: decode again from the first frame, passing over what lies before.
        if (!stream.Restart()) break;
        at_ = 0;
        restarts_.fetch_add(1, std::memory_order_relaxed);
      }
      StartRingAt(need);
    }

    int64_t allowed = head;
    if (at_ >= head) {
      if (at_ < discardUntil_) {
        allowed = discardUntil_;
      } else {
        // Never overwrite what the mixer may still play.
        const int64_t floor = low >= head ? std::max(start, low - keep) : start;
        allowed = std::max(floor, b.ringStart.load(std::memory_order_relaxed)) + b.ringFrames;
      }
    }
    allowed = std::min(allowed, frames);
    if (stream.Finished() || at_ >= allowed) {
      if (stream.Finished() && at_ < frames && frames < TTrackBuffer::kUnknownFrames) {
        // The stream gave fewer frames than the length found: silence to the end.
        const int64_t n = std::min(kChunkFrames, allowed - at_);
        if (n > 0) {
          std::fill(chunk_.begin(), chunk_.end(), int16_t(0));
          Store(at_, chunk_.data(), n);
          at_ += n;
          continue;
        }
      }
      idle_.store(true, std::memory_order_release);
      b.AwaitWake(seen);
      continue;
    }
    idle_.store(false, std::memory_order_release);
    const int64_t got = stream.Pull(chunk_.data(), std::min(kChunkFrames, allowed - at_));
    if (got > 0) {
      Store(at_, chunk_.data(), got);
      at_ += got;
    }
    // A read that failed because of cancel ended the stream too early.
    if (stream.Finished() && !cancel.load(std::memory_order_relaxed))
      PublishEnd(stream.OutputFrames(), stream.TrackFrames());
  }
  idle_.store(true, std::memory_order_release);
}

void Mp3TrackDecoder::Scan(const std::atomic<bool>& cancel) {
  if (buffer_.LengthKnown()) return;
  TFileReader reader(fd_, &cancel);
  std::string error;
  mpg123_handle* mh = NewHandle(reader, error);
  if (mh == nullptr) return;
  const TMp3Stream& stream = *stream_;
  long rate = 0;
  int channels = 0, encoding = 0;
  if (mpg123_getformat(mh, &rate, &channels, &encoding) == MPG123_OK) {
    SearchOn(mh);
    reader.PassOverJunk();
    TDamageWalker walker(stream.Format());
    int64_t untrimmed = 0;
    bool done = false;
    // The first frame is the one that gave the format; each call moves to the next.
    for (bool first = true; !cancel.load(std::memory_order_relaxed); first = false) {
      if (!first) {
        const int ret = mpg123_framebyframe_next(mh);
        if (ret != MPG123_OK && ret != MPG123_NEW_FORMAT) {
          done = true;
          break;
        }
      }
      const TDamageWalker::TStep step =
          walker.Next(reader.RealOffset(mpg123_framepos(mh)), FrameSize(mh), FormatOf(mh));
      untrimmed += (step.silenceFrames + (step.sound ? 1 : 0)) * stream.Format().spf;
    }
    // A read that failed because of cancel ended it too early.
    if (done && !reader.Cancelled()) {
      const int64_t trackFrames = stream.TrackFramesOf(untrimmed);
      if (trackFrames > 0) PublishEnd(stream.OutputFramesOf(trackFrames), trackFrames);
    }
  }
  mpg123_delete(mh);
}
