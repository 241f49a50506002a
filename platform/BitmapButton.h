#pragma once

#include <QAbstractButton>
#include <QColor>
#include <QImage>
#include <functional>
#include <string>

// A bitmap button: Up, Down (while pressed) and Disabled faces, drawn inside a
// one-pixel outline in the button colour, with one transparent colour (its pixels show
// the button colour); it sizes itself to its Up face plus the outline (34 x 34 while it
// has no Up face). A tab stop: Enter clicks it as the key goes down (auto-repeat repeats
// the click), Space when the key comes up, showing the Down face while held. A press of
// any mouse button gives it the focus; only the left button presses it, and a left
// release inside clicks it. Hand pointer; the hint is its tooltip and, as plain text,
// its accessible description (what a screen reader says after the accessible name,
// which the window gives each button); no caption and no focus are ever drawn.
class TRzBmpButton : public QAbstractButton {
  Q_OBJECT
 public:
  explicit TRzBmpButton(QWidget* parent);

  struct Faces {
    QImage Up, Down, Disabled;
  };
  const Faces& Bitmaps() const { return faces_; }
  // Each setter keeps the face (sharing its pixels, as QImage does, until either side
  // changes them) and repaints. A null Down or Disabled face shows the Up face.
  void SetUp(const QImage& face);
  void SetDown(const QImage& face);
  void SetDisabled(const QImage& face);

  QColor Color = Qt::black;
  QColor TransparentColor = QColor(128, 128, 0);  // olive

  void SetHint(const std::string& hint);
  std::string Hint() const { return hint_; }

  // The place among the window's tab stops; lower comes first.
  int TabOrder = 0;
  // Whether the button shows its Down face now (pressed by mouse or held Space).
  bool ShowsDownFace() const;

  // Moves the button's top left corner and sizes it to its Up face plus the outline.
  void SetBounds(int left, int top);

  // Runs on every click, guarded here against exceptions.
  std::function<void()> OnClick;

  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* e) override;
  void keyPressEvent(QKeyEvent* e) override;
  void keyReleaseEvent(QKeyEvent* e) override;
  void mousePressEvent(QMouseEvent* e) override;
  void changeEvent(QEvent* e) override;

 private:
  void Resize();
  const QImage& CurrentFace() const;
  Faces faces_;
  std::string hint_;
};
