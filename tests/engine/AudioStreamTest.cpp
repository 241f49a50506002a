// The streaming track against the whole track decoded in one go: every transport
// operation across the end of the decoded head and around the ring, a long run,
// damaged files that play on through their damage, and decoder underruns.
#include <gtest/gtest.h>
#include <mpg123.h>
#include <unistd.h>

#include <QTemporaryDir>
#include <cmath>
#include <fstream>
#include <random>
#include <thread>

#include "engine/MediaPlayer.h"
#include "engine/audio/AudioEngine.h"
#include "engine/audio/Mixer.h"
#include "engine/audio/Mp3Track.h"
#include "tests/engine/AudioTestSupport.h"

namespace {

using audiotest::Fixture;

const std::string kSweep = Fixture("sweep-40s-44100-stereo.mp3");
const std::string kShort = Fixture("tone-1s-44100-stereo.mp3");

struct Reference {
  TWholeTrack whole;
  int64_t Frames() const { return int64_t(whole.samples.size()) / whole.channels; }
  float Left(int64_t frame) const { return float(whole.samples[frame * whole.channels]) / 32768; }
  float Right(int64_t frame) const {
    return float(whole.samples[frame * whole.channels + whole.channels - 1]) / 32768;
  }
};

Reference Decode(const std::string& path, int outputRate) {
  Reference ref{DecodeWholeMp3Track(path, outputRate)};
  EXPECT_EQ(ref.whole.errorText, "") << path;
  return ref;
}

// Whether out (interleaved stereo) holds the reference from refFrame on, frame for
// frame (to within tolerance), leaving out the first `skip` frames (a fade in).
::testing::AssertionResult Matches(const std::vector<float>& out, const Reference& ref,
                                   int64_t refFrame, int skip = 0, float tolerance = 0) {
  const int64_t frames = int64_t(out.size()) / 2;
  for (int64_t i = skip; i < frames; ++i) {
    if (refFrame + i >= ref.Frames()) {
      return ::testing::AssertionFailure() << "past the reference's end at " << i;
    }
    if (std::fabs(out[2 * i] - ref.Left(refFrame + i)) > tolerance ||
        std::fabs(out[2 * i + 1] - ref.Right(refFrame + i)) > tolerance) {
      return ::testing::AssertionFailure()
             << "frame " << i << " (track frame " << refFrame + i << "): " << out[2 * i]
             << " where the whole track has " << ref.Left(refFrame + i);
    }
  }
  return ::testing::AssertionSuccess();
}

std::vector<float> Render(AudioEngine& engine, int64_t frames) {
  return audiotest::Render(engine, int(frames));
}

// Renders in steps until the track stands stopped; returns everything rendered.
std::vector<float> RenderToTheEnd(AudioEngine& engine, int step = 1500) {
  std::vector<float> all;
  while (engine.Mode() == TMPModes::mpPlaying) {
    const std::vector<float> out = Render(engine, step);
    all.insert(all.end(), out.begin(), out.end());
  }
  return all;
}

// The decoder library's own gapless decoding of a file, at the file's rate.
std::vector<int16_t> LibraryDecode(const std::string& path) {
  mpg123_init();
  int err = 0;
  mpg123_handle* mh = mpg123_new(nullptr, &err);
  mpg123_param(mh, MPG123_FLAGS, MPG123_QUIET | MPG123_GAPLESS, 0);
  std::vector<int16_t> samples;
  if (mpg123_open(mh, path.c_str()) == MPG123_OK) {
    long rate = 0;
    int channels = 0, encoding = 0;
    mpg123_getformat(mh, &rate, &channels, &encoding);
    mpg123_format_none(mh);
    mpg123_format(mh, rate, channels, MPG123_ENC_SIGNED_16);
    mpg123_scan(mh);
    std::vector<int16_t> chunk(16384);
    size_t done = 0;
    int ret = MPG123_OK;
    while (ret == MPG123_OK || ret == MPG123_NEW_FORMAT) {
      ret = mpg123_read(mh, chunk.data(), chunk.size() * 2, &done);
      samples.insert(samples.end(), chunk.begin(), chunk.begin() + ptrdiff_t(done / 2));
    }
  }
  mpg123_delete(mh);
  return samples;
}

// Our decoding steps (damage handling, our own gapless trimming) give exactly what
// the decoder library gives for an undamaged file, at the file's own rate.
TEST(TrackStream, DecodesUndamagedFilesAsTheDecoderLibraryDoes) {
  struct Row {
    std::string path;
    int rate;
  };
  for (const Row& row :
       {Row{kSweep, 44100}, Row{kShort, 44100}, Row{Fixture("tone-1s-44100-mono.mp3"), 44100},
        Row{Fixture("tone-2s-48000-stereo.mp3"), 48000}}) {
    const TWholeTrack whole = DecodeWholeMp3Track(row.path, row.rate);
    const std::vector<int16_t> library = LibraryDecode(row.path);
    ASSERT_FALSE(library.empty()) << row.path;
    EXPECT_EQ(whole.trackFrames * whole.channels, int64_t(library.size())) << row.path;
    EXPECT_TRUE(whole.samples == library) << row.path;
  }
}

// Played from its start to its natural end, the streaming track is the whole track,
// also where it passes the end of the head and wraps the ring, and when it is
// shorter than the head.
TEST(TrackStream, PlaysFrameForFrameAsTheWholeTrack) {
  struct Row {
    std::string path;
    int rate;
  };
  for (const Row& row :
       {Row{kSweep, 44100}, Row{kSweep, 48000}, Row{kShort, 44100}, Row{kShort, 48000}}) {
    SCOPED_TRACE(row.path + " at " + std::to_string(row.rate));
    const Reference ref = Decode(row.path, row.rate);
    AudioEngine engine(TAudioOutput::Manual, row.rate);
    ASSERT_TRUE(engine.Open(row.path).ok);
    engine.WaitUntilDecoded();
    EXPECT_EQ(engine.Track()->frames, ref.Frames());
    EXPECT_EQ(engine.Length(), int32_t(ref.whole.trackFrames * 1000 / ref.whole.trackRate));
    ASSERT_TRUE(engine.Play());
    std::vector<float> out = RenderToTheEnd(engine);
    EXPECT_EQ(engine.Position(), engine.Length());
    ASSERT_GE(int64_t(out.size()) / 2, ref.Frames());
    out.resize(size_t(ref.Frames()) * 2);
    EXPECT_TRUE(Matches(out, ref, 0, engine.RampFrames()));
    EXPECT_EQ(engine.DecoderStats().underruns, 0);
  }
}

// Stop and play on, pause and resume in the ring, a rewind from deep in the track
// (the decoder starts the ring again after the head), and a second run of the whole
// track through AutoRewind: each plays on exactly as the whole track does.
TEST(TrackStream, TransportPlaysOnExactlyAsTheWholeTrack) {
  for (int rate : {44100, 48000}) {
    SCOPED_TRACE(rate);
    const Reference ref = Decode(kSweep, rate);
    AudioEngine engine(TAudioOutput::Manual, rate);
    TMediaPlayer player(engine);
    player.FileName = kSweep;
    player.Open();
    engine.WaitUntilDecoded();
    const int ramp = engine.RampFrames();
    auto ms = [rate](int64_t frame) { return int32_t(frame * 1000 / rate); };

    // Stop 15 s in (past the head), play on.
    player.Play();
    Render(engine, 15 * rate);
    player.Stop();
    EXPECT_EQ(player.Position(), ms(15 * rate));
    Render(engine, rate / 2);
    EXPECT_EQ(player.Position(), ms(15 * rate));
    player.Play();
    EXPECT_TRUE(Matches(Render(engine, 3 * rate), ref, 15 * rate, ramp));

    // Pause 25 s in (the ring has wrapped), resume.
    Render(engine, 7 * rate);
    player.Pause();
    EXPECT_EQ(player.Mode(), TMPModes::mpPaused);
    Render(engine, rate);
    player.Pause();  // the toggle resumes
    EXPECT_TRUE(Matches(Render(engine, 2 * rate), ref, 25 * rate, ramp));

    // Rewind while playing 27 s in, play again from the start, through the head's end.
    player.Rewind();
    EXPECT_EQ(player.Position(), 0);
    Render(engine, rate / 10);
    player.Play();
    EXPECT_TRUE(Matches(Render(engine, 14 * rate), ref, 0, ramp));

    // On to the end, and the whole track once more from Play at the end.
    Render(engine, 10 * rate);
    const std::vector<float> rest = RenderToTheEnd(engine);
    EXPECT_EQ(player.Mode(), TMPModes::mpStopped);
    EXPECT_EQ(player.Position(), player.Length());
    EXPECT_TRUE(
        Matches(std::vector<float>(rest.begin(), rest.begin() + 2 * (ref.Frames() - 24 * rate)),
                ref, 24 * rate));
    player.Play();
    std::vector<float> again = RenderToTheEnd(engine);
    EXPECT_EQ(player.Position(), player.Length());
    again.resize(size_t(ref.Frames()) * 2);
    EXPECT_TRUE(Matches(again, ref, 0, ramp));

    const TDecoderStats stats = engine.DecoderStats();
    EXPECT_EQ(stats.underruns, 0);
    EXPECT_GE(stats.restarts, 2);  // the rewind, and the second run
    // The memory stays the head and the ring.
    EXPECT_EQ(engine.TrackBytes(),
              size_t(kTrackHeadSeconds + kTrackRingSeconds) * size_t(rate) * 4);
  }
}

// A damaged stretch in the middle of the file (random bytes, junk made of frame
// headers, or both; zeros, 0xFF or text, which the reader passes over in one step)
// becomes silence of about its own length, and the track plays on to its full
// length: the sound after the damage is the sound of the undamaged file, in time.
TEST(TrackStream, ADamagedStretchBecomesSilenceAndTheTrackPlaysOn) {
  std::ifstream in(kSweep, std::ios::binary);
  const std::string good((std::istreambuf_iterator<char>(in)), {});
  std::mt19937 random(11);
  auto noise = [&random](size_t n) {
    std::string bytes(n, '\0');
    for (char& c : bytes) c = char(random());
    return bytes;
  };
  auto fakeFrames = [&](int count) {
    std::string bytes;
    for (int i = 0; i < count; ++i) bytes += std::string("\xFF\xFB\x90\x64", 4) + noise(413);
    return bytes;
  };
  struct Row {
    std::string what, junk;
  };
  const std::vector<Row> rows = {
      {"2 KB of random bytes", noise(2048)},
      {"20 fake frames", fakeFrames(20)},
      {"64 KB of random bytes", noise(65536)},
      {"fake frames among random bytes", noise(3000) + fakeFrames(10) + noise(5000)},
      {"300 KB of zeros", std::string(300000, '\0')},
      {"300 KB of 0xFF", std::string(300000, '\xff')},
      {"text, zeros and a fake frame", std::string(100000, 'x') + std::string(100000, '\0') +
                                           fakeFrames(1) + std::string(100000, '\0')},
  };
  const Reference ref = Decode(kSweep, 44100);
  const int64_t frameBytes = 418;  // 128 kbit/s at 44100 Hz
  QTemporaryDir dir;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    const size_t at = good.size() / 2;
    const std::string path = dir.filePath("damaged.mp3").toStdString();
    std::ofstream(path, std::ios::binary) << good.substr(0, at) + row.junk + good.substr(at);
    const int64_t damageFrames = (int64_t(row.junk.size()) + frameBytes / 2) / frameBytes * 1152;
    const int64_t spliceFrame = ref.Frames() / 2;

    AudioEngine engine(TAudioOutput::Manual, 44100);
    ASSERT_TRUE(engine.Open(path).ok);
    engine.WaitUntilDecoded();
    const int64_t frames = engine.Track()->frames;
    // The scan found the length that decoding the file gives.
    EXPECT_EQ(engine.Track()->trackFrames, DecodeWholeMp3Track(path, 44100).trackFrames);
    EXPECT_NEAR(double(frames), double(ref.Frames() + damageFrames), 3 * 1152);
    ASSERT_TRUE(engine.Play());
    std::vector<float> out = RenderToTheEnd(engine);
    EXPECT_EQ(engine.Position(), engine.Length());
    ASSERT_GE(int64_t(out.size()) / 2, frames);
    out.resize(size_t(frames) * 2);

    // Before the damage: the undamaged track.
    const int64_t before = spliceFrame - 44100 / 10;
    EXPECT_TRUE(Matches(std::vector<float>(out.begin(), out.begin() + 2 * before), ref, 0,
                        engine.RampFrames()));
    // The damage: silence.
    float loudest = 0;
    for (int64_t i = spliceFrame + 1152; i < spliceFrame + damageFrames - 1152; ++i) {
      loudest = std::max(loudest, std::fabs(out[2 * i]));
    }
    EXPECT_EQ(loudest, 0.0f);
    // After it, to the end: the undamaged track, later by the silence (the decoder's
    // state after junk may leave a last bit of difference; a shift by a single
    // frame of the sweep would differ by far more).
    const int64_t tail = frames - (spliceFrame + damageFrames + 44100 / 2);
    EXPECT_TRUE(Matches(std::vector<float>(out.end() - 2 * tail, out.end()), ref,
                        ref.Frames() - tail, 0, 1e-3f));
  }
}

// A track padded at its end with junk of any size (zeros written out, 0xFF, a
// hole of 16 GB in a sparse file) opens and finds its exact length at once, the
// length it has with a little of the same junk (which may complete a frame cut
// short): the junk costs what reading it costs, and a hole nothing, where reading
// it byte by byte would take hours.
TEST(TrackStream, JunkAfterTheTrackIsPassedOverWhateverItsSize) {
  std::ifstream in(kSweep, std::ios::binary);
  const std::string good((std::istreambuf_iterator<char>(in)), {});
  QTemporaryDir dir;
  struct Row {
    std::string what, track;
    int64_t junk;  // bytes of junk
    char fill;     // what they are; 0 with a hole
    bool hole;
  };
  const std::string piece = good.substr(0, 8192);
  const Row rows[] = {
      {"a whole track and 20 MB of zeros", good, 20 << 20, '\0', false},
      {"a whole track and 20 MB of 0xFF", good, 20 << 20, '\xff', false},
      {"8 KB of a track and 16 GB of a hole", piece, int64_t(16) << 30, '\0', true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    const std::string bare = dir.filePath("bare.mp3").toStdString();
    std::ofstream(bare, std::ios::binary) << row.track + std::string(2048, row.fill);
    const std::string padded = dir.filePath("padded.mp3").toStdString();
    {
      std::ofstream out(padded, std::ios::binary);
      out << row.track;
      if (!row.hole) out << std::string(size_t(row.junk), row.fill);
    }
    if (row.hole) {
      ASSERT_EQ(truncate(padded.c_str(), off_t(row.track.size() + row.junk)), 0);
    }
    const TWholeTrack alone = DecodeWholeMp3Track(bare, 44100);
    AudioEngine engine(TAudioOutput::Manual, 44100);
    ASSERT_TRUE(engine.Open(padded).ok);
    engine.WaitUntilDecoded();
    EXPECT_EQ(engine.Track()->trackFrames, alone.trackFrames);
    ASSERT_TRUE(engine.Play());
    EXPECT_GE(int64_t(RenderToTheEnd(engine).size()) / 2, alone.trackFrames);
    EXPECT_EQ(engine.Position(), engine.Length());
  }
}

// The length scan and the decoder stopped at any moment (a Close, a new Open)
// publish no length, or the right one: a read that the stop cut short in the middle
// of junk does not end the track there.
TEST(TrackStream, AScanOrDecoderStoppedPublishesNoLengthButTheRightOne) {
  std::ifstream in(kShort, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), {});
  std::mt19937 random(5);
  std::string junk(size_t(4) << 20, '\0');
  for (char& c : junk) c = char(random());
  QTemporaryDir dir;
  const std::string path = dir.filePath("junk.mp3").toStdString();
  std::ofstream(path, std::ios::binary) << bytes + junk + bytes;
  const TWholeTrack whole = DecodeWholeMp3Track(path, 44100);
  ASSERT_GT(whole.trackFrames, 0);
  for (int spins = 0; spins < 2000; spins += 97) {
    SCOPED_TRACE(spins);
    TPreparedTrack track = OpenMp3Track(path, 44100);
    ASSERT_TRUE(track.buffer);
    std::atomic<bool> cancel{false};
    std::thread scan([&] { track.decoder->Scan(cancel); });
    std::thread decoder([&] { track.decoder->Run(cancel); });
    for (int i = 0; i < spins; ++i) std::this_thread::yield();
    cancel = true;
    track.buffer->Wake();
    scan.join();
    decoder.join();
    if (track.buffer->LengthKnown()) {
      EXPECT_EQ(track.buffer->trackFrames, whole.trackFrames);
    }
  }
}

// Until the scan or the decoder has found the exact length, the length is the
// header's figure while the clock runs as ever.
TEST(TrackStream, LengthUntilKnownIsTheHeadersEstimate) {
  TTrackBuffer buffer;
  buffer.trackRate = 44100;
  buffer.outputRate = 48000;
  buffer.estimatedTrackFrames = 44100 * 3;
  EXPECT_FALSE(buffer.LengthKnown());
  EXPECT_EQ(buffer.LengthMs(), 3000);
  EXPECT_EQ(buffer.MsAt(48000), 1000);  // the clock runs as usual meanwhile
  buffer.frames = 48000 * 2;
  buffer.trackFrames = 44100 * 2;
  EXPECT_TRUE(buffer.LengthKnown());
  EXPECT_EQ(buffer.LengthMs(), 2000);
  EXPECT_EQ(buffer.MsAt(48000 * 2), 2000);
}

// The mixer over a ring that the decoder has not filled in time: it plays silence
// for the missing frames while the track moves on in time, counts each stretch
// once, and plays what is decoded again as soon as it is there.
TEST(TrackStream, AnUnderrunIsSilenceInTimeAndIsCounted) {
  TTrackBuffer buffer;
  buffer.channels = 1;
  buffer.outputRate = buffer.trackRate = 1000;
  buffer.headFrames = 100;
  buffer.ringFrames = 100;
  buffer.head.reset(new int16_t[100]);
  buffer.ring.reset(new int16_t[100]);
  for (int i = 0; i < 100; ++i) buffer.head[i] = int16_t(1000 + i);
  buffer.headDecoded = 100;
  for (int i = 0; i < 50; ++i) buffer.ring[i] = int16_t(2000 + i);  // frames 100 to 149
  buffer.ringStart = 100;
  buffer.ringEnd = 150;
  buffer.frames = buffer.trackFrames = 1000;

  Mixer mixer(1000);
  TMixerCommand set;
  set.kind = TMixerCommand::Kind::SetTrack;
  set.track = &buffer;
  ASSERT_TRUE(mixer.Send(set));
  TMixerCommand start;
  start.kind = TMixerCommand::Kind::StartTrack;
  start.generation = 1;
  ASSERT_TRUE(mixer.Send(start));
  std::vector<float> out(2 * 250);
  mixer.Render(out.data(), 200);  // the decoder is 50 frames short
  EXPECT_EQ(mixer.TrackStatus().frame, 200);
  EXPECT_EQ(out[2 * 149], 2049.0f / 32768);
  for (int i = 150; i < 200; ++i) ASSERT_EQ(out[2 * i], 0.0f) << i;
  EXPECT_EQ(buffer.underruns, 1);
  EXPECT_EQ(buffer.underrunFrames, 50);
  EXPECT_EQ(buffer.readLow, 200);  // where the decoder is to go on from

  // Decoded again from where the mixer stands: it plays, and the stretch is over.
  for (int i = 0; i < 100; ++i) buffer.ring[i] = int16_t(3000 + i);  // frames 200 to 299
  buffer.ringVersion = 2;
  buffer.ringStart = 200;
  buffer.ringEnd = 300;
  mixer.Render(out.data(), 50);
  EXPECT_EQ(out[0], 3000.0f / 32768);
  EXPECT_EQ(out[2 * 49], 3049.0f / 32768);
  mixer.Render(out.data(), 100);  // short again
  EXPECT_EQ(buffer.underruns, 2);
  EXPECT_EQ(buffer.underrunFrames, 100);
  EXPECT_EQ(mixer.TrackStatus().frame, 350);
}

}  // namespace
