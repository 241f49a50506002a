#include "platform/BitmapButton.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <cmath>

#include "platform/Application.h"
#include "platform/ButtonGeometry.h"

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

// The face's size plus the outline, in device pixels of the face's own ratio.
QSizeF OutlinedDeviceSize(const QImage& face) {
  const int outline = OutlineDevicePixels(face.devicePixelRatio());
  return QSizeF(face.width() + 2 * outline, face.height() + 2 * outline);
}

bool SameRatio(double a, double b) {
  return std::abs(a - b) < 0.01;
}

}  // namespace

TRzBmpButton::TRzBmpButton(QWidget* parent) : QAbstractButton(parent) {
  setFocusPolicy(Qt::StrongFocus);
  setCursor(Qt::PointingHandCursor);
  // Not opaque: on a scaled screen the outline and face may leave a sliver of a device
  // pixel along the edge of the button, where the window's picture shows through.
  connect(this, &QAbstractButton::clicked, this, [this] {
    auto handler = OnClick;
    if (handler) Application().Guarded(handler);
  });
  Resize();
}

void TRzBmpButton::SetUp(const QImage& face) {
  faces_.Up = face;
  Resize();
  update();
}

void TRzBmpButton::SetDown(const QImage& face) {
  faces_.Down = face;
  update();
}

void TRzBmpButton::SetDisabled(const QImage& face) {
  faces_.Disabled = face;
  update();
}

void TRzBmpButton::SetHint(const std::string& hint) {
  hint_ = hint;
  // As rich text the tooltip wraps a long hint into lines instead of running off the screen.
  const QString text = QString::fromStdString(hint);
  setToolTip(text.isEmpty() ? text : "<qt>" + text.toHtmlEscaped() + "</qt>");
  // A screen reader would otherwise read the tooltip, markup and all.
  setAccessibleDescription(text);
}

bool TRzBmpButton::ShowsDownFace() const {
  return isEnabled() && isDown();
}

void TRzBmpButton::SetBounds(int left, int top) {
  move(left, top);
  Resize();
}

QSize TRzBmpButton::sizeHint() const {
  if (faces_.Up.isNull()) return kDefaultFace + QSize(2 * kOutline, 2 * kOutline);
  // A face drawn for a screen's ratio gives whole device pixels, which are seldom whole
  // logical ones (40 + 2 device pixels at 1.25 is 33.6): rounded.
  return (OutlinedDeviceSize(faces_.Up) / faces_.Up.devicePixelRatio()).toSize();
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
  const QImage& face = CurrentFace();
  const double ratio = p.device()->devicePixelRatioF();
  if (face.isNull() || !SameRatio(face.devicePixelRatio(), ratio)) {
    // A face of another ratio than the screen's is drawn in logical pixels, scaled.
    p.fillRect(rect(), Color);
    if (!face.isNull())
      p.drawImage(QPoint(kOutline, kOutline), WithTransparency(face, TransparentColor));
    return;
  }
  // A face drawn for this ratio is drawn in whole device pixels, from the first device
  // pixel that lies wholly inside the button: the outline as wide on every side, the face
  // one to one.
  const QTransform toDevice = p.deviceTransform();
  const QPointF origin = toDevice.map(QPointF(0, 0));
  const QPoint topLeft(static_cast<int>(std::ceil(origin.x() - 1e-6)),
                       static_cast<int>(std::ceil(origin.y() - 1e-6)));
  const int outline = OutlineDevicePixels(ratio);
  p.setWorldTransform(toDevice.inverted());
  p.fillRect(QRect(topLeft, OutlinedDeviceSize(face).toSize()), Color);
  p.drawImage(QRect(topLeft + QPoint(outline, outline), face.size()),
              WithTransparency(face, TransparentColor), QRect(QPoint(0, 0), face.size()));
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
