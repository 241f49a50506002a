#pragma once

#include <QAbstractButton>
#include <QColor>
#include <QImage>
#include <functional>

// A bitmap button: Up, Down (while pressed) and Disabled faces, drawn inside a
// one-pixel outline in the button colour, with one transparent colour; it sizes
// itself to its Up face plus the outline. A tab stop: Enter clicks it as the key
// goes down (auto-repeat repeats the click), Space when the key comes up, showing
// the Down face while held. A press of any mouse button gives it the focus; only
// the left button presses it, and a left release inside clicks it. Hand pointer;
// the hint is its tooltip; no focus is ever drawn.
class TRzBmpButton : public QAbstractButton {
  Q_OBJECT
 public:
  explicit TRzBmpButton(QWidget* parent);

  struct Faces {
    QImage Up, Down, Disabled;
  };
  const Faces& Bitmaps() const { return faces_; }
  // Each setter takes a copy and repaints.
  void SetUp(const QImage& face);
  void SetDown(const QImage& face);
  void SetDisabled(const QImage& face);

  QColor Color = Qt::black;
  QColor TransparentColor = QColor(128, 128, 0);  // olive

  void SetHint(const std::string& hint);
  std::string Hint() const { return hint_; }

  int TabOrder = 0;
  // Whether the button shows its Down face now (pressed by mouse or held Space).
  bool ShowsDownFace() const;

  void SetBounds(int left, int top);

  // Runs on every click; the owner guards it against exceptions.
  std::function<void()> OnClick;

 protected:
  void paintEvent(QPaintEvent* e) override;
  void keyPressEvent(QKeyEvent* e) override;
  void keyReleaseEvent(QKeyEvent* e) override;
  void mousePressEvent(QMouseEvent* e) override;
  bool event(QEvent* e) override;
  QSize sizeHint() const override;

 private:
  void Resize();
  Faces faces_;
  std::string hint_;
};
