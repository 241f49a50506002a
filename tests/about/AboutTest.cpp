/*
 * Drives the About window through ShowAbout and through real key and mouse events. The fixture
 * finds windows by scanning Qt's top-level widgets for TfrmAbout, and Show picks out the new one
 * by comparing that list before and after the call. TearDown deletes every About window still
 * there, so each test starts with none, and it checks that no message box was shown.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QScreen>
#include <QTest>
#include <algorithm>
#include <vector>

#include "about/AboutUnit.h"
#include "platform/Form.h"
#include "resources/Resources.h"
#include "tests/support/FakeMessageBoxes.h"
#include "tests/support/TestSupport.h"

namespace {

std::vector<TfrmAbout*> AboutWindows() {
  std::vector<TfrmAbout*> windows;
  for (QWidget* w : QApplication::topLevelWidgets())
    if (auto* about = qobject_cast<TfrmAbout*>(w)) windows.push_back(about);
  return windows;
}

struct AboutTest : ::testing::Test {
  testsupport::FakeMessageBoxes boxes;

  void SetUp() override { InitParpboxResources(); }
  void TearDown() override {
    for (TfrmAbout* w : AboutWindows()) delete w;
    // The fake keeps each box shown, so any entry means a box appeared during the test.
    EXPECT_TRUE(boxes.boxes.empty());
  }
  // Shows a new About window and returns it.
  TfrmAbout* Show() {
    const std::vector<TfrmAbout*> before = AboutWindows();
    ShowAbout();
    // Lets queued events run before the window list is read again.
    testsupport::ProcessEvents();
    TfrmAbout* made = nullptr;
    for (TfrmAbout* w : AboutWindows())
      if (std::find(before.begin(), before.end(), w) == before.end()) made = w;
    return made;
  }
  static void Key(QWidget* to, QEvent::Type type, int key) {
    QKeyEvent e(type, key, Qt::NoModifier);
    // sendEvent delivers straight to the given widget and returns once it is handled, so the next
    // line can check the key's effect.
    QCoreApplication::sendEvent(to, &e);
  }
};

TEST_F(AboutTest, IsTheCreditsPictureWithOneCloseButton) {
  TfrmAbout* w = Show();
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(w->parent(), nullptr);
  EXPECT_TRUE(w->windowFlags() & Qt::FramelessWindowHint);
  EXPECT_EQ(w->size(), QSize(320, 240));
  EXPECT_FALSE(w->KeyPreview);
  EXPECT_FALSE(w->ShowHint());

  EXPECT_EQ(w->RzBackground1->geometry(), QRect(0, 0, 320, 240));
  EXPECT_EQ(w->RzBackground1->Picture(), LoadPicture(":/pictures/credits.png"));
  EXPECT_FALSE(w->RzBackground1->OnMouseDown || w->RzBackground1->OnMouseMove ||
               w->RzBackground1->OnMouseUp);

  EXPECT_EQ(w->btnClose->geometry(), QRect(280, 8, 34, 34));
  EXPECT_EQ(w->btnClose->Bitmaps().Up, LoadPicture(":/faces/close_up.png"));
  EXPECT_EQ(w->btnClose->Bitmaps().Down, LoadPicture(":/faces/close_down.png"));
  EXPECT_TRUE(w->btnClose->Bitmaps().Disabled.isNull());
  EXPECT_EQ(w->btnClose->Hint(), "");
  EXPECT_TRUE(w->btnClose->toolTip().isEmpty());
  EXPECT_EQ(w->btnClose->TabOrder, 0);
  EXPECT_EQ(w->btnClose->Color, QColor(Qt::black));
  EXPECT_EQ(w->btnClose->TransparentColor, QColor(128, 128, 0));
  EXPECT_EQ(w->btnClose->cursor().shape(), Qt::PointingHandCursor);
  // Point (290, 20) lies inside the button's rectangle, which spans 280 to 313 across and 8 to 41
  // down.
  EXPECT_EQ(w->childAt(290, 20), w->btnClose);
}

TEST_F(AboutTest, EachCallShowsANewWindowCentredActiveAndWithItsCloseButtonFocused) {
  TfrmAbout* first = Show();
  TfrmAbout* second = Show();
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  EXPECT_NE(first, second);
  const QRect screen = second->screen()->geometry();
  // On a 1920 by 1080 screen this is (800, 420); a screen smaller than the window clamps to 0.
  const QPoint centred(std::max(0, (screen.width() - 320) / 2),
                       std::max(0, (screen.height() - 240) / 2));
  for (TfrmAbout* w : {first, second}) {
    EXPECT_TRUE(w->isVisible());
    EXPECT_EQ(w->pos(), centred);
    EXPECT_EQ(w->focusWidget(), w->btnClose);
  }
  // Only the newer window holds activation and application focus, while the first keeps its own
  // focus widget.
  EXPECT_EQ(QApplication::activeWindow(), second);
  EXPECT_EQ(QApplication::focusWidget(), second->btnClose);
}

TEST_F(AboutTest, EachCloseButtonClosesOnlyItsOwnWindow) {
  TfrmAbout* first = Show();
  TfrmAbout* second = Show();
  // (16, 16) is near the middle of the 34 by 34 button.
  QTest::mouseClick(second->btnClose, Qt::LeftButton, {}, QPoint(16, 16));
  EXPECT_FALSE(second->isVisible());
  EXPECT_TRUE(first->isVisible());
  first->btnClose->click();
  EXPECT_FALSE(first->isVisible());
  // A closed window is kept (hidden) and the program goes on.
  EXPECT_EQ(AboutWindows().size(), 2u);
}

TEST_F(AboutTest, EnterClosesAsTheKeyGoesDownAndSpaceAsItComesUp) {
  TfrmAbout* w = Show();
  Key(QApplication::focusWidget(), QEvent::KeyPress, Qt::Key_Return);
  EXPECT_FALSE(w->isVisible());

  w = Show();
  Key(QApplication::focusWidget(), QEvent::KeyPress, Qt::Key_Space);
  EXPECT_TRUE(w->isVisible());
  // Holding Space down shows the down face without closing the window.
  EXPECT_TRUE(w->btnClose->ShowsDownFace());
  Key(QApplication::focusWidget(), QEvent::KeyRelease, Qt::Key_Space);
  EXPECT_FALSE(w->isVisible());
}

TEST_F(AboutTest, ClosingTheActiveWindowActivatesTheWindowThatWasActiveBefore) {
  TForm main(320, 240);
  main.ShowModeless();
  testsupport::ProcessEvents();
  // The main window must be active first, so that after both About windows close there is a window
  // for activation to go back to.
  ASSERT_EQ(QApplication::activeWindow(), &main);
  TfrmAbout* first = Show();
  TfrmAbout* second = Show();
  ASSERT_EQ(QApplication::activeWindow(), second);
  second->btnClose->click();
  testsupport::ProcessEvents();
  EXPECT_EQ(QApplication::activeWindow(), first);
  first->btnClose->click();
  testsupport::ProcessEvents();
  EXPECT_EQ(QApplication::activeWindow(), &main);
}

TEST_F(AboutTest, TabAndArrowsKeepTheFocusOnTheOnlyButton) {
  TfrmAbout* w = Show();
  for (int key : {Qt::Key_Tab, Qt::Key_Backtab, Qt::Key_Left, Qt::Key_Down}) {
    Key(QApplication::focusWidget(), QEvent::KeyPress, key);
    // Streaming the key code names the key that failed.
    EXPECT_EQ(QApplication::focusWidget(), w->btnClose) << key;
  }
  EXPECT_TRUE(w->isVisible());
}

}  // namespace
