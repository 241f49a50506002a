#include "platform/audio/FrameClock.h"

#include <algorithm>

void TFrameClock::Start(double nominalNsPerFrame) noexcept {
  next_ = held_ = 0;
  groupNext_ = groupsHeld_ = groupCount_ = 0;
  hullSlope_ = 0.0;
  count_ = 0;
  nominal_ = nominalNsPerFrame;
  meanX_ = meanY_ = cxx_ = cxy_ = 0.0;
  map_ = TFrameMap{};
}

void TFrameClock::Tick(int64_t frame, int64_t ns) noexcept {
  if (count_ == 0) origin_ = {frame, ns};
  ++count_;
  // The slope: a least-squares fit of every point (Welford's centred update).
  const double x = double(frame - origin_.frame), y = double(ns - origin_.ns);
  const double n = double(count_);
  const double dx = x - meanX_;
  meanX_ += dx / n;
  meanY_ += (y - meanY_) / n;
  cxx_ += dx * (x - meanX_);
  cxy_ += dx * (y - meanY_);
  double slope = nominal_;
  // Until the points span a second of frames the nominal pace is the better guess.
  if (cxx_ > 0.0 && x > 1.0e9 / nominal_) slope = cxy_ / cxx_;
  if (hullSlope_ > 0.0) slope = hullSlope_;

  // The earliest point of this group, against the slope in use.
  const auto below = [slope](const TPoint& a, const TPoint& b) {
    return double(a.ns - b.ns) - double(a.frame - b.frame) * slope < 0.0;
  };
  if (groupCount_ == 0 || below({frame, ns}, groupLow_)) groupLow_ = {frame, ns};
  if (++groupCount_ == kGroup) {
    groups_[groupNext_] = groupLow_;
    groupNext_ = (groupNext_ + 1) % kGroups;
    groupsHeld_ = std::min(groupsHeld_ + 1, kGroups);
    groupCount_ = 0;
    hullSlope_ = HullSlope();
  }
  // A slope far from the nominal pace would be a fault of the callers' times.
  slope = std::clamp(slope, nominal_ * 0.9, nominal_ * 1.1);

  points_[next_] = {frame, ns};
  next_ = (next_ + 1) % kWindow;
  held_ = std::min(held_ + 1, kWindow);

  // The line of that slope through the latest point, moved down under the earliest.
  double lowest = 0.0;
  for (int i = 0; i < held_; ++i) {
    const double residual = double(points_[i].ns - ns) - double(points_[i].frame - frame) * slope;
    lowest = std::min(lowest, residual);
  }
  // Once the groups give the slope, their earliest points place the line as well:
  // the longer the span, the closer its earliest point lies to the device's clock.
  if (hullSlope_ > 0.0) {
    for (int i = 0; i < groupsHeld_; ++i) {
      const double residual = double(groups_[i].ns - ns) - double(groups_[i].frame - frame) * slope;
      lowest = std::min(lowest, residual);
    }
  }
  map_.valid = true;
  map_.frame0 = frame;
  map_.ns0 = ns + int64_t(lowest);
  map_.nsPerFrame = slope;
}

double TFrameClock::HullSlope() const {
  // The lower convex hull of the groups' earliest points, in frame order.
  int n = 0;
  const int first = groupsHeld_ < kGroups ? 0 : groupNext_;
  for (int i = 0; i < groupsHeld_; ++i) {
    const TPoint p = groups_[(first + i) % kGroups];
    while (n >= 2) {
      const TPoint& a = hull_[n - 2];
      const TPoint& b = hull_[n - 1];
      // b stays only if it lies below the line from a to p.
      const double cross = double(b.frame - a.frame) * double(p.ns - a.ns) -
                           double(b.ns - a.ns) * double(p.frame - a.frame);
      if (cross > 0.0) break;
      --n;
    }
    hull_[n++] = p;
  }
  if (n < 2) return 0.0;
  const TPoint oldest = groups_[first];
  const TPoint newest = groups_[(first + groupsHeld_ - 1) % kGroups];
  // Too short a span for a slope better than the fit's.
  if (double(newest.frame - oldest.frame) * nominal_ < 8e9) return hullSlope_;
  const int64_t middle = oldest.frame + (newest.frame - oldest.frame) / 2;
  for (int i = 1; i < n; ++i) {
    if (hull_[i].frame >= middle) {
      const double slope =
          double(hull_[i].ns - hull_[i - 1].ns) / double(hull_[i].frame - hull_[i - 1].frame);
      return std::clamp(slope, nominal_ * 0.9, nominal_ * 1.1);
    }
  }
  return hullSlope_;
}
