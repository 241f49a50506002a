/*
 * Tests of the main window's start-up, layout, dragging and keys, each built through the
 * MainWindowTest fixture, which supplies the program folder, a fake device that records the
 * commands sent to it, fake message boxes and recorded clip sounds. Create builds the window with
 * no track in the folder, and CreateWithTrack builds it with the track present. Start-up either
 * stops at the missing-track box, leaving the window unshown, or runs to its end, which starts
 * RecordTimer. MainWindowKeys adds a shown, active window so that key clicks reach whichever
 * widget has focus.
 */
#include <sys/stat.h>

#include <QTest>

#include "tests/main/MainWindowFixture.h"

namespace {

// With no track in the folder, the beep comes before the box, and start-up returns before its
// final step, so the window stays hidden and RecordTimer never starts.
TEST_F(MainWindowTest, WithoutTheTrackShowsTheMissingTrackBoxAndEndsUnshown) {
  TfrmMain& f = Create();
  ASSERT_EQ(boxes.boxes.size(), 1u);
  EXPECT_EQ(boxes.events, (std::vector<std::string>{"beep", "box"}));
  EXPECT_EQ(boxes.boxes[0].caption, "Error");
  EXPECT_EQ(boxes.boxes[0].type, TMsgDlgType::mtError);
  EXPECT_EQ(boxes.boxes[0].text,
            "The MP3 file I want to play doesn't exist in the application's folder!\r"
            "Please make sure \"Orvin Quillet - Gridrunner.mp3\" coexists with PARPBOX.");
  EXPECT_FALSE(f.StartedUp());
  EXPECT_TRUE(device.commands.empty());  // no device opened
  EXPECT_FALSE(f.isVisible());
  EXPECT_FALSE(f.RecordTimer.Enabled());  // start-up never got to its end
}

// A directory at the track's path must fail the existence check as well, giving the same single
// box and no device command.
TEST_F(MainWindowTest, AFolderNamedLikeTheTrackCountsAsMissing) {
  mkdir(TrackPath().c_str(), 0755);
  TfrmMain& f = Create();
  EXPECT_FALSE(f.StartedUp());
  EXPECT_EQ(boxes.boxes.size(), 1u);
  EXPECT_TRUE(device.commands.empty());
}

// Checks what a finished start-up leaves behind: both dialogs start in AppFolder, the record and
// playback flags are clear, the 500 ms RecordTimer runs and PlayTimer stays off until a playback.
TEST_F(MainWindowTest, OpensTheTrackFromTheProgramFolderInMilliseconds) {
  TfrmMain& f = CreateWithTrack();
  EXPECT_TRUE(f.StartedUp());
  EXPECT_TRUE(boxes.boxes.empty());
  EXPECT_EQ(f.AppFolder, folder);
  EXPECT_EQ(device.openedPath, folder + "Orvin Quillet - Gridrunner.mp3");
  EXPECT_TRUE(f.MediaPlayer.Shareable);
  EXPECT_EQ(f.MediaPlayer.TimeFormat(), TMPTimeFormats::tfMilliseconds);
  EXPECT_EQ(f.SaveDialog.settings.InitialDir, folder);
  EXPECT_EQ(f.OpenDialog.settings.InitialDir, folder);
  EXPECT_FALSE(f.Recording || f.PlayingBack || f.BlinkPhase);
  EXPECT_EQ(f.DragX, 0);
  EXPECT_EQ(f.NextCode, 0);
  EXPECT_FALSE(f.PerfFile.IsOpen());
  EXPECT_TRUE(f.RecordTimer.Enabled());
  EXPECT_EQ(f.RecordTimer.Interval(), 500);
  EXPECT_FALSE(f.PlayTimer.Enabled());
}

// An open that fails with text still lets start-up finish; the device's text is shown under the
// PARPBOX caption, gaining a closing full stop.
TEST_F(MainWindowTest, AnUnplayableTrackIsReportedAndTheWindowRunsWithoutIt) {
  device.openResult = {false, "The file is not an MP3 track"};
  TfrmMain& f = CreateWithTrack();
  EXPECT_TRUE(f.StartedUp());
  ASSERT_EQ(boxes.boxes.size(), 1u);
  EXPECT_EQ(boxes.boxes[0].caption, "PARPBOX");
  EXPECT_EQ(boxes.boxes[0].text, "The file is not an MP3 track.");
  EXPECT_FALSE(f.MediaPlayer.DeviceOpen());
}

// Each button is 34 by 34 at its own top-left corner with its tab position and hint; Pause is
// enabled but hidden.
TEST_F(MainWindowTest, LaysOutTheWindowAndItsButtons) {
  TfrmMain& f = CreateWithTrack();
  EXPECT_EQ(f.size(), QSize(320, 240));
  EXPECT_TRUE(f.windowFlags() & Qt::FramelessWindowHint);
  struct Row {
    TRzBmpButton* button;
    QPoint at;
    int tab;
    const char* hint;
  };
  const Row rows[] = {
      {f.btnClose, {280, 8}, 1, "Exit PARPBOX"},
      {f.btnPlay, {64, 178}, 2, "Play Orvin's Gridrunner Remix"},
      {f.btnPause, {109, 50}, 3, "Pause the Remix"},
      {f.btnStop, {16, 178}, 4, "Stop (and Rewind) the Remix"},
      {f.btnAbout, {272, 178}, 5, "What the blinking flip is this all about?"},
      {f.btnRec,
       {144, 178},
       6,
       "Click to set up a recording. If this button is glowing, a recording will start when you "
       "press the PLAY button."},
      {f.btnOpen, {192, 178}, 7, "Play back a file you've previously recorded."},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(r.button->geometry(), QRect(r.at, QSize(34, 34))) << r.hint;
    EXPECT_EQ(r.button->TabOrder, r.tab) << r.hint;
    EXPECT_EQ(r.button->Hint(), r.hint);
    EXPECT_TRUE(r.button->isEnabled()) << r.hint;
  }
  EXPECT_TRUE(f.btnPause->isHidden());
  EXPECT_EQ(f.SaveDialog.settings.Title, "Enter the ASS name to save your farts in!");
  EXPECT_EQ(f.SaveDialog.settings.DefaultExt, "ass");
  EXPECT_EQ(f.OpenDialog.settings.Title, "Choose an ASS file to play back!");
  EXPECT_EQ(f.OpenDialog.settings.DefaultExt, "*.ASS");
  EXPECT_EQ(f.OpenDialog.settings.Filter, "ASS Files|*.ASS");
  EXPECT_EQ(f.OpenDialog.settings.Options & ofFileMustExist, unsigned(ofFileMustExist));
  EXPECT_EQ(f.SaveDialog.settings.Options & ofOverwritePrompt, unsigned(ofOverwritePrompt));
}

// Each case presses the left button at (10, 20) and moves to (15, 30); only plain ssLeft moves the
// window by that (5, 10) difference, so any added modifier or button, or none at all, leaves it at
// (100, 100).
TEST_F(MainWindowTest, DraggingFollowsTheLeftButtonAloneAndNothingElse) {
  TfrmMain& f = CreateWithTrack();
  struct Case {
    const char* what;
    TShiftState shift;
    QPoint moved;
  };
  const Case cases[] = {
      {"left alone", ssLeft, {5, 10}},
      {"with Shift", ssLeft | ssShift, {0, 0}},
      {"with Ctrl", ssLeft | ssCtrl, {0, 0}},
      {"with Alt", ssLeft | ssAlt, {0, 0}},
      {"with the right button", ssLeft | ssRight, {0, 0}},
      {"no button", 0, {0, 0}},
  };
  for (const Case& c : cases) {
    f.move(100, 100);
    f.BackgroundMouseDown(f.Background, TMouseButton::mbLeft, ssLeft, 10, 20);
    EXPECT_EQ(f.Background->cursor().shape(), Qt::ClosedHandCursor);
    f.BackgroundMouseMove(f.Background, c.shift, 15, 30);
    EXPECT_EQ(f.pos(), QPoint(100, 100) + c.moved) << c.what;
    f.BackgroundMouseUp(f.Background, TMouseButton::mbLeft, 0, 15, 30);
    EXPECT_EQ(f.Background->cursor().shape(), Qt::ArrowCursor);
  }
  // The window may go off the screen; a right press changes nothing; any release resets the
  // pointer.
  f.move(0, 0);
  // From the origin, pressing at (50, 50) and moving to (0, 10) moves the window to (-50, -40):
  // nothing clamps it to the screen.
  f.BackgroundMouseDown(f.Background, TMouseButton::mbLeft, ssLeft, 50, 50);
  f.BackgroundMouseMove(f.Background, ssLeft, 0, 10);
  EXPECT_EQ(f.pos(), QPoint(-50, -40));
  // The right press keeps the left press's DragX and DragY of 50 and its closed-hand cursor.
  f.BackgroundMouseDown(f.Background, TMouseButton::mbRight, ssRight, 7, 7);
  EXPECT_EQ(f.DragX, 50);
  EXPECT_EQ(f.DragY, 50);
  EXPECT_EQ(f.Background->cursor().shape(), Qt::ClosedHandCursor);
  f.BackgroundMouseUp(f.Background, TMouseButton::mbRight, 0, 7, 7);
  EXPECT_EQ(f.Background->cursor().shape(), Qt::ArrowCursor);
}

// The table expects true for "wayland" and its hyphenated variants but false for "waylandish", so
// a bare match on the "wayland" prefix would fail.
TEST(Dragging, EveryWaylandPluginAsksTheCompositorToMoveTheWindow) {
  const struct {
    const char* platform;
    bool byWindowSystem;
  } rows[] = {{"wayland", true},      {"wayland-egl", true}, {"wayland-xcomposite-egl", true},
              {"wayland-brcm", true}, {"xcb", false},        {"offscreen", false},
              {"minimal", false},     {"waylandish", false}};
  for (const auto& row : rows)
    EXPECT_EQ(MovedByWindowSystem(row.platform), row.byWindowSystem) << row.platform;
}

TEST_F(MainWindowTest, CloseAsksTheApplicationToTerminate) {
  TfrmMain& f = CreateWithTrack();
  f.btnClose->click();
  EXPECT_TRUE(Application().Terminated());
}

// Keys as a user presses them, on the shown window.
struct MainWindowKeys : MainWindowTest {
  // Mirrors a real launch: centred, shown, focus on Close and the window active, so QTest key
  // clicks go to the focused widget.
  TfrmMain& Show() {
    TfrmMain& f = CreateWithTrack();
    f.CentreOnScreen();
    f.ShowModeless();
    f.btnClose->setFocus();
    QApplication::setActiveWindow(&f);
    return f;
  }
};

// Focus starts on Close, so Enter clicks it.
TEST_F(MainWindowKeys, EnterRightAfterStartUpClosesTheProgram) {
  TfrmMain& f = Show();
  EXPECT_EQ(QApplication::focusWidget(), f.btnClose);
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
  EXPECT_TRUE(Application().Terminated());
}

// The mouse click moves focus to Stop; Space then clicks it again, sending stop and then seek.
TEST_F(MainWindowKeys, SpaceAfterAClickOnStopClicksStopAgain) {
  TfrmMain& f = Show();
  QTest::mouseClick(f.btnStop, Qt::LeftButton);
  EXPECT_EQ(QApplication::focusWidget(), f.btnStop);
  device.commands.clear();
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
  EXPECT_EQ(device.commands, (std::vector<std::string>{"stop", "seek"}));
  EXPECT_FALSE(Application().Terminated());
}

// Clip keys play F11 and F01 without sending any device command and without clicking the focused
// Stop button.
TEST_F(MainWindowKeys, AClipKeyFiresItsClipAndLeavesTheFocusedButtonAlone) {
  TfrmMain& f = Show();
  f.btnStop->setFocus();
  device.commands.clear();
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_A);
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_0);
  EXPECT_EQ(sounds.played, (std::vector<std::string>{"F11", "F01"}));
  EXPECT_TRUE(device.commands.empty());
  EXPECT_EQ(QApplication::focusWidget(), f.btnStop);
}

// Half the spare space, floored at zero; a 1920 by 1080 screen gives (800, 420).
TEST_F(MainWindowKeys, TheWindowIsCentredOnTheScreen) {
  TfrmMain& f = Show();
  const QRect screen = f.screen()->geometry();
  EXPECT_EQ(f.pos(), QPoint(std::max(0, (screen.width() - 320) / 2),
                            std::max(0, (screen.height() - 240) / 2)));
}

}  // namespace
