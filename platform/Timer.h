#pragma once

#include <QTimer>
#include <functional>

// A timer with an interval in milliseconds and an on/off switch. Setting the
// interval of a running timer starts its count afresh. OnTimer runs on the GUI thread.
class TTimer {
 public:
  explicit TTimer(int interval = 1000, bool enabled = true, Qt::TimerType type = Qt::CoarseTimer);

  int Interval() const { return interval_; }
  void SetInterval(int ms);
  bool Enabled() const { return enabled_; }
  void SetEnabled(bool on);

  std::function<void()> OnTimer;

 private:
  void Update();
  QTimer timer_;
  int interval_;
  bool enabled_;
};
