/*
 * Wraps a QTimer whose running state Update recomputes after each change. It runs only while
 * enabled and either the interval is positive or TickAtOnce asked for zero-interval ticks.
 */
#include "platform/Timer.h"

TTimer::TTimer(int interval, bool enabled, Qt::TimerType type)
    : interval_(interval), enabled_(enabled) {
  timer_.setTimerType(type);
  QObject::connect(&timer_, &QTimer::timeout, [this] {
    if (OnTimer) OnTimer();
  });
  Update();
}

void TTimer::SetInterval(int ms) {
  interval_ = ms;
  atOnce_ = false;
  Update();
}

void TTimer::TickAtOnce() {
  interval_ = 0;
  atOnce_ = true;
  Update();
}

void TTimer::SetEnabled(bool on) {
  enabled_ = on;
  Update();
}

void TTimer::Update() {
  if (enabled_ && (interval_ > 0 || atOnce_)) {
    timer_.start(interval_);
  } else {
    timer_.stop();
  }
}
