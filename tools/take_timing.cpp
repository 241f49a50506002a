// Where the clips of a take sounded in a recording of the program's output (float
// stereo at 44100 Hz, as a sound server's monitor records it): once as they were
// played live while the take was recorded, once as the take was played back.
//
//   take_timing [--late] [--resampled] OUTPUT.raw TAKE.ass TRACK.mp3 CLIP_FOLDER
//
// --late: the recording holds one playback run only, which it joins anywhere in the
// track (the recorder started when the sound server came back); see JudgeLateRun.
// --resampled: the server resampled the output; see resampled.
//
// The recording holds two runs of the backing track (a quiet noise), each from its
// first frame: the recording run and the playback run. The track is rendered here
// by the program's own engine. Each clip is found in the recording, where it is far
// louder than the track; then the track is placed around it to the sample, and the
// clip's start is read off the track's frames. Placing each clip on its own keeps
// the measure true when the server held the stream back or the recorder lost frames
// elsewhere. Stretches of exact zeros inside a run are the silence a sound server
// plays when the program underruns: they are counted and reported.
//
// Prints one line per clip and a summary; exits 0 when every clip of the playback
// starts within one sample of its recorded position and within 1 ms of where it
// sounded live, 1 when not, 2 on bad arguments or files. A clip within 60 ms of
// an underrun, where the recording lost frames, or whose sound fits as well a
// few samples away, is reported but not judged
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

#include "engine/Errors.h"
#include "engine/audio/AudioEngine.h"
#include "perf/PerfFile.h"
#include "perf/PlaybackSchedule.h"

namespace {

constexpr int kRate = 44100;
constexpr int kRampFrames = kRate * 3 / 1000;  // a cut-off clip's fade
constexpr long kMinGap = 16;                   // exact zeros on both sides: an underrun
// Where the track and the clip are both placed to the sample, taking them away
// leaves nothing but rounding. More than this left says that the recording is not
// whole there (it lost frames, or holds a short underrun), so the clip cannot be
// placed: it is reported with the underruns, not judged.
constexpr double kExact = 1e-3;
// --resampled: the server resampled the program's samples (PipeWire's graph runs at
// its own clock rate), so track and clip no longer add up exactly; each clip is then
// placed on the track's frame that leaves the least beside it.
bool resampled = false;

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

// One run of the track inside the recording: where its first frame lies, where
// it ends, and the underruns in between (stretches of exact zeros), by the
// recording's frames.
struct TrackRun {
  long start = -1;
  long end = 0;
  std::vector<long> gapAt;   // where each underrun begins
  std::vector<long> gapLen;  // and how long it lasts
  long gapFrames = 0;
  int gaps() const { return int(gapAt.size()); }
  // Roughly where the run holds a track frame: later by the underruns before it.
  long Predict(long trackFrame) const {
    long at = start + trackFrame;
    for (size_t i = 0; i < gapAt.size() && gapAt[i] < at; ++i) at += gapLen[i];
    return at;
  }
  bool NearUnderrun(long at) const {
    for (long g : gapAt) {
      if (std::labs(g - at) < kRate * 60 / 1000) return true;
    }
    return false;
  }
};

bool Silent(const Stereo& s, long i) {
  return s.left[i] == 0.0f && s.right[i] == 0.0f;
}

void FollowRun(const Stereo& rec, TrackRun& run, long onset, long length);

// Finds the next run of the track at or after from: the first sound after half a
// second of silence, placed to the sample where the track matches best, and
// followed for length frames of the track.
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
  double best = -1;
  const long n = std::min(4096L, rec.size() - onset);
  for (long t = 0; t <= 8192 && t + n <= track.size(); ++t) {
    double xy = 0;
    for (long i = 0; i < n; ++i) {
      xy += double(rec.left[onset + i]) * track.left[t + i] +
            double(rec.right[onset + i]) * track.right[t + i];
    }
    if (xy > best) {
      best = xy;
      run.start = onset - t;
    }
  }
  FollowRun(rec, run, onset, length);
  return run;
}

// Follows a run from the recording's frame at onset for length frames of the
// track, noting its underruns and where it ends.
void FollowRun(const Stereo& rec, TrackRun& run, long onset, long length) {
  long at = onset, heard = onset - run.start;
  while (at < rec.size() && heard < length) {
    long j = at;
    while (j < rec.size() && Silent(rec, j)) ++j;
    if (j - at >= kMinGap) {
      run.gapAt.push_back(at);
      run.gapLen.push_back(j - at);
      run.gapFrames += j - at;
    } else {
      heard += j - at + 1;
    }
    at = j + 1;
  }
  run.end = at;
}

// A run that the recording joins somewhere inside the track (the recorder started
// when the sound server came back): a quiet stretch of the sound after the
// recording's first sound (the track alone, no clip over it), placed to the sample
// anywhere in the track by normalised correlation. Only a stretch that sounds
// throughout and matches the track closely is taken: what sounds before the run (the
// fading tail of a clip that rang on past Stop when the sound came back) would match
// anywhere. firstSound is the first frame of the sound that holds the matched
// stretch; a sound before it is told on stdout.
TrackRun FindLateRun(const Stereo& rec, const Stereo& track, long length, long& firstSound) {
  TrackRun run;
  firstSound = -1;
  long from = -1;
  for (long i = 0; i < rec.size(); ++i) {
    if (!Silent(rec, i)) {
      from = i;
      break;
    }
  }
  constexpr long kWindow = 2048, kSettle = 1024;
  // The track alone fits with 0.8 to 1 (less where a resampler smears it); noise
  // unrelated to it, at best with about 0.1 somewhere in a track of minutes.
  constexpr double kMatches = 0.5;
  if (from < 0) return run;
  // The two seconds after the first sound in stretches of sound, parted by silences as
  // long as an underrun, and the windows that sound throughout. The quietest window of
  // each stretch is tried, the longest stretch first (the track runs on; what sounds
  // before it, such as the tail of a clip that rang on when the sound came back, is
  // short, and a clip is far louder than the track), then the quietest of each louder
  // level of the longest (a tail that runs into the track without a pause is
  // quieter than the track where it fades out).
  struct Window {
    double energy;
    long at;
  };
  std::vector<long> stretchFrames(1, 0), stretchStart(1, from);
  const long last = std::min(rec.size(), from + 2 * kRate + kWindow);
  std::vector<int> stretchOf(size_t(last - from));
  for (long i = from, zeros = 0; i < last; ++i) {
    zeros = Silent(rec, i) ? zeros + 1 : 0;
    if (zeros == kMinGap && stretchFrames.back() > 0) stretchFrames.push_back(0);
    if (zeros == 0 && stretchFrames.back()++ == 0) {
      if (stretchFrames.size() > stretchStart.size()) stretchStart.push_back(i);
    }
    stretchOf[size_t(i - from)] = int(stretchFrames.size()) - 1;
  }
  std::vector<std::vector<Window>> windows(stretchFrames.size());
  for (long at = from; at + kWindow <= last; at += 256) {
    double energy = 0;
    long zeros = 0, longestZeros = 0;
    for (long i = at; i < at + kWindow; ++i) {
      energy += double(rec.left[i]) * rec.left[i] + double(rec.right[i]) * rec.right[i];
      zeros = Silent(rec, i) ? zeros + 1 : 0;
      longestZeros = std::max(longestZeros, zeros);
    }
    if (longestZeros >= kMinGap || energy <= 0) continue;
    // Not the first frames of a stretch, where the sound may still be settling (a
    // resampler's smear as the sound begins), unless the stretch is short.
    const size_t k = size_t(stretchOf[size_t(at + kWindow - 1 - from)]);
    if (k < stretchStart.size() && at < stretchStart[k] + kSettle &&
        stretchFrames[k] >= kSettle + 2 * kWindow) {
      continue;
    }
    windows[k].push_back({energy, at});
  }
  std::vector<size_t> order(windows.size());
  for (size_t k = 0; k < order.size(); ++k) order[k] = k;
  std::stable_sort(order.begin(), order.end(),
                   [&](size_t a, size_t b) { return stretchFrames[a] > stretchFrames[b]; });
  std::vector<Window> tries;
  const std::vector<Window>* longest = nullptr;
  for (size_t k : order) {
    std::vector<Window>& w = windows[k];
    if (w.empty()) continue;
    std::sort(w.begin(), w.end(),
              [](const Window& a, const Window& b) { return a.energy < b.energy; });
    if (longest == nullptr) longest = &w;
    tries.push_back(w[0]);
  }
  // Then, of the longest, the quietest window of each tenfold louder level.
  if (longest != nullptr) {
    double level = (*longest)[0].energy;
    for (const Window& w : *longest) {
      if (w.energy < 10 * level) continue;
      tries.push_back(w);
      level = w.energy;
    }
  }
  // The track's energy over each window, from running sums.
  std::vector<double> sum(track.size() + 1, 0.0);
  for (long i = 0; i < track.size(); ++i) {
    sum[i + 1] =
        sum[i] + double(track.left[i]) * track.left[i] + double(track.right[i]) * track.right[i];
  }
  double bestFit = 0;
  long quiet = -1;
  for (size_t k = 0; k < tries.size() && k < 8 && bestFit < kMatches; ++k) {
    const long at = tries[k].at;
    const double xx = tries[k].energy;
    for (long t = 0; t + kWindow <= track.size(); ++t) {
      double xy = 0;
      for (long i = 0; i < kWindow; ++i) {
        xy += double(rec.left[at + i]) * track.left[t + i] +
              double(rec.right[at + i]) * track.right[t + i];
      }
      const double yy = sum[t + kWindow] - sum[t];
      const double r = yy > 0 ? xy / std::sqrt(xx * yy) : 0;
      if (r > bestFit) {
        bestFit = r;
        quiet = at;
        run.start = at - t;
      }
    }
  }
  if (quiet < 0 || bestFit < kMatches) {
    std::printf(
        "no stretch after the recording's first sound (at %.1f ms) matches the track"
        " (best fit %.3f)\n",
        from * 1000.0 / kRate, bestFit);
    run.start = -1;
    return run;
  }
  // Back from the matched stretch to where its sound began.
  firstSound = quiet;
  for (long zeros = 0; firstSound > 0 && zeros < kMinGap;) {
    zeros = Silent(rec, firstSound - 1) ? zeros + 1 : 0;
    --firstSound;
  }
  while (Silent(rec, firstSound)) ++firstSound;
  if (firstSound > from) {
    std::printf("a sound at the recording's %.1f ms, before the run (%.1f ms)\n",
                from * 1000.0 / kRate, firstSound * 1000.0 / kRate);
  }
  std::printf("the track fits the recording's %.1f ms with %.3f\n", quiet * 1000.0 / kRate,
              bestFit);
  FollowRun(rec, run, firstSound, length);
  return run;
}

// Where a clip starts in a run, by the track's frames: first the clip is found in
// the recording (it is far louder than the track) within 300 ms of where the run
// should hold it, then the track is placed around it to the sample. residual is
// what is left there once track and clip are taken away (the median magnitude);
// atRecording the recording's frame of the clip's start.
long FindClip(const Stereo& rec, const TrackRun& run, const Stereo& track,
              const std::vector<float>& clip, long due, long room, double& residual,
              long& atRecording) {
  // The window: 1024 frames after the fade of the clip it cuts off and before the
  // next clip, where the clip changes most from sample to sample. A stretch that
  // hardly changes (a slow, quiet swell in 8-bit steps) would fit a few samples
  // early or late just as well.
  const long usable = std::min<long>(long(clip.size()), room);
  const long window = std::min<long>(1024, usable - kRampFrames);
  residual = 1e30;
  atRecording = -1;
  if (window < 64) return -1;
  // Of the windows that change most, the one the clip itself repeats least within
  // 100 ms: a window that comes again a little earlier or later (the same notes of a
  // chiptune, a steady pitch) would place the clip there just as well, and a
  // resampled recording can tip the fit to the wrong one.
  std::vector<std::pair<double, long>> windows;  // (change, start)
  double mostChange = 0;
  for (long at = kRampFrames; at + window <= usable; at += 64) {
    double change = 0;
    for (long i = at + 1; i < at + window; ++i) change += std::fabs(clip[i] - clip[i - 1]);
    windows.emplace_back(change, at);
    mostChange = std::max(mostChange, change);
  }
  if (windows.empty()) return -1;
  const auto sample = [&](long i) { return i >= 0 && i < usable ? double(clip[i]) : 0.0; };
  const auto repetition = [&](long at) {
    double own = 0, most = 0;
    for (long i = at; i < at + window; ++i) own += sample(i) * sample(i);
    for (long d = -kRate / 10; d <= kRate / 10; ++d) {
      if (std::labs(d) < 16) continue;
      double xy = 0, yy = 0;
      for (long i = at; i < at + window; ++i) {
        xy += sample(i) * sample(i + d);
        yy += sample(i + d) * sample(i + d);
      }
      if (own > 0 && yy > 0) most = std::max(most, xy / std::sqrt(own * yy));
    }
    return most;
  };
  long first = std::max_element(windows.begin(), windows.end())->second;
  double leastRepeated = 2;
  for (size_t k = 0; k < windows.size(); k += 8) {  // every 512 frames
    if (windows[k].first < 0.5 * mostChange) continue;
    const double r = repetition(windows[k].second);
    if (r < leastRepeated - 0.02) {
      leastRepeated = r;
      first = windows[k].second;
    }
  }
  const long predicted = run.Predict(due);
  double quality = 0;
  for (long c = predicted - kRate * 3 / 10; c <= predicted + kRate * 3 / 10; ++c) {
    if (c < 0 || c + first + window > rec.size()) continue;
    double xy = 0, xx = 0, yy = 0;
    for (long i = first; i < first + window; ++i) {
      const double x = clip[i], y = rec.left[c + i];
      xy += x * y;
      xx += x * x;
      yy += y * y;
    }
    const double r = (xx > 0 && yy > 0) ? xy / std::sqrt(xx * yy) : 0;
    if (r > quality) {
      quality = r;
      atRecording = c;
    }
  }
  if (atRecording < 0) return -1;
  const long c0 = atRecording;
  double bestEnergy = 1e30;
  long bestTrack = -1;
  for (long t = std::max(0L, due - 8192); t <= due + 8192 && t + first + window <= track.size();
       ++t) {
    double energy = 0;
    for (long i = first; i < first + window; ++i) {
      const double d = rec.left[c0 + i] - track.left[t + i] - clip[i];
      energy += d * d;
    }
    if (energy < bestEnergy) {
      bestEnergy = energy;
      bestTrack = t;
    }
  }
  if (bestTrack < 0) return -1;
  // The median, so that the few peaks the output's limiter bent do not count; of
  // each quarter of the window, so that frames lost inside it cannot hide behind
  // the part that lines up.
  const auto left = [&](long shift) {
    if (c0 + shift < 0 || c0 + shift + first + window > rec.size()) return 1e30;
    double worst = 0;
    for (int quarter = 0; quarter < 4; ++quarter) {
      std::vector<float> rest;
      for (long i = first + quarter * window / 4; i < first + (quarter + 1) * window / 4; ++i) {
        rest.push_back(
            std::fabs(rec.left[c0 + shift + i] - track.left[bestTrack + shift + i] - clip[i]));
      }
      std::nth_element(rest.begin(), rest.begin() + rest.size() / 2, rest.end());
      worst = std::max(worst, double(rest[rest.size() / 2]));
    }
    return worst;
  };
  // Resampled, the track's frame that leaves the least beside the clip is taken
  // as it is: the resampler's smear leaves no exact sum to check.
  if (resampled) {
    residual = 0;
    return bestTrack;
  }
  residual = left(0);
  // A clip that fits as well a few samples away cannot be placed to the sample.
  for (long shift = -4; shift <= 4; ++shift) {
    if (shift != 0 && left(shift) < kExact) residual = 1.0;
  }
  return bestTrack;
}

std::vector<float>& ClipOf(const std::string& folder, int code) {
  static std::vector<float> clips[256];  // each clip's sound, loaded once
  if (clips[code].empty()) {
    char name[16];
    std::snprintf(name, sizeof name, "F%02d.wav", code);
    clips[code] = LoadClip(folder + "/" + name);
  }
  return clips[code];
}

// --late: the recording holds one playback run only, joined where the server came
// back. Every clip performed that starts after the recording's first sound must lie
// on its recorded frame; the ones before it fell in the outage and are not heard.
int JudgeLateRun(const Stereo& rec, const Stereo& track, const std::vector<TPerfEvent>& clips,
                 const std::vector<bool>& performed, long runLength, const std::string& folder) {
  long firstSound = -1;
  const TrackRun run = FindLateRun(rec, track, runLength, firstSound);
  if (firstSound < 0) {
    std::printf("out of time: the recording holds no run of the track\n");
    return 1;
  }
  const long joined = firstSound - run.start;  // the track's frame where the sound came back
  std::printf("the recording joins the track at %.1f ms\n", joined * 1000.0 / kRate);
  int after = 0, judged = 0, onSample = 0, inOutage = 0;
  long worst = 0;
  for (size_t k = 0; k < clips.size(); ++k) {
    if (!performed[k]) continue;
    const TPerfEvent& e = clips[k];
    const long due = (long(e.Position) * kRate + 999) / 1000;
    const long nextDue =
        k + 1 < clips.size() ? (long(clips[k + 1].Position) * kRate + 999) / 1000 : track.size();
    std::printf("clip %2zu F%02d at %6d ms: ", k, int(e.Code), e.Position);
    if (due < joined) {
      ++inOutage;
      std::printf("before the sound came back\n");
      continue;
    }
    ++after;
    double residual = 0;
    long atRecording = -1;
    const long at = FindClip(rec, run, track, ClipOf(folder, e.Code), due, nextDue - due, residual,
                             atRecording);
    const bool whole = at >= 0 && !run.NearUnderrun(atRecording) && residual < kExact;
    std::printf("playback %+5ld samples%s\n", at - due,
                whole ? "" : " (not judged: cannot be placed to the sample)");
    if (!whole) continue;
    ++judged;
    if (std::labs(at - due) <= 1) ++onSample;
    worst = std::max(worst, std::labs(at - due));
  }
  std::printf(
      "clips_after_return_on_frame: %d of %d judged (largest offset %ld samples); %d "
      "after the return, %d before it\n",
      onSample, judged, worst, after, inOutage);
  std::printf("underruns after the return: %d (%ld frames)", run.gaps(), run.gapFrames);
  for (int g = 0; g < run.gaps(); ++g) {
    std::printf("%s%.1f ms long at the recording's %.1f ms", g ? ", " : ": ",
                run.gapLen[g] * 1000.0 / kRate, run.gapAt[g] * 1000.0 / kRate);
  }
  std::printf("; the first sound at the recording's %.1f ms\n", firstSound * 1000.0 / kRate);
  const bool ok = after > 0 && judged * 2 >= after && onSample == judged;
  if (!ok) std::printf("out of time\n");
  return ok ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  bool late = false;
  while (argc > 1 && std::strncmp(argv[1], "--", 2) == 0) {
    if (std::strcmp(argv[1], "--late") == 0) {
      late = true;
    } else if (std::strcmp(argv[1], "--resampled") == 0) {
      resampled = true;
    } else {
      break;
    }
    --argc;
    ++argv;
  }
  if (argc != 5) {
    std::fprintf(
        stderr,
        "usage: take_timing [--late] [--resampled] OUTPUT.raw TAKE.ass TRACK.mp3 CLIP_FOLDER\n");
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
  // The late run is followed to the end marker only: the silence after it, where the
  // playback has stopped, is no underrun.
  if (late) return JudgeLateRun(rec, track, clips, performed, long(endMs) * kRate / 1000, argv[4]);
  const TrackRun live = FindRun(rec, track, 0, runLength);
  if (live.start < 0) Fail("no recording run found in the output");
  const TrackRun back = FindRun(rec, track, live.end, runLength);
  if (back.start < 0) Fail("no playback run found in the output");

  std::vector<float> clipOf[256];  // each clip's sound, loaded once
  // Judged: clips that can be placed to the sample (no underrun within 60 ms, the
  // recording whole there, a sound that fits in one place only).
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
    if (clipOf[e.Code].empty()) {
      clipOf[e.Code] = LoadClip(std::string(argv[4]) + "/" + name);
    }
    const std::vector<float>& clip = clipOf[e.Code];
    double qLive = 0, qBack = 0;
    long recLive = -1;
    const long atLive = FindClip(rec, live, track, clip, due, nextDue - due, qLive, recLive);
    const bool liveWhole = !live.NearUnderrun(recLive) && qLive < kExact;
    const double liveMs = (atLive - due) * 1000.0 / kRate;
    std::printf("clip %2zu F%02d at %6d ms: live %+6.2f ms%s", k, int(e.Code), e.Position, liveMs,
                liveWhole ? "" : " (not judged: cannot be placed to the sample)");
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
    long recBack = -1;
    const long atBack = FindClip(rec, back, track, clip, due, nextDue - due, qBack, recBack);
    const bool backWhole = !back.NearUnderrun(recBack) && qBack < kExact;
    std::printf(", playback %+5ld samples%s, %+6.2f ms from live\n", atBack - due,
                backWhole ? "" : " (not judged: cannot be placed to the sample)",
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
      "playback_on_sample: %d of %d (largest offset %ld samples); %d not judged (underrun, lost "
      "frames or a clip too smooth there)\n",
      onSample, judged, worstBack, nearUnderrun);
  std::printf("live_minus_recorded: %.2f to %.2f ms over %d clips; %d started later than 1 ms\n",
              liveMin, liveMax, liveJudged, liveLate);
  std::printf("playback_minus_live: at most %.2f ms where the live start was on its position\n",
              worstApart);
  std::printf(
      "underruns: %d in the recording run (%ld frames), %d in the playback run (%ld frames)\n",
      live.gaps(), live.gapFrames, back.gaps(), back.gapFrames);
  const bool ok = judged * 2 >= performedCount && onSample == judged && worstApart <= 1.0;
  if (!ok) std::printf("out of time\n");
  return ok ? 0 : 1;
}
