// Where the clips of a take sounded in a recording of the program's output (float
// stereo at 44100 Hz, as a sound server's monitor records it): once as they were
// played live while the take was recorded, once as the take was played back.
//
//   take_timing OUTPUT.raw TAKE.ass TRACK.mp3 CLIP_FOLDER
//
// The recording holds two runs of the backing track, each from its first frame:
// the recording run and the playback run. The track is rendered here by the
// program's own engine, so each run is found to the sample and the track is taken
// away from it, leaving the clips alone. Runs of exact zeros inside a run are the
// silence a sound server plays when the program underruns: they are counted and
// cut out, which puts the later frames back where the program rendered them.
//
// Prints one line per clip and a summary; exits 0 when every clip of the playback
// starts within one sample of its recorded position and within 1 ms of where it
// sounded live, 1 when not, 2 on bad arguments or files. A clip within 60 ms of
// an underrun, or where the recording lost frames, is reported but not judged
// (at least half of them must be judged); neither is the playback of a clip
// against a live start that came later than its recorded position (the program
// was held up between reading the position and firing the clip): that is the
// recording's error, which the playback cannot know.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "perf/PerfFile.h"
#include "perf/PlaybackSchedule.h"
#include "platform/Errors.h"
#include "platform/audio/AudioEngine.h"

namespace {

constexpr int kRate = 44100;
constexpr int kRampFrames = kRate * 3 / 1000;  // a cut-off clip's fade
constexpr long kMinGap = 16;                   // exact zeros on both sides: an underrun
// Where the track and the clip are both placed to the sample, taking them away
// leaves nothing but rounding. More than this left says that the recording is not
// whole there (it lost frames, or holds a short underrun), so the clip cannot be
// placed: it is reported with the underruns, not judged.
constexpr double kExact = 1e-3;

std::vector<char> ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

[[noreturn]] void Fail(const std::string& text) {
  std::fprintf(stderr, "take_timing: %s\n", text.c_str());
  std::exit(2);
}

struct Stereo {
  std::vector<float> left, right;
  long size() const { return long(left.size()); }
};

// The first channel of an 8-bit WAVE clip, as the mixer plays it at its own rate.
std::vector<float> LoadClip(const std::string& path) {
  const std::vector<char> wav = ReadAll(path);
  if (wav.size() < 44 || std::memcmp(wav.data(), "RIFF", 4) != 0) Fail(path + ": not a WAVE file");
  uint16_t channels, bits;
  uint32_t rate;
  std::memcpy(&channels, &wav[22], 2);
  std::memcpy(&rate, &wav[24], 4);
  std::memcpy(&bits, &wav[34], 2);
  if (bits != 8 || rate != kRate) Fail(path + ": not an 8-bit clip at 44100 Hz");
  std::vector<float> clip;
  for (size_t i = 44; i + channels <= wav.size(); i += channels) {
    clip.push_back(float(int(uint8_t(wav[i])) - 128) / 128.0f);
  }
  return clip;
}

// The backing track exactly as the program's engine renders it from Play.
Stereo RenderTrack(const std::string& path) {
  AudioEngine engine(TAudioOutput::Manual, kRate, [](const std::string&) { return QByteArray(); });
  const TrackOpenResult opened = engine.Open(path);
  if (!opened.ok) Fail(path + ": " + opened.errorText);
  engine.WaitUntilDecoded();
  engine.Play();
  Stereo track;
  std::vector<float> block(2 * 256);
  while (engine.Mode() == TMPModes::mpPlaying) {
    engine.RenderFrames(block.data(), 256);
    for (int i = 0; i < 256; ++i) {
      track.left.push_back(block[2 * i]);
      track.right.push_back(block[2 * i + 1]);
    }
  }
  return track;
}

// One run of the track inside the recording, laid out on the track's own frames:
// frames[i] is what the recording holds for track frame i (NaN where it holds
// nothing of it).
struct TrackRun {
  long start = -1;  // the recording's frame of the track's first frame
  Stereo frames;
  int gaps = 0;  // underruns: stretches of exact zeros inside the run
  long gapFrames = 0;
  std::vector<long> gapAt;  // the track frame at which each underrun came
  long end = 0;             // the recording's frame after the run
};

bool Silent(const Stereo& s, long i) {
  return s.left[i] == 0.0f && s.right[i] == 0.0f;
}

// The track frame, within [from, to], at which the recording's frames from at on
// match the track best (the track is noise: the match is sharp).
long Align(const Stereo& rec, long at, long n, const Stereo& track, long from, long to) {
  double best = -1;
  long bestFrame = -1;
  n = std::min(n, rec.size() - at);
  for (long t = std::max(0L, from); t <= to && t + n <= track.size(); ++t) {
    double xy = 0;
    for (long i = 0; i < n; ++i) {
      xy += double(rec.left[at + i]) * track.left[t + i] +
            double(rec.right[at + i]) * track.right[t + i];
    }
    if (xy > best) {
      best = xy;
      bestFrame = t;
    }
  }
  return bestFrame;
}

// Finds the next run of the track at or after from: the first sound after half a
// second of silence, placed to the sample where the track matches best. The run
// is cut at every underrun, and each stretch between them is placed anew: a
// server may either hold the stream back for the time of the silence or drop
// what the silence stood for.
TrackRun FindRun(const Stereo& rec, const Stereo& track, long from, long length) {
  TrackRun run;
  long quiet = from == 0 ? kRate : 0;
  long onset = -1;
  for (long i = from; i < rec.size(); ++i) {
    if (!Silent(rec, i) && quiet >= kRate / 2) {
      onset = i;
      break;
    }
    quiet = Silent(rec, i) ? quiet + 1 : 0;
  }
  if (onset < 0) return run;
  const long first = Align(rec, onset, 4096, track, 0, 8192);
  run.start = onset - first;
  const float nan = std::nanf("");
  run.frames.left.assign(size_t(length), nan);
  run.frames.right.assign(size_t(length), nan);

  long at = onset;       // the recording's frame
  long trackAt = first;  // the track frame it stands for
  while (at < rec.size() && trackAt < length) {
    long j = at;
    while (j < rec.size() && Silent(rec, j)) ++j;
    if (j - at >= kMinGap) {
      if (j >= rec.size()) break;
      ++run.gaps;
      run.gapFrames += j - at;
      run.gapAt.push_back(trackAt);
      const long gap = j - at;
      at = j;
      trackAt = Align(rec, at, 2048, track, trackAt - 256, trackAt + gap + 256);
      if (trackAt < 0) break;
      continue;
    }
    for (; at < j + 1 && at < rec.size() && trackAt < length; ++at, ++trackAt) {
      run.frames.left[size_t(trackAt)] = rec.left[at];
      run.frames.right[size_t(trackAt)] = rec.right[at];
    }
    // Stretches of up to kMinGap - 1 zeros are sound, not underruns.
    while (at < rec.size() && trackAt < length && !Silent(rec, at)) {
      run.frames.left[size_t(trackAt)] = rec.left[at];
      run.frames.right[size_t(trackAt)] = rec.right[at];
      ++at;
      ++trackAt;
    }
  }
  run.end = at;
  return run;
}

// The track frame at which the clip starts in a run, searched within 50 ms of
// where it is expected; what is left of the recording there once the track and
// the clip are taken away goes to residual (the median of its magnitude).
long FindClip(const TrackRun& run, const Stereo& track, const std::vector<float>& clip,
              long expected, long room, double& residual) {
  long first = 0;
  while (first < long(clip.size()) && std::fabs(clip[first]) < 0.02f) ++first;
  first = std::max<long>(first, kRampFrames);  // after the fade of the clip it cuts off
  const long window = std::min<long>({1024, long(clip.size()) - first, room - first});
  double quality = 0;
  residual = 1e30;
  if (window < 64) return -1;
  long bestAt = -1;
  for (long lag = -2205; lag <= 2205; ++lag) {
    const long at = expected + lag;
    if (at < 0 || at + first + window > run.frames.size() || at + first + window > track.size()) {
      continue;
    }
    double xy = 0, xx = 0, yy = 0;
    for (long i = first; i < first + window; ++i) {
      const float heard = run.frames.left[at + i];
      if (std::isnan(heard)) continue;  // dropped by the server
      const double x = clip[i], y = heard - track.left[at + i];
      xy += x * y;
      xx += x * x;
      yy += y * y;
    }
    const double r = (xx > 0 && yy > 0) ? xy / std::sqrt(xx * yy) : 0;
    if (r > quality) {
      quality = r;
      bestAt = at;
    }
  }
  if (bestAt < 0) return -1;
  // Frames the recording lost without a trace shift the track and the clip alike:
  // place the track anew around the clip, where taking it and the clip away
  // leaves nothing, and measure the clip's start against that.
  double bestResidual = 1e30;
  long bestShift = 0;
  std::vector<float> rest;
  for (long shift = -2205; shift <= 2205; ++shift) {
    if (bestAt + shift < 0 || bestAt + shift + first + window > track.size()) continue;
    rest.clear();
    for (long i = first; i < first + window; ++i) {
      const float heard = run.frames.left[bestAt + i];
      if (!std::isnan(heard))
        rest.push_back(std::fabs(heard - track.left[bestAt + shift + i] - clip[i]));
    }
    if (rest.empty()) continue;
    // The median, so that the few peaks the output's limiter bent do not count.
    std::nth_element(rest.begin(), rest.begin() + rest.size() / 2, rest.end());
    const double median = rest[rest.size() / 2];
    if (median < bestResidual) {
      bestResidual = median;
      bestShift = shift;
    }
  }
  residual = bestResidual;
  return bestAt + bestShift;
}

// Whether an underrun came within 60 ms of a track frame: a clip there cannot be
// placed to the sample.
bool NearUnderrun(const TrackRun& run, long frame) {
  for (long at : run.gapAt) {
    if (std::labs(at - frame) < kRate * 60 / 1000) return true;
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: take_timing OUTPUT.raw TAKE.ass TRACK.mp3 CLIP_FOLDER\n");
    return 2;
  }
  const std::vector<char> raw = ReadAll(argv[1]);
  Stereo rec;
  for (size_t f = 0; f + 8 <= raw.size(); f += 8) {
    float l, r;
    std::memcpy(&l, &raw[f], 4);
    std::memcpy(&r, &raw[f + 4], 4);
    rec.left.push_back(l);
    rec.right.push_back(r);
  }

  // The take's clips, and the ones that its playback performs.
  TPerfFile file;
  file.Assign(argv[2]);
  std::vector<TPerfEvent> clips;
  int32_t endMs = -1;
  try {
    file.Reset();
    for (;;) {
      const TPerfEvent e = file.Read();
      if (e.Code == CodeEnd) {
        endMs = e.Position;
        break;
      }
      clips.push_back(e);
    }
  } catch (const EInOutError& e) {
    Fail(std::string(argv[2]) + ": " + e.what());
  }
  file.Close();
  TPlaybackSchedule schedule;
  schedule.Begin();
  schedule.Performed();
  size_t next = 0;
  std::vector<bool> performed(clips.size(), false);
  std::vector<TPerfEvent> all = clips;
  all.push_back({endMs, CodeEnd});
  while (next < all.size()) {
    schedule.ReadAhead([&] { return all[next++]; });
    if (schedule.Pending().Code == CodeEnd) break;
    performed[next - 1] = true;
    schedule.Performed();
  }

  const Stereo track = RenderTrack(argv[3]);
  const long runLength = long(endMs) * kRate / 1000 + kRate / 10;
  const TrackRun live = FindRun(rec, track, 0, runLength);
  if (live.start < 0) Fail("no recording run found in the output");
  if (std::getenv("TAKE_TIMING_DEBUG")) {
    std::printf("live run at %ld, underruns at track frames:", live.start);
    for (long g : live.gapAt) std::printf(" %ld", g);
    std::printf("\n");
  }
  const TrackRun back = FindRun(rec, track, live.end, runLength);
  if (back.start < 0) Fail("no playback run found in the output");

  std::vector<float> lastClipOf[256];
  // Judged: clips with no underrun within 60 ms, where the recording shows the
  // program's output whole.
  int judged = 0, onSample = 0, nearUnderrun = 0, liveLate = 0, liveJudged = 0;
  long worstBack = 0;
  double worstApart = 0, liveMin = 1e9, liveMax = -1e9;
  int performedCount = 0;
  for (size_t k = 0; k < clips.size(); ++k) {
    const TPerfEvent& e = clips[k];
    const long due = (long(e.Position) * kRate + 999) / 1000;  // first frame at that position
    const long nextDue =
        k + 1 < clips.size() ? (long(clips[k + 1].Position) * kRate + 999) / 1000 : runLength;
    char name[16];
    std::snprintf(name, sizeof name, "F%02d.wav", int(e.Code));
    if (lastClipOf[e.Code].empty()) {
      lastClipOf[e.Code] = LoadClip(std::string(argv[4]) + "/" + name);
    }
    const std::vector<float>& clip = lastClipOf[e.Code];
    double qLive = 0, qBack = 0;
    const long atLive = FindClip(live, track, clip, due, nextDue - due, qLive);
    const bool liveWhole = !NearUnderrun(live, due) && qLive < kExact;
    const double liveMs = (atLive - due) * 1000.0 / kRate;
    std::printf("clip %2zu F%02d at %6d ms: live %+6.2f ms%s", k, int(e.Code), e.Position, liveMs,
                liveWhole ? "" : " (not judged: underrun or lost frames near)");
    if (liveWhole) {
      ++liveJudged;
      liveMin = std::min(liveMin, liveMs);
      liveMax = std::max(liveMax, liveMs);
      if (liveMs > 1.0) ++liveLate;
    }
    if (!performed[k]) {
      std::printf(", passed over in playback\n");
      continue;
    }
    ++performedCount;
    const long atBack = FindClip(back, track, clip, due, nextDue - due, qBack);
    const bool backWhole = !NearUnderrun(back, due) && qBack < kExact;
    std::printf(", playback %+5ld samples%s, %+6.2f ms from live\n", atBack - due,
                backWhole ? "" : " (not judged: underrun or lost frames near)",
                (atBack - atLive) * 1000.0 / kRate);
    if (!backWhole) {
      ++nearUnderrun;
      continue;
    }
    ++judged;
    if (std::labs(atBack - due) <= 1) ++onSample;
    worstBack = std::max(worstBack, std::labs(atBack - due));
    if (liveWhole && liveMs >= 0 && liveMs <= 1.0) {
      worstApart = std::max(worstApart, std::fabs(atBack - atLive) * 1000.0 / kRate);
    }
  }
  std::printf("clips: %zu recorded, %d performed in playback\n", clips.size(), performedCount);
  std::printf(
      "playback_on_sample: %d of %d (largest offset %ld samples); %d not judged (underrun or "
      "lost frames near)\n",
      onSample, judged, worstBack, nearUnderrun);
  std::printf("live_minus_recorded: %.2f to %.2f ms over %d clips; %d started later than 1 ms\n",
              liveMin, liveMax, liveJudged, liveLate);
  std::printf("playback_minus_live: at most %.2f ms where the live start was on its position\n",
              worstApart);
  std::printf(
      "underruns: %d in the recording run (%ld frames), %d in the playback run (%ld frames)\n",
      live.gaps, live.gapFrames, back.gaps, back.gapFrames);
  const bool ok = judged * 2 >= performedCount && onSample == judged && worstApart <= 1.0;
  if (!ok) std::printf("out of time\n");
  return ok ? 0 : 1;
}
