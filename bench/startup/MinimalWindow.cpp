// The yardstick of the start-up bench: the least a Qt 6 Widgets program does to show a
// window of PARPBOX's size. On its first paint it writes a line like PARPBOX's start-up
// trace: "parpbox.startup: main=NS application=NS shown=NS first-paint=NS"
// (CLOCK_MONOTONIC).

#include <time.h>

#include <QApplication>
#include <QPainter>
#include <QWidget>
#include <cstdio>

namespace {

long long NowNs() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<long long>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

long long gMain, gApplication, gShown;

class Window : public QWidget {
 protected:
  void paintEvent(QPaintEvent*) override {
    if (!painted_) {
      painted_ = true;
      std::fprintf(stderr,
                   "parpbox.startup: main=%lld application=%lld shown=%lld first-paint=%lld\n",
                   gMain, gApplication, gShown, NowNs());
      std::fflush(stderr);
    }
    QPainter(this).fillRect(rect(), Qt::darkCyan);
  }

 private:
  bool painted_ = false;
};

}  // namespace

int main(int argc, char** argv) {
  gMain = NowNs();
  QApplication app(argc, argv);
  gApplication = NowNs();
  Window window;
  window.setFixedSize(320, 240);
  window.show();
  gShown = NowNs();
  return QApplication::exec();
}
