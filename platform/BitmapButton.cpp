#include "platform/BitmapButton.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>

#include "platform/Application.h"

namespace {

constexpr int kOutline = 1;
constexpr QSize kDefaultFace(32, 32);

// The face with every pixel of the transparent colour made see-through.
QImage WithTransparency(const QImage& face, QColor transparent) {
  QImage image = face.convertToFormat(QImage::Format_ARGB32);
  const QRgb key = transparent.rgb() & 0xFFFFFF;
  for (int y = 0; y < image.height(); ++y) {
    auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
    for (int x = 0; x < image.width(); ++x) {
      if ((line[x] & 0xFFFFFF) == key) line[x] = 0;
    }
  }
  return image;
}

}  // namespace

TRzBmpButton::TRzBmpButton(QWidget* parent) : QAbstractButton(parent) {
  setFocusPolicy(Qt::StrongFocus);
  setCursor(Qt::PointingHandCursor);
  setAttribute(Qt::WA_OpaquePaintEvent);
  connect(this, &QAbstractButton::clicked, this, [this] {
    auto handler = OnClick;
    if (handler) Application().Guarded(handler);
  });
  Resize();
}

void TRzBmpButton::SetUp(const QImage& face) {
  faces_.Up = face.copy();
  Resize();
  update();
}

void TRzBmpButton::SetDown(const QImage& face) {
  faces_.Down = face.copy();
  update();
}

void TRzBmpButton::SetDisabled(const QImage& face) {
  faces_.Disabled = face.copy();
  update();
}

void TRzBmpButton::SetHint(const std::string& hint) {
  hint_ = hint;
  // As rich text the tooltip wraps a long hint into lines instead of running off the screen.
  const QString text = QString::fromStdString(hint);
  setToolTip(text.isEmpty() ? text : "<qt>" + text.toHtmlEscaped() + "</qt>");
}

bool TRzBmpButton::ShowsDownFace() const {
  return isEnabled() && isDown();
}

void TRzBmpButton::SetBounds(int left, int top) {
  move(left, top);
  Resize();
}

QSize TRzBmpButton::sizeHint() const {
  const QSize face = faces_.Up.isNull() ? kDefaultFace : faces_.Up.size();
  return face + QSize(2 * kOutline, 2 * kOutline);
}

void TRzBmpButton::Resize() {
  resize(sizeHint());
}

const QImage& TRzBmpButton::CurrentFace() const {
  if (!isEnabled()) return faces_.Disabled.isNull() ? faces_.Up : faces_.Disabled;
  if (isDown()) return faces_.Down.isNull() ? faces_.Up : faces_.Down;
  return faces_.Up;
}

void TRzBmpButton::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), Color);
  const QImage& face = CurrentFace();
  if (!face.isNull())
    p.drawImage(QPoint(kOutline, kOutline), WithTransparency(face, TransparentColor));
}

void TRzBmpButton::keyPressEvent(QKeyEvent* e) {
  switch (e->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
      click();
      break;
    case Qt::Key_Space:
      if (!e->isAutoRepeat() && !isDown()) setDown(true);
      break;
    default:
      e->ignore();
      return;
  }
  e->accept();
}

void TRzBmpButton::keyReleaseEvent(QKeyEvent* e) {
  if (e->key() != Qt::Key_Space) {
    e->ignore();
    return;
  }
  e->accept();
  if (e->isAutoRepeat() || !isDown()) return;
  setDown(false);
  click();
}

void TRzBmpButton::mousePressEvent(QMouseEvent* e) {
  setFocus(Qt::MouseFocusReason);
  if (e->button() == Qt::LeftButton) {
    QAbstractButton::mousePressEvent(e);
  } else {
    e->accept();
  }
}

void TRzBmpButton::changeEvent(QEvent* e) {
  QAbstractButton::changeEvent(e);
  if (e->type() == QEvent::EnabledChange) update();
}
