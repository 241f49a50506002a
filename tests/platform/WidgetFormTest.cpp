/*
 * Checks TForm as a top-level window: frameless and fixed to its client size, centred on the
 * screen but never past its top-left corner. ShowModeless activates the window and focuses the
 * first tab stop that can take it. Arrow and Tab keys move the focus in TabOrder and skip controls
 * that are disabled or hidden. With KeyPreview on, OnKeyDown sees each key before the focused
 * button acts on it. The fixture's log holds the key handler's lines and the button clicks in one
 * order. The remaining tests cover errors in the key handler, losing the focused control, tooltips
 * switched by ShowHint, and Close.
 */
#include <gtest/gtest.h>

#include <QHelpEvent>
#include <QScreen>
#include <QTest>
#include <QToolTip>
#include <memory>
#include <string>
#include <vector>

#include "engine/Errors.h"
#include "platform/Application.h"
#include "platform/BitmapButton.h"
#include "platform/Form.h"
#include "platform/VirtualKeys.h"
#include "tests/platform/WidgetFixtures.h"
#include "tests/support/FakeMessageBoxes.h"

namespace {

using namespace widgettest;
using Log = std::vector<std::string>;

// Five buttons created in an order other than their tab order: tab order runs
// B(1) D(2) A(3) E(4) C(5); D is disabled and E hidden, so the focus cycles B, A, C.
struct FormTest : ::testing::Test {
  std::unique_ptr<TForm> form = std::make_unique<TForm>(200, 100);
  // The buttons are owned by the form as their Qt parent; these pointers are not.
  TRzBmpButton *A, *B, *C, *D, *E;
  Log log;

  // The buttons are 34 wide and placed 40 apart at y 10, so they never overlap. Each click logs
  // "click:" and the button's name.
  TRzBmpButton* Make(const char* name, int tabOrder, int left) {
    auto* b = new TRzBmpButton(form.get());
    b->setObjectName(name);
    b->SetUp(Face(Qt::blue));
    b->SetBounds(left, 10);
    b->TabOrder = tabOrder;
    b->OnClick = [this, name] { log.push_back(std::string("click:") + name); };
    return b;
  }
  // The buttons are created in an order other than TabOrder, so the tests show that the focus
  // follows TabOrder and not creation order.
  void SetUp() override {
    A = Make("A", 3, 0);
    B = Make("B", 1, 40);
    C = Make("C", 5, 80);
    D = Make("D", 2, 120);
    E = Make("E", 4, 160);
    D->setEnabled(false);
    E->setVisible(false);
    // The handler logs the key code it is given: Return as 13, Tab 9, Left 37, A 65 and Space 32,
    // as the expected logs show; releases are never logged.
    form->KeyPreview = true;
    form->OnKeyDown = [this](uint16_t& key, TShiftState shift) {
      log.push_back("key:" + std::to_string(key) + (shift & ssShift ? "+shift" : ""));
    };
  }
  // setActiveWindow activates the window at once instead of waiting for the window manager.
  void Show() {
    form->ShowModeless();
    QApplication::setActiveWindow(form.get());
    testsupport::ProcessEvents();
  }
  // Where the keys go: the focused control, or the window when none has the focus.
  QWidget* Focused() { return form->focusWidget() ? form->focusWidget() : form.get(); }
  std::string FocusName() { return Focused()->objectName().toStdString(); }
};

TEST_F(FormTest, IsAFramelessWindowOfExactlyItsClientSize) {
  EXPECT_TRUE(form->isWindow());
  EXPECT_TRUE(form->windowFlags() & Qt::FramelessWindowHint);
  EXPECT_EQ(form->size(), QSize(200, 100));
  // A minimum size equal to the maximum size keeps the size fixed; once shown, an equal frame
  // geometry shows there is no decoration.
  EXPECT_EQ(form->minimumSize(), form->maximumSize());
  Show();
  EXPECT_EQ(form->frameGeometry(), form->geometry());
}

TEST_F(FormTest, CentresOnTheScreenButNeverAboveOrLeftOfIt) {
  const QRect screen = QGuiApplication::primaryScreen()->geometry();
  form->CentreOnScreen();
  // A 1920x1080 screen, for example, would place the form at ((1920-200)/2, (1080-100)/2) =
  // (860,490).
  EXPECT_EQ(form->pos(), QPoint((screen.width() - 200) / 2, (screen.height() - 100) / 2));
  TForm huge(screen.width() + 101, screen.height() + 51);
  huge.CentreOnScreen();
  // Centring a window larger than the screen would give a negative position, so CentreOnScreen
  // clamps it to (0,0); SetLeft and SetTop can still set negative values.
  EXPECT_EQ(huge.pos(), QPoint(0, 0));
  form->SetLeft(-30);
  form->SetTop(-40);
  EXPECT_EQ(form->Left(), -30);
  EXPECT_EQ(form->Top(), -40);
}

TEST_F(FormTest, ShowModelessActivatesAndFocusesTheFirstTabStopThatCanTakeIt) {
  Show();
  EXPECT_TRUE(form->isVisible());
  EXPECT_EQ(QApplication::activeWindow(), form.get());
  EXPECT_EQ(QApplication::focusWidget(), B);

  TForm second(100, 100);
  auto* first = new TRzBmpButton(&second);
  auto* next = new TRzBmpButton(&second);
  first->TabOrder = 0;
  next->TabOrder = 1;
  // The first tab stop is disabled, so ShowModeless focuses the next one.
  first->setEnabled(false);
  second.ShowModeless();
  EXPECT_EQ(second.focusWidget(), next);
}

TEST_F(FormTest, NavigationKeysMoveTheFocusInTabOrderAndReachNoHandler) {
  struct Case {
    int key;
    Qt::KeyboardModifiers mods;
    std::vector<std::string> path;
  } cases[] = {
      {Qt::Key_Tab, {}, {"A", "C", "B", "A"}},
      {Qt::Key_Right, {}, {"A", "C", "B", "A"}},
      {Qt::Key_Down, {}, {"A", "C", "B", "A"}},
      {Qt::Key_Backtab, Qt::ShiftModifier, {"C", "A", "B", "C"}},
      {Qt::Key_Tab, Qt::ShiftModifier, {"C", "A", "B", "C"}},
      {Qt::Key_Left, {}, {"C", "A", "B", "C"}},
      {Qt::Key_Up, {}, {"C", "A", "B", "C"}},
      {Qt::Key_Right, Qt::ShiftModifier | Qt::KeypadModifier, {"A", "C", "B", "A"}},
  };
  // Each case starts from B and takes four steps round the three-stop cycle, so it wraps once; the
  // path records the focus after each press and release.
  Show();
  for (const Case& c : cases) {
    B->setFocus();
    std::vector<std::string> path;
    for (size_t i = 0; i < c.path.size(); ++i) {
      Press(Focused(), c.key, c.mods);
      Release(Focused(), c.key, c.mods);
      path.push_back(FocusName());
    }
    EXPECT_EQ(path, c.path) << c.key;
  }
  // None of these navigation keys reached OnKeyDown, although KeyPreview is on.
  EXPECT_EQ(log, Log{});
  // Tab with Ctrl or Alt, and an arrow with Alt, is an ordinary key.
  B->setFocus();
  Press(Focused(), Qt::Key_Tab, Qt::ControlModifier);
  Press(Focused(), Qt::Key_Left, Qt::AltModifier);
  EXPECT_EQ(log, (Log{"key:9", "key:37"}));
  EXPECT_EQ(FocusName(), "B");
}

TEST_F(FormTest, KeyPreviewSeesEachKeyOnceBeforeTheFocusedButton) {
  Show();
  A->setFocus();
  Press(A, Qt::Key_Return);
  Press(A, Qt::Key_Return, {}, true);
  Press(A, Qt::Key_A, Qt::ShiftModifier);  // the button passes it on to the window
  Press(A, Qt::Key_A, {}, true);
  Press(A, Qt::Key_Space);
  Release(A, Qt::Key_Space);
  // The preview line comes before each click, including the auto-repeated Return. Shift+A, which
  // the button passes on, arrives with +shift. Space is logged on its press, but the click comes
  // only on its release.
  EXPECT_EQ(log, (Log{"key:13", "click:A", "key:13", "click:A", "key:65+shift", "key:65", "key:32",
                      "click:A"}));
  log.clear();
  // With KeyPreview off, Return still clicks, but OnKeyDown sees neither key, not even the A that
  // the button passes on.
  form->KeyPreview = false;
  Press(A, Qt::Key_Return);
  Press(A, Qt::Key_A);
  EXPECT_EQ(log, Log{"click:A"});
}

TEST_F(FormTest, AnErrorInTheKeyHandlerIsReportedAndTheKeyGoesOn) {
  testsupport::FakeMessageBoxes boxes;
  Application().Title = "PARPBOX";
  form->OnKeyDown = [](uint16_t&, TShiftState) { throw EMCIDeviceError("No MCI device open"); };
  Show();
  // The handler's exception is caught and shown, and the key still reaches B, which ShowModeless
  // focused, and clicks it.
  EXPECT_NO_THROW(Press(Focused(), Qt::Key_Return));
  EXPECT_EQ(log, Log{"click:B"});
  ASSERT_EQ(boxes.boxes.size(), 1u);
  EXPECT_EQ(boxes.boxes[0].text, "No MCI device open.");
}

TEST_F(FormTest, WhenTheFocusedButtonGoesAwayTheWindowKeepsTheFocus) {
  // The test runs once with A disabled and once with A hidden. A is enabled and shown again at the
  // end, so the next pass starts the same way.
  for (bool disable : {true, false}) {
    Show();
    A->setFocus();
    log.clear();
    if (disable) {
      A->setEnabled(false);
    } else {
      A->setVisible(false);
    }
    EXPECT_EQ(form->focusWidget(), form.get()) << disable;
    // No button is clicked; the window's key handler still sees the key, once.
    Press(Focused(), Qt::Key_Return);
    EXPECT_EQ(log, Log{"key:13"}) << disable;
    // Tab starts again at the first tab stop, Shift+Tab at the last.
    Press(Focused(), Qt::Key_Tab);
    EXPECT_EQ(FocusName(), "B") << disable;
    form->setFocus();
    Press(Focused(), Qt::Key_Backtab, Qt::ShiftModifier);
    EXPECT_EQ(FocusName(), "C") << disable;
    // Activated again with no control focused, the window focuses its first tab stop.
    form->setFocus();
    // Clearing the active window and setting it again acts as a fresh activation.
    QApplication::setActiveWindow(nullptr);
    QApplication::setActiveWindow(form.get());
    EXPECT_EQ(QApplication::focusWidget(), B) << disable;
    A->setEnabled(true);
    A->setVisible(true);
  }
}

TEST_F(FormTest, TooltipsShowOnlyWhenHintsAreOn) {
  B->SetHint("Exit PARPBOX");
  Show();
  for (bool on : {false, true}) {
    // The tooltip is hidden before each pass, so the visibility check reflects only this help
    // event. The hints-off case runs first.
    QToolTip::hideText();
    form->SetShowHint(on);
    EXPECT_EQ(form->ShowHint(), on);
    const QPoint at(5, 5);
    QHelpEvent e(QEvent::ToolTip, at, B->mapToGlobal(at));
    QCoreApplication::sendEvent(B, &e);
    EXPECT_EQ(QToolTip::isVisible(), on);
    if (on) {
      EXPECT_EQ(QToolTip::text(), QString("<qt>Exit PARPBOX</qt>"));
    }
  }
  QToolTip::hideText();
}

TEST_F(FormTest, CloseHidesTheWindow) {
  Show();
  form->Close();
  EXPECT_FALSE(form->isVisible());
  // Close only hides the form, and delete-on-close stays off, so the unique_ptr still holds a live
  // form to delete.
  EXPECT_FALSE(form->testAttribute(Qt::WA_DeleteOnClose));
}

}  // namespace
