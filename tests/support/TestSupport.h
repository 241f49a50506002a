#pragma once

#include <QCoreApplication>
#include <QEventLoop>
#include <string>

namespace testsupport {

// Runs pending posted events (repaints, deferred deletes) without waiting for any timer.
inline void ProcessEvents() {
  QCoreApplication::processEvents(QEventLoop::AllEvents);
  QCoreApplication::sendPostedEvents();
}

}  // namespace testsupport
