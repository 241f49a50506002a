#pragma once

#include <QApplication>
#include <QCoreApplication>
#include <QImage>
#include <QKeyEvent>
#include <QWidget>

#include "tests/support/TestSupport.h"

namespace widgettest {

// A face of one colour.
inline QImage Face(QColor colour, QSize size = QSize(32, 32)) {
  QImage image(size, QImage::Format_RGB888);
  image.fill(colour);
  return image;
}

// Sends a key event to a widget as the window system would deliver it there.
inline void SendKey(QWidget* to, QEvent::Type type, int key, Qt::KeyboardModifiers mods = {},
                    bool autoRepeat = false) {
  QKeyEvent e(type, key, mods, QString(), autoRepeat);
  QCoreApplication::sendEvent(to, &e);
}

inline void Press(QWidget* to, int key, Qt::KeyboardModifiers mods = {}, bool autoRepeat = false) {
  SendKey(to, QEvent::KeyPress, key, mods, autoRepeat);
}
inline void Release(QWidget* to, int key, Qt::KeyboardModifiers mods = {},
                    bool autoRepeat = false) {
  SendKey(to, QEvent::KeyRelease, key, mods, autoRepeat);
}

// Shows a window and makes it the active one, without waiting for the platform.
inline void ShowActive(QWidget* window) {
  window->show();
  window->activateWindow();
  QApplication::setActiveWindow(window);
  testsupport::ProcessEvents();
}

inline QColor PixelOf(QWidget* w, int x, int y) {
  return w->grab().toImage().pixelColor(x, y);
}

}  // namespace widgettest
