#pragma once

#include <QWidget>
#include <cstdint>
#include <functional>

#include "platform/ShiftState.h"

class QKeyEvent;
class TRzBmpButton;

// A borderless top-level window whose frame is exactly its client area, of a fixed size.
//
// Keyboard: the tab stops are the window's TRzBmpButtons in TabOrder order (hidden and
// disabled ones passed over). Tab and Shift+Tab move the focus forward and back among
// them, Right and Down forward, Left and Up back, wrapping around; the window takes those
// keys itself, so they reach neither OnKeyDown nor a button (Tab with Ctrl or Alt, and
// the arrows with Alt, are ordinary keys). With KeyPreview on, every other key-down that
// reaches the window or a control in it (auto-repeats included) goes to OnKeyDown first,
// as a virtual-key code, and then on to the focused control.
//
// When the focused button is hidden or disabled the window itself takes the focus (no
// control holds it); when the window becomes active while no control holds the focus,
// the first tab stop that can take it gets it.
class TForm : public QWidget {
  Q_OBJECT
 public:
  explicit TForm(int clientWidth, int clientHeight);

  bool KeyPreview = false;
  // Runs before the focused control sees the key, guarded here against exceptions.
  // The key goes on to the control whatever the handler does with `key`.
  std::function<void(uint16_t& key, TShiftState shift)> OnKeyDown;
  // While OnKeyDown runs: the key's own moment (KeyMomentNs, CLOCK_MONOTONIC
  // nanoseconds); -1 at any other time.
  int64_t KeyMoment() const { return keyMoment_; }

  // Tooltips of the window's controls are shown only when this is on (off at creation).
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

  // Moves the focus to the next (or previous) tab stop that can take it, wrapping around;
  // from no focused control, forward starts at the first tab stop and back at the last.
  void SelectNext(bool forward);

  // Hiding the active window activates the one that was active before it.
  void setVisible(bool visible) override;

 protected:
  bool event(QEvent* e) override;
  bool eventFilter(QObject* watched, QEvent* e) override;
  bool focusNextPrevChild(bool next) override;

 private:
  bool HandleKeyPress(QWidget* receiver, QKeyEvent* e);
  void WatchTree(QObject* object);
  void FocusFirstIfNone();
  bool showHint_ = false;
  int64_t keyMoment_ = -1;
};
