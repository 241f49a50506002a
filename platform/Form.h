#pragma once

#include <QWidget>
#include <cstdint>
#include <functional>

#include "platform/ShiftState.h"

// A borderless top-level window whose frame is exactly its client area.
//
// Keyboard: Tab and Shift+Tab move the focus forward and back among the tab stops
// (TRzBmpButton::TabOrder, hidden and disabled ones passed over), Right and Down
// forward, Left and Up back; those keys reach no handler. With KeyPreview on, every
// other key-down (auto-repeats included) goes to OnKeyDown first, as a virtual-key
// code, and then on to the focused control.
class TForm : public QWidget {
  Q_OBJECT
 public:
  explicit TForm(int clientWidth, int clientHeight);

  bool KeyPreview = false;
  // Called on the GUI thread; the caller guards it against exceptions.
  std::function<void(uint16_t& key, TShiftState shift)> OnKeyDown;

  // Tooltips of the window's buttons are shown only when this is on.
  void SetShowHint(bool on);
  bool ShowHint() const { return showHint_; }

  int Left() const { return x(); }
  int Top() const { return y(); }
  void SetLeft(int left) { move(left, y()); }
  void SetTop(int top) { move(x(), top); }

  // Places the window at ((screen width - w) / 2, (screen height - h) / 2), each at least 0.
  void CentreOnScreen();
  // Shows the window, brings it to the front and makes it the active window; when no
  // control holds the focus yet, the first tab stop that can take it gets it.
  void ShowModeless();
  // Closing hides the window.
  void Close() { hide(); }

  // Moves the focus to the next (or previous) tab stop that can take it; wraps around.
  void SelectNext(bool forward);

 protected:
  bool event(QEvent* e) override;
  bool eventFilter(QObject* watched, QEvent* e) override;
  bool focusNextPrevChild(bool next) override;
  void closeEvent(QCloseEvent* e) override;

 private:
  bool HandleKeyPress(class QKeyEvent* e);
  bool showHint_ = false;
};
