/*
 * Checks ShiftStateOf and the TRzBackground widget. ShiftStateOf turns Qt modifiers and held mouse
 * buttons into TShiftState bits. A background fills its parent, follows its resizes, stays below
 * the form's other controls and draws its picture centred. Mouse events are built by hand and sent
 * straight to the widget. The handlers write each call as one line of text, so a whole sequence
 * can be compared with one expected log. A handler that throws is caught, and its message is shown
 * through the fake message boxes.
 */
#include <gtest/gtest.h>

#include <QMouseEvent>
#include <memory>
#include <string>
#include <vector>

#include "engine/Errors.h"
#include "platform/Application.h"
#include "platform/BitmapButton.h"
#include "platform/Form.h"
#include "platform/PictureBackground.h"
#include "tests/platform/WidgetFixtures.h"
#include "tests/support/FakeMessageBoxes.h"

namespace {

using namespace widgettest;
using Log = std::vector<std::string>;

// Meta, Keypad and the Back button map to no bit at all; each other case sets one flag, and the
// last sets all six at once.
TEST(ShiftStateOf, MapsModifiersAndHeldButtons) {
  struct Case {
    Qt::KeyboardModifiers mods;
    Qt::MouseButtons buttons;
    TShiftState shift;
  } cases[] = {
      {{}, {}, 0},
      {Qt::ShiftModifier, {}, ssShift},
      {Qt::ControlModifier, {}, ssCtrl},
      {Qt::AltModifier, {}, ssAlt},
      {Qt::MetaModifier | Qt::KeypadModifier, {}, 0},
      {{}, Qt::LeftButton, ssLeft},
      {{}, Qt::RightButton, ssRight},
      {{}, Qt::MiddleButton, ssMiddle},
      {{}, Qt::BackButton, 0},
      {Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier,
       Qt::LeftButton | Qt::RightButton | Qt::MiddleButton,
       ssShift | ssCtrl | ssAlt | ssLeft | ssRight | ssMiddle},
  };
  // The shift value is streamed so that a failure names its case.
  for (const Case& c : cases) EXPECT_EQ(ShiftStateOf(c.mods, c.buttons), c.shift) << int(c.shift);
}

// The button and the background have the form as their Qt parent, so deleting the form through the
// unique_ptr deletes them too.
struct BackgroundTest : ::testing::Test {
  std::unique_ptr<TForm> form = std::make_unique<TForm>(320, 240);
  TRzBmpButton* button = new TRzBmpButton(form.get());
  TRzBackground* background = new TRzBackground(form.get());
  Log log;

  void SetUp() override {
    // The button has no face yet, so it takes the default 34x34 size and spans x 280..313 and y
    // 8..41; (290,20) lies inside it.
    button->SetBounds(280, 8);
    background->OnMouseDown = [this](TMouseButton b, TShiftState s, int x, int y) {
      log.push_back(Text("down", int(b), s, x, y));
    };
    background->OnMouseMove = [this](TShiftState s, int x, int y) {
      log.push_back(Text("move", -1, s, x, y));
    };
    background->OnMouseUp = [this](TMouseButton b, TShiftState s, int x, int y) {
      log.push_back(Text("up", int(b), s, x, y));
    };
  }
  // A button of -1 marks a move, which carries no button; for example Text("down", 0, ssLeft, 10,
  // 20) gives "down b0 s<ssLeft> 10,20".
  static std::string Text(const char* what, int button, TShiftState s, int x, int y) {
    std::string t = what;
    if (button >= 0) t += " b" + std::to_string(button);
    return t + " s" + std::to_string(s) + " " + std::to_string(x) + "," + std::to_string(y);
  }
  void Mouse(QEvent::Type type, QPoint at, Qt::MouseButton button, Qt::MouseButtons held,
             Qt::KeyboardModifiers mods = {}) {
    // The global position comes from mapToGlobal so that it matches the local one. sendEvent
    // delivers the event at once, so the handlers have run before Mouse returns.
    QMouseEvent e(type, QPointF(at), QPointF(background->mapToGlobal(at)), button, held, mods);
    QCoreApplication::sendEvent(background, &e);
  }
};

TEST_F(BackgroundTest, FillsTheWindowBelowItsOtherControls) {
  // The background was created after the button, yet childAt finds the button at its own place, so
  // the background stays below its sibling controls.
  EXPECT_EQ(background->geometry(), QRect(0, 0, 320, 240));
  EXPECT_EQ(form->childAt(290, 20), button);
  EXPECT_EQ(form->childAt(10, 10), background);
  // Mouse tracking lets moves with no button held reach OnMouseMove, as in the last move of the
  // mouse test.
  EXPECT_TRUE(background->hasMouseTracking());

  QWidget parent;
  parent.resize(50, 60);
  // The follower is created while the parent is 50x60 but takes the 70x80 it has when shown, and
  // it follows the later resize to 90x30.
  auto* follower = new TRzBackground(&parent);
  parent.resize(70, 80);
  parent.show();
  EXPECT_EQ(follower->geometry(), QRect(0, 0, 70, 80));
  parent.resize(90, 30);
  EXPECT_EQ(follower->geometry(), QRect(0, 0, 90, 30));
}

TEST_F(BackgroundTest, DrawsThePictureCentred) {
  // Painting with no picture set must not throw.
  EXPECT_NO_THROW(background->grab());  // no picture yet
  QImage full = Face(Qt::darkGreen, QSize(320, 240));
  full.setPixelColor(0, 0, Qt::red);
  full.setPixelColor(319, 239, Qt::yellow);
  // A picture the size of the window lands exactly on it: its marked corners show at the window's
  // corners.
  background->SetPicture(full);
  QImage shown = background->grab().toImage();
  EXPECT_EQ(shown.pixelColor(0, 0), QColor(Qt::red));
  EXPECT_EQ(shown.pixelColor(319, 239), QColor(Qt::yellow));
  EXPECT_EQ(shown.pixelColor(160, 120), QColor(Qt::darkGreen));

  // A 20x10 picture centred in 320x240 starts at ((320-20)/2, (240-10)/2) = (150,115) and covers x
  // 150..169 and y 115..124; the probes at 149, 170 and y 125 lie just outside.
  background->SetPicture(Face(Qt::red, QSize(20, 10)));
  shown = background->grab().toImage();
  EXPECT_EQ(shown.pixelColor(150, 115), QColor(Qt::red));
  EXPECT_EQ(shown.pixelColor(169, 124), QColor(Qt::red));
  EXPECT_NE(shown.pixelColor(149, 115), QColor(Qt::red));
  EXPECT_NE(shown.pixelColor(170, 124), QColor(Qt::red));
  EXPECT_NE(shown.pixelColor(150, 125), QColor(Qt::red));
}

TEST_F(BackgroundTest, PassesMouseEventsWithButtonShiftStateAndClientCoordinates) {
  Mouse(QEvent::MouseButtonPress, {10, 20}, Qt::LeftButton, Qt::LeftButton);
  Mouse(QEvent::MouseMove, {15, 30}, Qt::NoButton, Qt::LeftButton);
  Mouse(QEvent::MouseMove, {-5, -7}, Qt::NoButton, Qt::LeftButton, Qt::ShiftModifier);
  // Some platforms report a press before adding its button to the held ones.
  Mouse(QEvent::MouseButtonPress, {1, 2}, Qt::RightButton, Qt::LeftButton, Qt::ControlModifier);
  // The press with only Left held expects ssLeft|ssRight|ssCtrl, so the pressed button is added;
  // this release of Right expects ssLeft alone, so the released button is left out.
  Mouse(QEvent::MouseButtonRelease, {1, 2}, Qt::RightButton, Qt::LeftButton);
  // Coordinates pass through unclipped, both negative ones and those beyond the 320x240 window.
  Mouse(QEvent::MouseButtonRelease, {400, 300}, Qt::LeftButton, Qt::NoButton, Qt::AltModifier);
  Mouse(QEvent::MouseMove, {3, 4}, Qt::NoButton, Qt::NoButton);
  Mouse(QEvent::MouseButtonPress, {3, 4}, Qt::MiddleButton, Qt::MiddleButton);
  const std::string left = std::to_string(ssLeft), right = std::to_string(ssRight);
  EXPECT_EQ(log, (Log{
                     "down b0 s" + left + " 10,20",
                     "move s" + left + " 15,30",
                     "move s" + std::to_string(ssLeft | ssShift) + " -5,-7",
                     "down b1 s" + std::to_string(ssLeft | ssRight | ssCtrl) + " 1,2",
                     "up b1 s" + left + " 1,2",
                     "up b0 s" + std::to_string(ssAlt) + " 400,300",
                     "move s0 3,4",
                     "down b2 s" + std::to_string(ssMiddle) + " 3,4",
                 }));
}

// The message box text gets a full stop added to the exception's message.
TEST_F(BackgroundTest, AnErrorInAMouseHandlerIsReportedAndGoesNoFurther) {
  testsupport::FakeMessageBoxes boxes;
  Application().Title = "PARPBOX";
  background->OnMouseDown = [](TMouseButton, TShiftState, int, int) { throw Exception("Boom"); };
  EXPECT_NO_THROW(Mouse(QEvent::MouseButtonPress, {10, 20}, Qt::LeftButton, Qt::LeftButton));
  ASSERT_EQ(boxes.boxes.size(), 1u);
  EXPECT_EQ(boxes.boxes[0].text, "Boom.");
}

}  // namespace
