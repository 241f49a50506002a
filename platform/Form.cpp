#include "platform/Form.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QApplication>
#include <QChildEvent>
#include <QKeyEvent>
#include <QPointer>
#include <QScreen>
#include <QToolTip>
#include <algorithm>
#include <optional>
#include <vector>

#include "engine/audio/MonotonicClock.h"
#include "platform/Application.h"
#include "platform/BitmapButton.h"
#include "platform/KeyEvents.h"
#include "platform/KeyMoment.h"
#include "platform/PictureBackground.h"

namespace {

// The direction a key moves the focus in, when it is one of the window's own keys.
std::optional<bool> NavigationForward(const QKeyEvent& e) {
  const Qt::KeyboardModifiers mods = e.modifiers();
  const bool alt = mods & Qt::AltModifier;
  const bool ctrl = mods & Qt::ControlModifier;
  switch (e.key()) {
    case Qt::Key_Tab:
      if (alt || ctrl) return std::nullopt;
      return !(mods & Qt::ShiftModifier);
    case Qt::Key_Backtab:
      if (alt || ctrl) return std::nullopt;
      return false;
    case Qt::Key_Right:
    case Qt::Key_Down:
      if (alt) return std::nullopt;
      return true;
    case Qt::Key_Left:
    case Qt::Key_Up:
      if (alt) return std::nullopt;
      return false;
    default:
      return std::nullopt;
  }
}

bool CanTakeFocus(const QWidget* form, const QWidget* w) {
  return w->isEnabled() && w->isVisibleTo(form) && (w->focusPolicy() & Qt::TabFocus);
}

// The window's tab stops in tab order; buttons of equal TabOrder keep their creation order.
std::vector<TRzBmpButton*> TabStops(const QWidget* form) {
  auto list = form->findChildren<TRzBmpButton*>();
  std::vector<TRzBmpButton*> stops(list.begin(), list.end());
  std::stable_sort(stops.begin(), stops.end(), [](const TRzBmpButton* a, const TRzBmpButton* b) {
    return a->TabOrder < b->TabOrder;
  });
  return stops;
}

// The program's windows, the one activated last at the back.
std::vector<QPointer<TForm>>& ActivationOrder() {
  static std::vector<QPointer<TForm>> order;
  return order;
}

void NoteActivated(TForm* form) {
  auto& order = ActivationOrder();
  std::erase_if(order, [form](const QPointer<TForm>& f) { return f.isNull() || f == form; });
  order.emplace_back(form);
}

// What assistive technology (a screen reader, through AT-SPI) sees of a window: a
// window named by its title, whose children are its controls that are not hidden. A
// control that is never shown (the media player's Pause button) is not there at all,
// where Qt would list it, focusable, among the others.
class TFormAccessible : public QAccessibleWidget {
 public:
  explicit TFormAccessible(QWidget* form) : QAccessibleWidget(form, QAccessible::Window) {}

  int childCount() const override { return static_cast<int>(Shown().size()); }
  QAccessibleInterface* child(int index) const override {
    const QList<QWidget*> shown = Shown();
    if (index < 0 || index >= shown.size()) return nullptr;
    return QAccessible::queryAccessibleInterface(shown[index]);
  }
  int indexOfChild(const QAccessibleInterface* child) const override {
    if (child == nullptr) return -1;
    QWidget* w = qobject_cast<QWidget*>(child->object());
    return w != nullptr ? static_cast<int>(Shown().indexOf(w)) : -1;
  }

 private:
  QList<QWidget*> Shown() const {
    QList<QWidget*> shown;
    for (QObject* o : widget()->children()) {
      auto* w = qobject_cast<QWidget*>(o);
      if (w != nullptr && !w->isWindow() && !w->isHidden()) shown.append(w);
    }
    return shown;
  }
};

QAccessibleInterface* FormAccessibleFactory(const QString& className, QObject* object) {
  if (className != QLatin1String("TForm")) return nullptr;
  auto* form = qobject_cast<TForm*>(object);
  return form != nullptr ? new TFormAccessible(form) : nullptr;
}

// A control of the window shown or hidden while the program runs (the no-sound note)
// comes into or leaves the window's accessible children: the screen reader is told.
void TellAssistiveTech(QWidget* control, bool shown) {
  QAccessibleEvent event(control,
                         shown ? QAccessible::ObjectCreated : QAccessible::ObjectDestroyed);
  QAccessible::updateAccessibility(&event);
}

}  // namespace

TForm::TForm(int clientWidth, int clientHeight)
    : QWidget(nullptr, Qt::Window | Qt::FramelessWindowHint) {
  static const bool factoryInstalled = [] {
    QAccessible::installFactory(&FormAccessibleFactory);
    return true;
  }();
  (void)factoryInstalled;
  setFixedSize(clientWidth, clientHeight);
}

void TForm::SetShowHint(bool on) {
  showHint_ = on;
  if (!on && QToolTip::isVisible()) QToolTip::hideText();
}

void TForm::CentreOnScreen() {
  QScreen* s = screen() ? screen() : QGuiApplication::primaryScreen();
  if (!s) return;
  const QRect geo = s->geometry();
  move(geo.x() + std::max(0, (geo.width() - width()) / 2),
       geo.y() + std::max(0, (geo.height() - height()) / 2));
}

void TForm::ShowModeless() {
  show();
  raise();
  activateWindow();
  FocusFirstIfNone();
}

void TForm::SelectNext(bool forward) {
  const std::vector<TRzBmpButton*> stops = TabStops(this);
  const int n = static_cast<int>(stops.size());
  if (n == 0) return;
  const auto found = std::find(stops.begin(), stops.end(), focusWidget());
  const int start = found != stops.end() ? static_cast<int>(found - stops.begin())
                    : forward            ? -1
                                         : n;
  for (int step = 1; step <= n; ++step) {
    const int i = ((start + (forward ? step : -step)) % n + n) % n;
    if (CanTakeFocus(this, stops[i])) {
      stops[i]->setFocus(forward ? Qt::TabFocusReason : Qt::BacktabFocusReason);
      return;
    }
  }
}

void TForm::FocusFirstIfNone() {
  QWidget* current = focusWidget();
  if (current && current != this && CanTakeFocus(this, current)) return;
  for (TRzBmpButton* stop : TabStops(this)) {
    if (CanTakeFocus(this, stop)) {
      stop->setFocus(Qt::ActiveWindowFocusReason);
      return;
    }
  }
}

bool TForm::focusNextPrevChild(bool next) {
  // Qt asks for the next control when the focused one is hidden or disabled; then the
  // window keeps the focus itself, so that no other button is clicked by a later Enter.
  QWidget* current = focusWidget();
  if (current && current != this && !CanTakeFocus(this, current)) {
    setFocus(Qt::OtherFocusReason);
    return true;
  }
  SelectNext(next);
  return true;
}

void TForm::setVisible(bool visible) {
  // Hiding takes the activation away at once, so whether this window had it is read first.
  const bool wasActive = !visible && isVisible() && QApplication::activeWindow() == this;
  QWidget::setVisible(visible);
  if (!wasActive) return;
  auto& order = ActivationOrder();
  for (auto it = order.rbegin(); it != order.rend(); ++it) {
    TForm* other = it->data();
    if (other && other != this && other->isVisible()) {
      other->activateWindow();
      return;
    }
  }
}

void TForm::WatchTree(QObject* object) {
  if (!object->isWidgetType()) return;
  object->installEventFilter(this);
  for (QObject* child : object->children()) WatchTree(child);
}

bool TForm::HandleKeyPress(QWidget* receiver, QKeyEvent* e) {
  if (const std::optional<bool> forward = NavigationForward(*e)) {
    SelectNext(*forward);
    e->accept();
    return true;
  }
  // A key goes first to the focused control (or to the window when none has the focus)
  // and then to its parents; it is previewed once, where it starts.
  QWidget* target = focusWidget() ? focusWidget() : this;
  if (KeyPreview && OnKeyDown && receiver == target) {
    uint16_t key = VirtualKeyCode(*e);
    const TShiftState shift = ShiftStateOf(e->modifiers(), QGuiApplication::mouseButtons());
    auto handler = OnKeyDown;
    keyMoment_ =
        KeyMomentNs(e->timestamp(), MonotonicNs(), QGuiApplication::platformName().toStdString());
    Application().Guarded([&] { handler(key, shift); });
    keyMoment_ = -1;
  }
  return false;
}

bool TForm::event(QEvent* e) {
  switch (e->type()) {
    case QEvent::ChildAdded:
      WatchTree(static_cast<QChildEvent*>(e)->child());
      break;
    case QEvent::KeyPress:
      if (HandleKeyPress(this, static_cast<QKeyEvent*>(e))) return true;
      break;
    case QEvent::ToolTip:
      if (!showHint_) return true;
      break;
    case QEvent::WindowActivate:
      NoteActivated(this);
      FocusFirstIfNone();
      break;
    default:
      break;
  }
  return QWidget::event(e);
}

bool TForm::eventFilter(QObject* watched, QEvent* e) {
  if (!watched->isWidgetType()) return false;
  auto* w = static_cast<QWidget*>(watched);
  if (w->window() != this) return false;
  switch (e->type()) {
    case QEvent::ChildAdded:
      WatchTree(static_cast<QChildEvent*>(e)->child());
      return false;
    case QEvent::KeyPress:
      return HandleKeyPress(w, static_cast<QKeyEvent*>(e));
    case QEvent::ToolTip:
      return !showHint_;
    case QEvent::ShowToParent:
    case QEvent::HideToParent:
      if (w->parentWidget() == this) TellAssistiveTech(w, e->type() == QEvent::ShowToParent);
      return false;
    default:
      return false;
  }
}
