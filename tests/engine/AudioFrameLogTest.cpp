// The frame map fitted off the audio thread: the audio thread only logs its points,
// and a reader that replays them gets the very map a fit on the audio thread held, also
// while the audio thread renders on; a reader that fell too far behind starts afresh
// and says so.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <random>
#include <thread>
#include <vector>

#include "engine/audio/FrameClock.h"
#include "engine/audio/Mixer.h"

namespace {

constexpr int kRate = 44100;
constexpr int kBlock = 256;
constexpr double kNsPerFrame = 1e9 / kRate;

bool SameMap(const TFrameMap& a, const TFrameMap& b) {
  return a.valid == b.valid && a.frame0 == b.frame0 && a.ns0 == b.ns0 &&
         std::memcmp(&a.nsPerFrame, &b.nsPerFrame, sizeof(double)) == 0 && a.earlyNs == b.earlyNs;
}

// Callback times as a sound server gives them: 600 ppm off the nominal pace, 0 to 2 ms
// late, now and then a burst of early buffers, and a step of 17 ms (an underrun) at
// the buffer stepAt.
std::vector<int64_t> CallbackTimes(int count, int stepAt) {
  std::mt19937 random(9);
  std::uniform_real_distribution<double> late(0.0, 2e6);
  std::vector<int64_t> ns;
  for (int k = 0; k < count; ++k) {
    double at = 5e9 + double(k) * kBlock * kNsPerFrame * (1.0 + 600e-6) + late(random);
    if (k % 300 < 4) at -= 30e6 - double(k % 4) * 8e6;
    if (k >= stepAt) at += 17e6;
    ns.push_back(int64_t(at));
  }
  return ns;
}

TEST(FrameLog, AReplayGivesTheMapOfAFitTickedWithTheSamePointsAtEveryEntry) {
  // Through a restart (another clock takes over), a window that fills and wraps, a
  // step, and readers that catch up one entry, a few, or many at a time.
  const std::vector<int64_t> times = CallbackTimes(9000, 6000);
  for (int stride : {1, 7, 16, 1000}) {
    TFramePointLog log;
    TFrameClockReplay replay(kNsPerFrame);
    TFrameClock direct;
    log.Restart();
    direct.Start(kNsPerFrame);
    for (int k = 0; k < int(times.size()); ++k) {
      if (k == 2500) {
        log.Restart();
        direct.Start(kNsPerFrame);
      }
      log.Append(int64_t(k) * kBlock, times[size_t(k)]);
      direct.Tick(int64_t(k) * kBlock, times[size_t(k)]);
      if ((k + 1) % stride != 0) continue;
      const TFrameMap& map = replay.CatchUp(log, log.Written());
      ASSERT_TRUE(SameMap(map, direct.Map())) << "stride " << stride << ", buffer " << k;
    }
    EXPECT_EQ(replay.Lost(), 0u) << stride;
  }
}

TEST(FrameLog, AReaderTooFarBehindStartsAfreshFromThePointsStillHeld) {
  const std::vector<int64_t> times = CallbackTimes(3 * TFramePointLog::kCapacity, 1 << 30);
  TFramePointLog log;
  TFrameClockReplay replay(kNsPerFrame);
  log.Restart();
  for (int k = 0; k < int(times.size()); ++k) log.Append(int64_t(k) * kBlock, times[size_t(k)]);
  const TFrameMap map = replay.CatchUp(log, log.Written());
  EXPECT_GT(replay.Lost(), uint64_t(TFramePointLog::kCapacity));
  EXPECT_EQ(replay.Fed(), log.Written());
  // The fit of the entries after those lost, and no entry that was overwritten.
  TFrameClock fresh;
  fresh.Start(kNsPerFrame);
  for (uint64_t i = replay.Lost(); i < log.Written(); ++i) {
    fresh.Tick(int64_t(i - 1) * kBlock, times[size_t(i - 1)]);
  }
  EXPECT_TRUE(SameMap(map, fresh.Map()));
  // It reads on from there as any reader does.
  log.Append(int64_t(times.size()) * kBlock, times.back() + 5'000'000);
  fresh.Tick(int64_t(times.size()) * kBlock, times.back() + 5'000'000);
  EXPECT_TRUE(SameMap(replay.CatchUp(log, log.Written()), fresh.Map()));
}

TEST(FrameLog, TheMapReadWhileTheAudioThreadRendersIsTheFitOfThePointsUpToItsHorizon) {
  // The audio thread renders as fast as it can while the window's thread reads the
  // timing (and the mixer's helper fits on its own): every timing read holds the map
  // of exactly the buffers begun up to its horizon.
  const int count = 3000;
  const std::vector<int64_t> times = CallbackTimes(count, 2000);
  std::vector<TFrameMap> expected(count + 1);
  TFrameClock direct;
  direct.Start(kNsPerFrame);
  for (int k = 0; k < count; ++k) {
    direct.Tick(int64_t(k) * kBlock, times[size_t(k)]);
    expected[size_t(k) + 1] = direct.Map();
  }
  Mixer mixer(kRate);
  ASSERT_TRUE(mixer.Ok());
  std::atomic<bool> done{false};
  std::atomic<int> reads{0};
  std::thread audio([&] {
    std::vector<float> out(2 * kBlock);
    for (int k = 0; k < count; ++k) {
      // Every 100 buffers it lets the reader in at least once, however the
      // machine schedules the two threads.
      while (k % 100 == 0 && k > 0 && reads.load() < k / 100) std::this_thread::yield();
      mixer.Render(out.data(), kBlock, times[size_t(k)]);
    }
    done.store(true);
  });
  int mismatches = 0;
  while (!done.load()) {
    const TMixerTiming t = mixer.Timing();
    if (t.horizon == 0) continue;
    if (!SameMap(t.map, expected[size_t(t.horizon / kBlock)])) ++mismatches;
    ++reads;
  }
  audio.join();
  const TMixerTiming last = mixer.Timing();
  EXPECT_EQ(last.horizon, int64_t(count) * kBlock);
  EXPECT_TRUE(SameMap(last.map, expected[count]));
  EXPECT_GE(reads.load(), count / 100 - 1);
  EXPECT_EQ(mismatches, 0) << "of " << reads.load() << " reads";
}

}  // namespace
