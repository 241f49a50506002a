// The audio callback's own time, and what a live key's plan costs the window's thread,
// each figure printed as "name: value unit (bound)".
//
// The mixer is driven as a device drives it: 256-frame buffers at 44100 Hz, each stamped
// with a start time 600 ppm off CLOCK_MONOTONIC's pace and 0 to 2 ms late, after a
// minute of buffers (so the frame map's window is full), with a key planned and its clip
// sent every 20 to 300 ms of device time. Each Render and each PlanStart is timed with
// CLOCK_MONOTONIC; the figures are over three rounds of 20,000 buffers (six minutes of
// sound each). The bench renders far faster than real time, so every
// Mixer::kFitPeriodMs of device time it reads the timing itself (untimed), as the
// mixer's helper thread does every kFitPeriodMs of real time: a key's plan then finds
// as many points still to fit as it would on a real device.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "engine/audio/AudioEngine.h"
#include "engine/audio/Mixer.h"
#include "engine/audio/MonotonicClock.h"

namespace {

void Figure(const std::string& name, double value, const char* unit, double bound) {
  std::printf("%s: %.4g %s (%g)\n", name.c_str(), value, unit, bound);
}

double Percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  return v[size_t(std::lround(p * double(v.size() - 1)))];
}

struct Round {
  std::vector<double> renderUs, planUs;
  std::vector<double> every16thUs;  // the buffers on which the frame map used to be refitted
};

Round RunRound(unsigned seed) {
  constexpr int kRate = 44100, kBlock = 256, kWarm = 60 * kRate / kBlock, kMeasured = 20000;
  const double nsPerFrame = 1e9 / kRate * (1.0 + 600e-6);
  const double start = 1e9;
  auto due = [&](int64_t frame) { return start + double(frame) * nsPerFrame; };
  Mixer mixer(kRate);
  std::vector<float> out(2 * kBlock);
  std::mt19937 random(seed);
  std::uniform_real_distribution<double> late(0.0, 2e6), gap(0.02e9, 0.3e9);
  std::vector<uint8_t> samples(2000, 200);
  const TClipView clip{samples.data(), 2000, 1, kRate};
  const int64_t latency = int64_t(1e9 * kBlock / kRate) + AudioEngine::kKeyLatenessNs;
  Round round;
  round.renderUs.reserve(kMeasured);
  double nextKey = due(int64_t(kWarm) * kBlock);
  double nextFit = start;
  for (int k = 0; k < kWarm + kMeasured; ++k) {
    const int64_t frame = int64_t(k) * kBlock;
    if (k >= kWarm && due(frame) >= nextKey) {
      const int64_t key = int64_t(nextKey);
      const int64_t before = MonotonicNs();
      const TPlannedStart plan = mixer.PlanStart(key, key + 1'000'000, latency);
      round.planUs.push_back(double(MonotonicNs() - before) / 1e3);
      TMixerCommand command;
      command.kind = TMixerCommand::Kind::StartClip;
      command.clip = clip;
      command.atOutputFrame = plan.frame;
      mixer.Send(command);
      nextKey += gap(random);
    }
    if (due(frame) >= nextFit) {
      mixer.Timing();
      nextFit += Mixer::kFitPeriodMs * 1e6;
    }
    const int64_t at = int64_t(due(frame) + late(random));
    const int64_t before = MonotonicNs();
    mixer.Render(out.data(), kBlock, at);
    if (k < kWarm) continue;
    round.renderUs.push_back(double(MonotonicNs() - before) / 1e3);
    if ((k + 1) % 16 == 0) round.every16thUs.push_back(round.renderUs.back());
  }
  return round;
}

}  // namespace

int main() {
  Round all;
  std::vector<double> worstRender;
  for (unsigned seed : {1u, 2u, 3u}) {
    Round r = RunRound(seed);
    worstRender.push_back(*std::max_element(r.renderUs.begin(), r.renderUs.end()));
    all.renderUs.insert(all.renderUs.end(), r.renderUs.begin(), r.renderUs.end());
    all.planUs.insert(all.planUs.end(), r.planUs.begin(), r.planUs.end());
    all.every16thUs.insert(all.every16thUs.end(), r.every16thUs.begin(), r.every16thUs.end());
  }
  Figure("callback_render_256_median", Percentile(all.renderUs, 0.5), "us", 0);
  Figure("callback_render_256_p99", Percentile(all.renderUs, 0.99), "us", 0);
  Figure("callback_render_256_p99_9", Percentile(all.renderUs, 0.999), "us", 0);
  Figure("callback_render_256_worst", *std::max_element(all.renderUs.begin(), all.renderUs.end()),
         "us", 0);
  Figure("callback_render_256_every_16th_median", Percentile(all.every16thUs, 0.5), "us", 0);
  // The worst of each round apart, so one preempted call on a shared machine shows as such.
  Figure("callback_render_256_worst_middle_round", Percentile(worstRender, 0.5), "us", 0);
  Figure("live_key_plan_median", Percentile(all.planUs, 0.5), "us", 0);
  Figure("live_key_plan_p99", Percentile(all.planUs, 0.99), "us", 0);
  Figure("live_key_plan_worst", *std::max_element(all.planUs.begin(), all.planUs.end()), "us", 0);
  return 0;
}
