/*
 * Paints a picture centred on a widget that covers its parent, and turns Qt mouse events into the
 * program's handlers. The constructor sizes it to the parent and watches the parent's resizes
 * through an event filter. paintEvent fills the window colour, then draws the image. Each mouse
 * handler maps the button, builds the shift state, floors the position and calls its handler
 * inside Application().Guarded.
 */
#include "platform/PictureBackground.h"

#include <QMouseEvent>
#include <QPainter>
#include <optional>

#include "platform/Application.h"

namespace {

// Other buttons give nullopt, so their presses and releases reach no handler.
std::optional<TMouseButton> MouseButtonOf(Qt::MouseButton button) {
  switch (button) {
    case Qt::LeftButton:
      return TMouseButton::mbLeft;
    case Qt::RightButton:
      return TMouseButton::mbRight;
    case Qt::MiddleButton:
      return TMouseButton::mbMiddle;
    default:
      return std::nullopt;
  }
}

QPoint PointOf(const QMouseEvent& e) {
  const QPointF p = e.position();
  // Flooring maps 12.7 to 12 and -0.3 to -1, where truncation would give 0.
  return QPoint(qFloor(p.x()), qFloor(p.y()));
}

}  // namespace

TShiftState ShiftStateOf(Qt::KeyboardModifiers modifiers, Qt::MouseButtons buttons) {
  TShiftState s = 0;
  if (modifiers & Qt::ShiftModifier) s |= ssShift;
  if (modifiers & Qt::AltModifier) s |= ssAlt;
  if (modifiers & Qt::ControlModifier) s |= ssCtrl;
  if (buttons & Qt::LeftButton) s |= ssLeft;
  if (buttons & Qt::RightButton) s |= ssRight;
  if (buttons & Qt::MiddleButton) s |= ssMiddle;
  return s;
}

TRzBackground::TRzBackground(QWidget* parent) : QWidget(parent) {
  setMouseTracking(true);
  // paintEvent covers the whole rect itself, so Qt need not erase it first.
  setAttribute(Qt::WA_OpaquePaintEvent);
  if (parent) {
    setGeometry(parent->rect());
    parent->installEventFilter(this);
  }
  lower();
}

void TRzBackground::SetPicture(const QImage& picture) {
  picture_ = picture;  // shares the pixels until either side changes them
  update();
}

bool TRzBackground::eventFilter(QObject* watched, QEvent* e) {
  // Returning false lets the parent handle its own resize as usual.
  if (watched == parentWidget() && e->type() == QEvent::Resize) setGeometry(parentWidget()->rect());
  return false;
}

void TRzBackground::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), palette().window());
  if (picture_.isNull()) return;
  // Centred by its logical size: a picture drawn for a scaled screen holds more pixels.
  const QSize size = picture_.deviceIndependentSize().toSize();
  // A widget 800 wide with a picture 1000 wide gives x = -100, cropping both sides evenly.
  p.drawImage(QPoint((width() - size.width()) / 2, (height() - size.height()) / 2), picture_);
}

void TRzBackground::mousePressEvent(QMouseEvent* e) {
  const auto button = MouseButtonOf(e->button());
  if (!button) return;
  // The button being pressed counts as held.
  const TShiftState shift = ShiftStateOf(e->modifiers(), e->buttons() | e->button());
  const QPoint p = PointOf(*e);
  // A copy stays alive even if the handler replaces OnMouseDown while it runs.
  auto handler = OnMouseDown;
  if (handler) Application().Guarded([&] { handler(*button, shift, p.x(), p.y()); });
}

void TRzBackground::mouseMoveEvent(QMouseEvent* e) {
  const TShiftState shift = ShiftStateOf(e->modifiers(), e->buttons());
  const QPoint p = PointOf(*e);
  auto handler = OnMouseMove;
  if (handler) Application().Guarded([&] { handler(shift, p.x(), p.y()); });
}

void TRzBackground::mouseReleaseEvent(QMouseEvent* e) {
  const auto button = MouseButtonOf(e->button());
  if (!button) return;
  // The button being released no longer counts as held.
  const TShiftState shift = ShiftStateOf(e->modifiers(), e->buttons() & ~e->button());
  const QPoint p = PointOf(*e);
  auto handler = OnMouseUp;
  if (handler) Application().Guarded([&] { handler(*button, shift, p.x(), p.y()); });
}
