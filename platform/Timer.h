#pragma once

#include <QTimer>
#include <functional>

// A timer with an interval in milliseconds and an on/off switch. Setting the
// interval of a running timer starts its count afresh. OnTimer runs on the GUI thread.
class TTimer {
 public:
  explicit TTimer(int interval = 1000, bool enabled = true, Qt::TimerType type = Qt::CoarseTimer);

  int Interval() const { return interval_; }
  // A zero or negative interval stops the timer, as an enabled timer with no
  // interval never fires.
  void SetInterval(int ms);
  // The next tick comes at once: as soon as the event loop has handled the events
  // already waiting. Interval() reads 0, and the timer goes on ticking so until
  // an interval is set or it is switched off.
  void TickAtOnce();
  bool Enabled() const { return enabled_; }
  void SetEnabled(bool on);

  std::function<void()> OnTimer;

 private:
  void Update();
  QTimer timer_;
  int interval_;
  bool enabled_;
  bool atOnce_ = false;
};
