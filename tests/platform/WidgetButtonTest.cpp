/*
 * Checks TRzBmpButton: its size, the Up face plus a one-pixel outline; which face it draws in each
 * state; the colour shown by its transparent pixels and outline; and how it clicks from the
 * keyboard and the mouse. It also checks the disabled state, the pointer and tooltip, and how
 * errors from OnClick are reported. The fixture shows an active form holding the button under test
 * and a second button, which can take the focus away from it. Keys are sent straight to the
 * widgets, while mouse input goes through QTest.
 */
#include <gtest/gtest.h>

#include <QTest>
#include <functional>
#include <memory>

#include "engine/Errors.h"
#include "platform/Application.h"
#include "platform/BitmapButton.h"
#include "platform/Form.h"
#include "tests/platform/WidgetFixtures.h"
#include "tests/support/FakeMessageBoxes.h"

namespace {

using namespace widgettest;

// Each face has its own colour, so one pixel tells which face was drawn. Olive is treated as
// transparent: a face pixel of that colour shows the button's Color instead.
const QColor kUp(0, 0, 200), kDown(0, 0, 90), kDisabled(60, 60, 60), kOlive(128, 128, 0);

// A shown, active window holding the button under test and one other button.
struct ButtonTest : ::testing::Test {
  // The button sits at (10,10) and the other at (60,10); each is 34x34, so neither overlaps the
  // other.
  std::unique_ptr<TForm> form = std::make_unique<TForm>(120, 60);
  TRzBmpButton* button = new TRzBmpButton(form.get());
  TRzBmpButton* other = new TRzBmpButton(form.get());
  int clicks = 0;

  // ShowActive comes last, so the form is activated and focused only after every face, bound and
  // tab order is set.
  void SetUp() override {
    button->SetUp(Face(kUp));
    button->SetDown(Face(kDown));
    button->SetDisabled(Face(kDisabled));
    button->SetBounds(10, 10);
    button->TabOrder = 1;
    button->OnClick = [this] { ++clicks; };
    other->SetUp(Face(kUp));
    other->SetBounds(60, 10);
    other->TabOrder = 2;
    ShowActive(form.get());
  }
  // (16,16) lies inside the face, which starts at (1,1) past the outline.
  QColor FacePixel() { return PixelOf(button, 16, 16); }
};

// Each side grows by 2: 32x32 gives 34x34 and 20x10 gives 22x12. An empty face still gives 34x34,
// the same as a 32x32 one.
TEST(ButtonSize, IsTheUpFacePlusTheOutline) {
  struct Case {
    QSize face, button;
  } cases[] = {{{32, 32}, {34, 34}}, {{20, 10}, {22, 12}}, {{0, 0}, {34, 34}}};
  for (const Case& c : cases) {
    TForm host(100, 100);
    auto* b = new TRzBmpButton(&host);
    b->SetBounds(50, 8);
    b->SetUp(c.face.isEmpty() ? QImage() : Face(Qt::blue, c.face));
    EXPECT_EQ(b->geometry(), QRect(QPoint(50, 8), c.button)) << c.face.width();
  }
}

// Each case starts from a fresh host and button. Qt's own setDown and setEnabled select the state
// being drawn.
TEST_F(ButtonTest, DrawsTheFaceOfItsStateInsideABlackOutline) {
  struct Case {
    const char* name;
    std::function<void(TRzBmpButton*)> setUp;
    QColor face;
  } cases[] = {
      {"up", [](TRzBmpButton*) {}, kUp},
      {"pressed", [](TRzBmpButton* b) { b->setDown(true); }, kDown},
      {"pressed without a Down face",
       [](TRzBmpButton* b) {
         // With no Down face, a pressed button falls back to the Up face; the same holds for the
         // Disabled face below.
         b->SetDown(QImage());
         b->setDown(true);
       },
       kUp},
      {"disabled", [](TRzBmpButton* b) { b->setEnabled(false); }, kDisabled},
      {"disabled without a Disabled face",
       [](TRzBmpButton* b) {
         b->SetDisabled(QImage());
         b->setEnabled(false);
       },
       kUp},
  };
  for (const Case& c : cases) {
    TForm host(100, 100);
    auto* b = new TRzBmpButton(&host);
    b->SetUp(Face(kUp));
    b->SetDown(Face(kDown));
    b->SetDisabled(Face(kDisabled));
    c.setUp(b);
    const QImage image = b->grab().toImage();
    ASSERT_EQ(image.size(), QSize(34, 34)) << c.name;
    // These eight points are the corners and edge midpoints of the one-pixel outline ring.
    for (QPoint p : {QPoint(0, 0), QPoint(33, 0), QPoint(0, 33), QPoint(33, 33), QPoint(17, 0),
                     QPoint(0, 17), QPoint(33, 17), QPoint(17, 33)})
      EXPECT_EQ(image.pixelColor(p), QColor(Qt::black))
          << c.name << " outline " << p.x() << "," << p.y();
    // The face is drawn from (1,1) to (32,32), shifted one pixel by the outline.
    for (QPoint p : {QPoint(1, 1), QPoint(32, 32), QPoint(1, 32), QPoint(32, 1), QPoint(16, 16)})
      EXPECT_EQ(image.pixelColor(p), c.face) << c.name << " face " << p.x() << "," << p.y();
  }
}

TEST_F(ButtonTest, TransparentPixelsShowTheButtonColourAndFocusIsNeverDrawn) {
  QImage face = Face(kUp);
  face.setPixelColor(5, 5, kOlive);
  button->SetUp(face);
  // The focus starts on the other button, so the first grab is the unfocused look; an equal grab
  // with the focus shows that focus adds nothing.
  other->setFocus();
  const QImage unfocused = button->grab().toImage();
  // The olive face pixel (5,5) lands at (6,6) because of the outline and shows the default Color,
  // black; (7,6) keeps the Up colour.
  EXPECT_EQ(unfocused.pixelColor(6, 6), QColor(Qt::black));
  EXPECT_EQ(unfocused.pixelColor(7, 6), kUp);
  button->setFocus();
  EXPECT_EQ(button->grab().toImage(), unfocused);
  // Color changes both the transparent pixels and the outline.
  button->Color = Qt::white;
  EXPECT_EQ(PixelOf(button, 6, 6), QColor(Qt::white));
  EXPECT_EQ(PixelOf(button, 0, 0), QColor(Qt::white));
}

TEST_F(ButtonTest, SpaceShowsTheDownFaceWhileHeldAndClicksOnRelease) {
  button->setFocus();
  Press(button, Qt::Key_Space);
  EXPECT_TRUE(button->ShowsDownFace());
  EXPECT_EQ(FacePixel(), kDown);
  // Held down: the key repeats (X11 repeats as release + press pairs) without clicking.
  Release(button, Qt::Key_Space, {}, true);
  Press(button, Qt::Key_Space, {}, true);
  EXPECT_EQ(clicks, 0);
  EXPECT_TRUE(button->ShowsDownFace());
  Release(button, Qt::Key_Space);
  EXPECT_EQ(clicks, 1);
  EXPECT_FALSE(button->ShowsDownFace());
  EXPECT_EQ(FacePixel(), kUp);
  // A release without a press before it clicks nothing.
  Release(button, Qt::Key_Space);
  EXPECT_EQ(clicks, 1);
}

// Moving the focus away cancels a held Space, so neither the stray release to the other button nor
// the one to this button clicks.
TEST_F(ButtonTest, SpaceHeldWhileTheFocusMovesAwayClicksNothing) {
  button->setFocus();
  Press(button, Qt::Key_Space);
  other->setFocus();
  EXPECT_FALSE(button->ShowsDownFace());
  Release(other, Qt::Key_Space);
  Release(button, Qt::Key_Space);
  EXPECT_EQ(clicks, 0);
}

TEST_F(ButtonTest, EnterClicksAsTheKeyGoesDownAndEachRepeatClicksAgain) {
  button->setFocus();
  Press(button, Qt::Key_Return);
  EXPECT_EQ(clicks, 1);
  Press(button, Qt::Key_Return, {}, true);
  Press(button, Qt::Key_Return, {}, true);
  EXPECT_EQ(clicks, 3);
  Release(button, Qt::Key_Return);
  EXPECT_EQ(clicks, 3);
  // The keypad's Enter arrives as Key_Enter with KeypadModifier and clicks just like Return.
  Press(button, Qt::Key_Enter, Qt::KeypadModifier);  // the keypad's Enter
  EXPECT_EQ(clicks, 4);
}

TEST_F(ButtonTest, AnyMouseButtonFocusesButOnlyALeftReleaseInsideClicks) {
  // Right and middle presses move the focus to the button, but they never show the Down face or
  // click.
  for (Qt::MouseButton b : {Qt::RightButton, Qt::MiddleButton}) {
    other->setFocus();
    QTest::mousePress(button, b, {}, QPoint(16, 16));
    EXPECT_EQ(QApplication::focusWidget(), button) << b;
    EXPECT_FALSE(button->ShowsDownFace()) << b;
    QTest::mouseRelease(button, b, {}, QPoint(16, 16));
    EXPECT_EQ(clicks, 0) << b;
  }
  other->setFocus();
  QTest::mousePress(button, Qt::LeftButton, {}, QPoint(16, 16));
  EXPECT_EQ(QApplication::focusWidget(), button);
  EXPECT_TRUE(button->ShowsDownFace());
  // x 50 is beyond the 34-pixel width, so this release cancels the press without clicking.
  QTest::mouseRelease(button, Qt::LeftButton, {}, QPoint(50, 16));  // outside
  EXPECT_EQ(clicks, 0);
  EXPECT_FALSE(button->ShowsDownFace());
  // (33,33) is the last outline pixel, so it still counts as inside.
  QTest::mouseClick(button, Qt::LeftButton, {}, QPoint(33, 33));
  EXPECT_EQ(clicks, 1);
}

TEST_F(ButtonTest, ADisabledButtonTakesNoFocusAndNoClick) {
  other->setFocus();
  button->setEnabled(false);
  QTest::mouseClick(button, Qt::LeftButton, {}, QPoint(16, 16));
  EXPECT_EQ(QApplication::focusWidget(), other);
  // Even a programmatic click() on a disabled button does not reach OnClick.
  button->click();
  EXPECT_EQ(clicks, 0);
}

TEST_F(ButtonTest, HasTheHandPointerAndItsHintAsTooltip) {
  EXPECT_EQ(button->cursor().shape(), Qt::PointingHandCursor);
  button->SetHint("Play Orvin's Gridrunner Remix");
  EXPECT_EQ(button->Hint(), "Play Orvin's Gridrunner Remix");
  // Wrapping the hint in <qt> makes Qt show it as rich text, which word-wraps long hints.
  EXPECT_EQ(button->toolTip(), QString("<qt>Play Orvin's Gridrunner Remix</qt>"));  // wraps
  EXPECT_TRUE(button->focusPolicy() & Qt::TabFocus);
}

// The key path and the mouse path each show one box. The caption is Application().Title, the text
// gets a full stop and the type is mtError; only the first box is checked in detail.
TEST_F(ButtonTest, AnErrorRaisedByTheClickHandlerGoesToTheExceptionBox) {
  testsupport::FakeMessageBoxes boxes;
  Application().Title = "PARPBOX";
  button->OnClick = [] { throw EInOutError("Disk full", 28); };
  button->setFocus();
  EXPECT_NO_THROW(Press(button, Qt::Key_Return));
  EXPECT_NO_THROW(QTest::mouseClick(button, Qt::LeftButton, {}, QPoint(16, 16)));
  ASSERT_EQ(boxes.boxes.size(), 2u);
  EXPECT_EQ(boxes.boxes[0].caption, "PARPBOX");
  EXPECT_EQ(boxes.boxes[0].text, "Disk full.");
  EXPECT_EQ(boxes.boxes[0].type, TMsgDlgType::mtError);
}

}  // namespace
