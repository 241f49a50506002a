// The windows on a scaled screen, as the screen shows them: run under Xvfb once for each
// device pixel ratio (QT_SCALE_FACTOR; tests/desktop/Scaled.sh), each window's picture is
// read back from the X server (QScreen::grabWindow) and measured in device pixels.

#include <QScreen>
#include <QTest>
#include <QtMath>

#include "about/AboutUnit.h"
#include "main/NoSoundNote.h"
#include "platform/ButtonGeometry.h"
#include "tests/main/MainWindowFixture.h"

namespace {

double ScreenRatio() {
  return QGuiApplication::primaryScreen()->devicePixelRatio();
}

// The window as the screen shows it, in device pixels.
QImage Shown(QWidget& window) {
  window.show();
  EXPECT_TRUE(QTest::qWaitForWindowExposed(&window));
  QCoreApplication::processEvents();
  window.repaint();
  return window.screen()
      ->grabWindow(window.winId())
      .toImage()
      .convertToFormat(QImage::Format_RGB888);
}

bool IsOutline(const QImage& image, int x, int y) {
  const QColor c = image.pixelColor(x, y);
  return c.red() < 24 && c.green() < 24 && c.blue() < 24;
}

// The outline's width in device pixels on each side of a button: from the middle of the
// button outwards, the first run of black on each of the four sides.
struct Outline {
  int left, right, top, bottom;
};

Outline MeasureOutline(const QImage& shot, const QWidget& button) {
  const double r = ScreenRatio();
  const QPoint middle = ((QPointF(button.geometry().center()) + QPointF(0.5, 0.5)) * r).toPoint();
  const auto run = [&](int dx, int dy) {
    QPoint p = middle;
    while (shot.rect().contains(p) && !IsOutline(shot, p.x(), p.y())) p += QPoint(dx, dy);
    int n = 0;
    for (; shot.rect().contains(p) && IsOutline(shot, p.x(), p.y()); p += QPoint(dx, dy)) ++n;
    return n;
  };
  return {run(-1, 0), run(1, 0), run(0, -1), run(0, 1)};
}

// The device pixels of `shot` at `at` compared with the whole of `picture`.
int DifferingPixels(const QImage& shot, QPoint at, const QImage& picture) {
  const QImage want = picture.convertToFormat(QImage::Format_RGB888);
  int differing = 0;
  for (int y = 0; y < want.height(); ++y)
    for (int x = 0; x < want.width(); ++x)
      differing += shot.pixel(at.x() + x, at.y() + y) != want.pixel(x, y);
  return differing;
}

// The first device pixel inside a button's outline: from its middle, left and up to the
// outline.
QPoint FaceOrigin(const QImage& shot, const QWidget& button) {
  const double r = ScreenRatio();
  const QPoint middle = ((QPointF(button.geometry().center()) + QPointF(0.5, 0.5)) * r).toPoint();
  QPoint p = middle;
  while (p.x() > 0 && !IsOutline(shot, p.x() - 1, middle.y())) p.rx() -= 1;
  while (p.y() > 0 && !IsOutline(shot, middle.x(), p.y() - 1)) p.ry() -= 1;
  return p;
}

struct Scaled : MainWindowTest {};

TEST_F(Scaled, TheMainWindowIs320By240LogicalPixelsShowingThePictureDrawnForTheRatio) {
  const double r = ScreenRatio();
  TfrmMain& f = CreateWithTrack();
  const QImage shot = Shown(f);
  EXPECT_EQ(f.size(), QSize(320, 240));
  EXPECT_EQ(shot.size(), QSize(qRound(320 * r), qRound(240 * r)));
  const QImage picture = LoadPicture(":/pictures/main.png", r);
  ASSERT_EQ(picture.size(), shot.size()) << "the picture is drawn for the screen's pixels";
  // The title and the instruction card, clear of every button: one to one.
  const QRect clear(qRound(20 * r), qRound(46 * r), qRound(240 * r), qRound(120 * r));
  EXPECT_EQ(DifferingPixels(shot, clear.topLeft(), picture.copy(clear)), 0);
}

TEST_F(Scaled, EveryButtonHasAnOutlineAsWideOnAllFourSidesAroundItsFaceOneToOne) {
  const double r = ScreenRatio();
  TfrmMain& f = CreateWithTrack();
  const QImage shot = Shown(f);
  const int want = OutlineDevicePixels(r);
  for (TRzBmpButton* b : {f.btnClose, f.btnPlay, f.btnStop, f.btnAbout, f.btnRec, f.btnOpen}) {
    SCOPED_TRACE(b->objectName().toStdString());
    EXPECT_EQ(b->size(), QSize(34, 34));
    const Outline o = MeasureOutline(shot, *b);
    std::printf("ratio %.2f %s outline left %d right %d top %d bottom %d device pixels\n", r,
                qPrintable(b->objectName()), o.left, o.right, o.top, o.bottom);
    EXPECT_EQ(o.left, want);
    EXPECT_EQ(o.right, want);
    EXPECT_EQ(o.top, want);
    EXPECT_EQ(o.bottom, want);
    EXPECT_EQ(DifferingPixels(shot, FaceOrigin(shot, *b), b->Bitmaps().Up), 0)
        << "the Up face, not a scaled copy";
  }
}

TEST_F(Scaled, TheRecButtonBlinksWithFacesDrawnForTheRatio) {
  TfrmMain& f = CreateWithTrack();
  // Only the ticks here blink the button: the window's own timer would go on blinking
  // it while the window is shown and grabbed, however long that takes.
  f.RecordTimer.SetEnabled(false);
  f.Recording = true;
  f.RecordTimerTimer(nullptr);  // unlit
  f.RecordTimerTimer(nullptr);  // lit
  ASSERT_EQ(f.btnRec->Bitmaps().Up, f.ImageList.Image(1));
  const QImage shot = Shown(f);
  const Outline o = MeasureOutline(shot, *f.btnRec);
  EXPECT_EQ(o.left, o.right);
  EXPECT_EQ(o.top, o.bottom);
  EXPECT_EQ(o.left, o.top);
  EXPECT_EQ(DifferingPixels(shot, FaceOrigin(shot, *f.btnRec),
                            LoadPicture(":/faces/rec_lit.png", ScreenRatio())),
            0);
}

TEST_F(Scaled, TheAboutWindowShowsTheCreditsAndAnEvenlyOutlinedCloseButton) {
  const double r = ScreenRatio();
  TfrmAbout about;
  const QImage shot = Shown(about);
  EXPECT_EQ(about.size(), QSize(320, 240));
  const QImage picture = LoadPicture(":/pictures/credits.png", r);
  ASSERT_EQ(picture.size(), shot.size());
  const QRect clear(qRound(20 * r), qRound(92 * r), qRound(280 * r), qRound(80 * r));
  EXPECT_EQ(DifferingPixels(shot, clear.topLeft(), picture.copy(clear)), 0);
  const Outline o = MeasureOutline(shot, *about.btnClose);
  const int want = OutlineDevicePixels(r);
  EXPECT_EQ(o.left, want);
  EXPECT_EQ(o.right, want);
  EXPECT_EQ(o.top, want);
  EXPECT_EQ(o.bottom, want);
}

// Whether a device pixel of the no-sound note is its text's: the note darkens the
// picture under it to at most a quarter of its brightness; the text is yellow.
bool IsNoteText(const QImage& shot, int x, int y) {
  const QColor c = shot.pixelColor(x, y);
  return c.red() > 100 && c.green() > 90;
}

TEST_F(Scaled, TheNoSoundNoteShowsAllOfItsTextUnclippedAndCoversNoMoreThanItNeeds) {
  const double r = ScreenRatio();
  TfrmMain& f = CreateWithTrack();
  auto* note = new TNoSoundNote(&f);
  note->Tell(
      "pulseaudio: Could not setup connection to PulseAudio; pipewire: no PipeWire server "
      "answered; alsa: ALSA: Couldn't open audio device: No such file or directory");
  const QImage shot = Shown(f);
  const QString text = note->text();
  EXPECT_EQ(text, "No sound output. PARPBOX plays on silently and keeps trying.");
  EXPECT_EQ(note->accessibleDescription(),
            "Tried pulseaudio: Could not setup connection to PulseAudio; pipewire: no PipeWire "
            "server answered; alsa: ALSA: Couldn't open audio device: No such file or directory.");
  EXPECT_TRUE(note->isVisible());

  // Every line of the wrapped text inside the note, which lies inside the window and
  // clear of the Close button; one pixel narrower would take another line.
  const QRect inside = note->contentsRect();
  const QRect needed = note->fontMetrics().boundingRect(inside, Qt::TextWordWrap, text);
  EXPECT_TRUE(inside.contains(needed)) << needed.height() << " in " << inside.height();
  EXPECT_LE(note->heightForWidth(note->width()), note->height());
  EXPECT_GT(note->heightForWidth(note->width() - 1), note->height());
  EXPECT_TRUE(f.rect().contains(note->geometry()));
  EXPECT_LT(note->geometry().right(), f.btnClose->x());
  std::printf("ratio %.2f note %dx%d at (%d, %d), text %dx%d\n", r, note->width(), note->height(),
              note->x(), note->y(), needed.width(), needed.height());

  // The screen shows the text where the note is.
  const QRect device(QPoint(qCeil(note->x() * r), qCeil(note->y() * r)),
                     QPoint(qFloor((note->geometry().right() + 1) * r) - 1,
                            qFloor((note->geometry().bottom() + 1) * r) - 1));
  int textPixels = 0;
  for (int y = device.top(); y <= device.bottom(); ++y)
    for (int x = device.left(); x <= device.right(); ++x) textPixels += IsNoteText(shot, x, y);
  EXPECT_GT(textPixels, 200);
}

TEST(ScaledIcon, TheWindowIconHasADrawingForTheRatio) {
  const double r = ScreenRatio();
  const QIcon icon = WindowIcon();
  const QSize device(qRound(32 * PictureRatioFor(r)), qRound(32 * PictureRatioFor(r)));
  EXPECT_TRUE(icon.availableSizes().contains(device)) << device.width();
}

}  // namespace
