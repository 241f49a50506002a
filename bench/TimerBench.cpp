// How late the player's kind of timer (a precise Qt timer on the GUI thread)
// comes on this machine: 300 single ticks at random delays of 10 to 100 ms, each
// compared with the moment it was due. The lead with which the player hands a
// clip to the mixer must cover this lateness plus one device buffer; the figure
// shows the margin. Run it with the machine busy to see the worst case.
#include <QCoreApplication>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <random>
#include <vector>

#include "perf/PlaybackSchedule.h"

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  using Clock = std::chrono::steady_clock;
  std::mt19937 random(5);
  std::vector<double> late;
  QTimer timer;
  timer.setTimerType(Qt::PreciseTimer);
  timer.setSingleShot(true);
  Clock::time_point due;
  auto arm = [&] {
    const int ms = 10 + int(random() % 91);
    due = Clock::now() + std::chrono::milliseconds(ms);
    timer.start(ms);
  };
  QObject::connect(&timer, &QTimer::timeout, [&] {
    late.push_back(std::chrono::duration<double, std::milli>(Clock::now() - due).count());
    if (late.size() == 300) {
      app.quit();
    } else {
      arm();
    }
  });
  arm();
  app.exec();
  std::sort(late.begin(), late.end());
  std::printf("player_timer_lateness_median: %.2f ms (lead %d ms)\n", late[late.size() / 2],
              ClipLeadMs);
  std::printf("player_timer_lateness_p99: %.2f ms (lead %d ms)\n", late[late.size() * 99 / 100],
              ClipLeadMs);
  std::printf("player_timer_lateness_max: %.2f ms (lead %d ms)\n", late.back(), ClipLeadMs);
  return 0;
}
