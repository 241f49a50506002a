#pragma once

#include <QImage>
#include <QWidget>
#include <functional>

#include "platform/ShiftState.h"

// A picture drawn centred over the whole client area of its window: the background fills
// its parent, follows its size and lies below the parent's other controls. Mouse events
// over it (moves without a button held too) go to the handlers, guarded here against
// exceptions, in the background's coordinates, which are the window's client coordinates.
class TRzBackground : public QWidget {
  Q_OBJECT
 public:
  explicit TRzBackground(QWidget* parent);

  void SetPicture(const QImage& picture);
  const QImage& Picture() const { return picture_; }

  std::function<void(TMouseButton, TShiftState, int x, int y)> OnMouseDown;
  std::function<void(TShiftState, int x, int y)> OnMouseMove;
  std::function<void(TMouseButton, TShiftState, int x, int y)> OnMouseUp;

 protected:
  bool eventFilter(QObject* watched, QEvent* e) override;
  void paintEvent(QPaintEvent* e) override;
  void mousePressEvent(QMouseEvent* e) override;
  void mouseMoveEvent(QMouseEvent* e) override;
  void mouseReleaseEvent(QMouseEvent* e) override;

 private:
  QImage picture_;
};

// The shift state of a mouse or key event: its modifiers and the buttons held.
TShiftState ShiftStateOf(Qt::KeyboardModifiers modifiers, Qt::MouseButtons buttons);
