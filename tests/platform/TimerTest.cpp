// The platform timer on the real event loop: an interval of 0 or less is off,
// and a tick asked for at once comes at once and goes on coming.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>

#include "platform/Timer.h"

namespace {

// The ticks that come while the event loop runs for ms: a timer that is off gives
// none, however long the loop runs.
int TicksWithin(TTimer& timer, int ms) {
  int ticks = 0;
  timer.OnTimer = [&ticks] { ++ticks; };
  QElapsedTimer clock;
  clock.start();
  while (clock.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  return ticks;
}

// Whether `count` ticks come while the event loop runs, within a bound that only
// catches ticks that never come (a busy machine may hold the loop up for seconds).
bool TicksCome(TTimer& timer, int count) {
  int ticks = 0;
  timer.OnTimer = [&ticks] { ++ticks; };
  QElapsedTimer clock;
  clock.start();
  while (ticks < count && clock.elapsed() < 30000) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  }
  return ticks >= count;
}

TEST(Timer, AnIntervalOfZeroIsOffAndATickAtOnceComesAtOnce) {
  TTimer timer(1000, true, Qt::PreciseTimer);
  timer.SetInterval(0);
  EXPECT_EQ(TicksWithin(timer, 50), 0);
  timer.SetInterval(-5);
  EXPECT_EQ(TicksWithin(timer, 50), 0);

  timer.TickAtOnce();
  EXPECT_EQ(timer.Interval(), 0);
  EXPECT_TRUE(timer.Enabled());
  EXPECT_TRUE(TicksCome(timer, 2));  // and again, until told otherwise

  timer.SetInterval(10000);
  EXPECT_EQ(TicksWithin(timer, 50), 0);
  timer.TickAtOnce();
  timer.SetEnabled(false);
  EXPECT_EQ(TicksWithin(timer, 50), 0);
}

}  // namespace
