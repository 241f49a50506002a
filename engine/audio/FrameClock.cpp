#include "engine/audio/FrameClock.h"

#include <algorithm>
#include <cmath>

void TFrameClock::Start(double nominalNsPerFrame) noexcept {
  next_ = held_ = 0;
  count_ = 0;
  nominal_ = nominalNsPerFrame;
  ResetFit();
  map_ = TFrameMap{};
}

void TFrameClock::ResetFit() noexcept {
  fitted_ = 0;
  meanX_ = meanY_ = cxx_ = cxy_ = 0.0;
}

void TFrameClock::Fit(const TPoint& p) noexcept {
  if (fitted_ == 0) origin_ = p;
  ++fitted_;
  // Welford's centred update: exact over hours of frames.
  const double x = double(p.frame - origin_.frame), y = double(p.ns - origin_.ns);
  const double dx = x - meanX_;
  meanX_ += dx / double(fitted_);
  meanY_ += (y - meanY_) / double(fitted_);
  cxx_ += dx * (x - meanX_);
  cxy_ += dx * (y - meanY_);
}

double TFrameClock::Slope(int64_t frame) const noexcept {
  double slope = nominal_;
  // Until the points span a second of frames the nominal pace is the better guess.
  if (cxx_ > 0.0 && double(frame - origin_.frame) > 1.0e9 / nominal_) slope = cxy_ / cxx_;
  // A slope far from the nominal pace would be a fault of the callers' times.
  return std::clamp(slope, nominal_ * 0.9, nominal_ * 1.1);
}

const TFrameClock::TPoint& TFrameClock::Latest(int back) const noexcept {
  return points_[(next_ - 1 - back + kWindow) % kWindow];
}

double TFrameClock::Residual(int back, double slope) const noexcept {
  const TPoint& p = Latest(back);
  const TPoint& last = Latest(0);
  return double(p.ns - last.ns) - double(p.frame - last.frame) * slope;
}

void TFrameClock::Tick(int64_t frame, int64_t ns) noexcept {
  ++count_;
  points_[next_] = {frame, ns};
  next_ = (next_ + 1) % kWindow;
  held_ = std::min(held_ + 1, kWindow);
  Fit({frame, ns});
  const double slope = Slope(frame);
  // Early on, every buffer; then every kRefit buffers, the line kept meanwhile.
  if (held_ < 4 * kRefit || count_ % kRefit == 0 || !map_.valid) {
    Refit(slope);
  } else {
    map_.ns0 = int64_t(map_.NsOf(double(frame)));
    map_.frame0 = frame;
    map_.nsPerFrame = slope;
  }
}

double TFrameClock::Quantile(int count, int percent, double slope) noexcept {
  for (int i = 0; i < count; ++i) residuals_[i] = Residual(i, slope);
  double* at = residuals_ + count * percent / 100;
  std::nth_element(residuals_, at, residuals_ + count);
  return *at;
}

double TFrameClock::LowerEdge(double slope) noexcept {
  // The points up to kEdgeReference past the kQuantilePercent-th quantile, in order;
  // the edge is the lowest of them from which kEdgeRun points on lie at least
  // 1/kEdgeSparse as densely as the points just above that quantile do. A wander that is only ever
  // late is dense down to its edge, so the line sits on it rather than a quantile's
  // width (and that quantile's wobble) above it; the early buffers of a burst lie
  // apart and are passed over.
  const int held = std::min(held_, kEdgeWindow);
  for (int i = 0; i < held; ++i) residuals_[i] = Residual(i, slope);
  const int quantile = held * kQuantilePercent / 100;
  const int count = std::min(held, quantile + kEdgeReference + 1);
  std::nth_element(residuals_, residuals_ + count - 1, residuals_ + held);
  std::sort(residuals_, residuals_ + count);
  if (count < quantile + kEdgeReference + 1) return residuals_[std::min(quantile, count - 1)];
  const double dense = (residuals_[count - 1] - residuals_[quantile]) / kEdgeReference * kEdgeRun;
  for (int j = 0; j + kEdgeRun <= quantile; ++j) {
    if (residuals_[j + kEdgeRun] - residuals_[j] <= kEdgeSparse * dense) return residuals_[j];
  }
  return residuals_[quantile];
}

void TFrameClock::Refit(double slope) noexcept {
  // A step: the latest points lie apart from the window's line (a sound server that
  // underran plays everything after it later). The line starts again from them.
  if (held_ >= 2 * kRecent && count_ % kRefit == 0) {
    // Medians here: a burst of early buffers among the latest is no step.
    // The threshold grows with the wander itself (half the window's interquartile
    // range), so that a wide wander does not look like a step.
    const double recent = Quantile(kRecent, 50, slope);
    const double all = Quantile(held_, 50, slope);
    const double spread = Quantile(held_, 75, slope) - Quantile(held_, 25, slope);
    if (std::fabs(recent - all) > std::max(kStepNs, spread / 2)) {
      // Only the points past the step are kept: counted back from the latest, those
      // nearer the latest points' median than the window's. A single point from
      // before the step would hold the line's lower edge there.
      int kept = 0;
      while (kept < kRecent &&
             std::fabs(Residual(kept, slope) - recent) < std::fabs(Residual(kept, slope) - all)) {
        ++kept;
      }
      if (kept >= kRecent / 4) {
        held_ = kept;
        ResetFit();
        for (int i = held_ - 1; i >= 0; --i) Fit(Latest(i));
        slope = Slope(Latest(0).frame);
      }
    }
  }
  const double place = LowerEdge(slope);
  // How early a render has begun lately: the latest kRecent points only, so that one
  // early buffer does not keep every clip from its frame for the window's length.
  double early = 0.0;
  for (int i = 0; i < std::min(held_, kRecent); ++i) early = std::min(early, Residual(i, slope));
  const TPoint& last = Latest(0);
  map_.valid = true;
  map_.frame0 = last.frame;
  map_.ns0 = last.ns + int64_t(place);
  map_.nsPerFrame = slope;
  map_.earlyNs = std::max<int64_t>(0, int64_t(place - early));
}

void TFramePointLog::Put(int64_t frame, int64_t ns) noexcept {
  // The order a seqlock keeps: the count begun, the slot, the count written. A reader
  // that saw any part of this slot's new contents sees the count begun as well.
  const uint64_t i = written_.load(std::memory_order_relaxed);
  begun_.store(i + 1, std::memory_order_relaxed);
  std::atomic_thread_fence(std::memory_order_release);
  TSlot& slot = slots_[i % kCapacity];
  slot.frame.store(frame, std::memory_order_relaxed);
  slot.ns.store(ns, std::memory_order_relaxed);
  written_.store(i + 1, std::memory_order_release);
}

bool TFramePointLog::Read(uint64_t i, TEntry& entry) const noexcept {
  const TSlot& slot = slots_[i % kCapacity];
  entry.frame = slot.frame.load(std::memory_order_relaxed);
  entry.ns = slot.ns.load(std::memory_order_relaxed);
  std::atomic_thread_fence(std::memory_order_acquire);
  // Intact unless the writer has begun the entry that takes this slot next.
  return begun_.load(std::memory_order_relaxed) <= i + kCapacity;
}

const TFrameMap& TFrameClockReplay::CatchUp(const TFramePointLog& log, uint64_t count) noexcept {
  TFramePointLog::TEntry entry;
  while (fed_ < count) {
    if (!log.Read(fed_, entry)) {
      // Overwritten: the points between are gone, so the fit starts again from the
      // oldest entry still held (with room for the writer to go on meanwhile).
      const uint64_t written = log.Written();
      const uint64_t oldest = written - std::min<uint64_t>(written, TFramePointLog::kCapacity / 2);
      const uint64_t to = std::min(count, std::max(fed_ + 1, oldest));
      lost_ += to - fed_;
      fed_ = to;
      clock_.Start(nominal_);
      continue;
    }
    if (entry.ns < 0) {
      clock_.Start(nominal_);
    } else {
      clock_.Tick(entry.frame, entry.ns);
    }
    ++fed_;
  }
  return clock_.Map();
}
