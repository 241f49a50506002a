#include "main/MainUnit.h"

#include <sys/stat.h>

#include <QGuiApplication>
#include <QWindow>
#include <algorithm>
#include <climits>
#include <exception>

#include "about/AboutUnit.h"
#include "engine/Errors.h"
#include "engine/FileIdentity.h"
#include "engine/audio/MonotonicClock.h"
#include "main/StartupTrace.h"
#include "platform/Application.h"
#include "platform/KeyMoment.h"
#include "resources/Resources.h"
#include "soundpad/SoundPad.h"
#include "standard/Standard.h"

Q_LOGGING_CATEGORY(lcStartup, "parpbox.startup", QtInfoMsg)

namespace {

constexpr int kStartDelay = 100;  // from opening a performance to the tick that starts the track
constexpr const char* kFilter = "ASS Files|*.ASS";

QImage Face(const std::string& button, const char* face) {
  return LoadPicture(":/faces/" + button + "_" + face + ".png");
}

// Why a file chosen for a new take is refused, or empty when it may be recorded:
// recording empties the file it is given, so the backing track or the program file
// would be destroyed.
std::string RefusedTakeMessage(const std::string& take, const std::string& appFolder,
                               const std::string& exeName) {
  const std::string another = "\rPlease choose another name for your ASS file.";
  if (SameFile(take, appFolder + TrackFileName)) {
    return std::string("That file is the MP3 I play along with, and recording would destroy it!") +
           another;
  }
  if (SameFile(take, exeName)) {
    return std::string("That file is PARPBOX itself, and recording would destroy it!") + another;
  }
  return {};
}

}  // namespace

bool RegularFileExists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool MovedByWindowSystem(const QString& platformName) {
  // Qt's Wayland plugins are "wayland", "wayland-egl", "wayland-brcm" and
  // "wayland-xcomposite-egl"/"-glx": every one of them a Wayland client.
  return platformName == QLatin1String("wayland") ||
         platformName.startsWith(QLatin1String("wayland-"));
}

std::string MissingTrackMessage() {
  return std::string("The MP3 file I want to play doesn't exist in the application's folder!") +
         "\r" + "Please make sure \"" + TrackFileName + "\" coexists with PARPBOX.";
}

TfrmMain::TfrmMain(TrackDevice& trackDevice, SoundPlayer& sounds)
    : TForm(320, 240), MediaPlayer(trackDevice), sounds_(sounds) {
  setWindowTitle(QString::fromStdString(Application().Title));
  KeyPreview = true;
  SetShowHint(true);

  Background = new TRzBackground(this);
  Background->SetPicture(LoadPicture(":/pictures/main.png"));
  Background->OnMouseDown = [this](TMouseButton b, TShiftState s, int x, int y) {
    BackgroundMouseDown(Background, b, s, x, y);
  };
  Background->OnMouseMove = [this](TShiftState s, int x, int y) {
    BackgroundMouseMove(Background, s, x, y);
  };
  Background->OnMouseUp = [this](TMouseButton b, TShiftState s, int x, int y) {
    BackgroundMouseUp(Background, b, s, x, y);
  };

  btnClose =
      MakeButton("close", "Close", 280, 8, 1, "Exit PARPBOX", false, &TfrmMain::btnCloseClick);
  btnPlay = MakeButton("play", "Play", 64, 178, 2, "Play Orvin's Gridrunner Remix", true,
                       &TfrmMain::btnPlayClick);
  btnPause =
      MakeButton("pause", "Pause", 109, 50, 3, "Pause the Remix", true, &TfrmMain::btnPauseClick);
  btnPause->setVisible(false);
  btnStop = MakeButton("stop", "Stop", 16, 178, 4, "Stop (and Rewind) the Remix", false,
                       &TfrmMain::btnStopClick);
  btnAbout = MakeButton("about", "About", 272, 178, 5, "What the blinking flip is this all about?",
                        false, &TfrmMain::btnAboutClick);
  btnRec = MakeButton("rec", "Record", 144, 178, 6,
                      "Click to set up a recording. If this button is glowing, a recording will "
                      "start when you press the PLAY button.",
                      true, &TfrmMain::btnRecClick);
  ImageList.Add(LoadPicture(":/faces/rec_unlit.png"));
  ImageList.Add(LoadPicture(":/faces/rec_lit.png"));
  RecordTimer.OnTimer = [this] { Application().Guarded([this] { RecordTimerTimer(nullptr); }); };

  SaveDialog.settings.Title = "Enter the ASS name to save your farts in!";
  SaveDialog.settings.Filter = kFilter;
  SaveDialog.settings.DefaultExt = "ass";
  SaveDialog.settings.Options =
      ofOverwritePrompt | ofHideReadOnly | ofPathMustExist | ofEnableSizing;

  btnOpen = MakeButton("open", "Open", 192, 178, 7, "Play back a file you've previously recorded.",
                       true, &TfrmMain::btnOpenClick);
  PlayTimer.OnTimer = [this] { Application().Guarded([this] { PlayTimerTimer(nullptr); }); };

  OpenDialog.settings.Title = "Choose an ASS file to play back!";
  OpenDialog.settings.Filter = kFilter;
  OpenDialog.settings.DefaultExt = "*.ASS";
  OpenDialog.settings.Options = ofHideReadOnly | ofPathMustExist | ofFileMustExist | ofEnableSizing;

  MediaPlayer.Visible = false;
  MediaPlayer.AutoRewind = true;

  OnKeyDown = [this](uint16_t& key, TShiftState shift) { FormKeyDown(this, key, shift); };
  startup_trace::Mark("pictures");

  Application().Guarded([this] { FormCreate(this); });
  // Started only now, so that no tick runs inside a box that start-up shows.
  if (startedUp_) RecordTimer.SetEnabled(true);
}

TfrmMain::~TfrmMain() {
  // Destroying the media player closes its device, so the track stops.
  MediaPlayer.Close();
}

TRzBmpButton* TfrmMain::MakeButton(const char* name, const char* spokenName, int left, int top,
                                   int tabOrder, const char* hint, bool hasDisabledFace,
                                   void (TfrmMain::*handler)(QObject*)) {
  auto* button = new TRzBmpButton(this);
  button->setObjectName(QString("btn%1").arg(name));
  button->SetUp(Face(name, "up"));
  button->SetDown(Face(name, "down"));
  if (hasDisabledFace) button->SetDisabled(Face(name, "disabled"));
  button->SetBounds(left, top);
  button->SetHint(hint);
  // What a screen reader calls the button; the hint follows as its description.
  button->setAccessibleName(QString::fromUtf8(spokenName));
  button->TabOrder = tabOrder;
  button->OnClick = [this, button, handler] { (this->*handler)(button); };
  return button;
}

// --- Start-up, dragging, closing -------------------------------------------------

void TfrmMain::FormCreate(QObject*) {
  AppFolder = ProgramFolder(Application().ExeName());
  const std::string trackPath = AppFolder + TrackFileName;
  if (!RegularFileExists(trackPath)) {
    ShowErrorBox(MissingTrackMessage(), false);
    return;  // the program ends without showing the window
  }
  startedUp_ = true;
  const std::string dialogFolder = DialogStartFolder(AppFolder);
  SaveDialog.settings.InitialDir = dialogFolder;
  OpenDialog.settings.InitialDir = dialogFolder;
  Recording = false;
  BlinkPhase = false;
  PlayingBack = false;
  MediaPlayer.FileName = trackPath;
  MediaPlayer.Shareable = true;
  startup_trace::Mark("form-create");
  MediaPlayer.Open();  // the sound output opens once the window is up
  startup_trace::Mark("track-open");
  MediaPlayer.SetTimeFormat(TMPTimeFormats::tfMilliseconds);
}

void TfrmMain::btnCloseClick(QObject*) {
  Application().Terminate();
}

void TfrmMain::btnAboutClick(QObject*) {
  ShowAbout();
}

void TfrmMain::BackgroundMouseDown(QObject*, TMouseButton button, TShiftState, int32_t x,
                                   int32_t y) {
  if (button != TMouseButton::mbLeft) return;
  DragX = x;
  DragY = y;
  Background->setCursor(Qt::ClosedHandCursor);
  // Where the window system does not let a program place its own windows, the
  // window system moves it along with the pointer instead.
  if (MovedByWindowSystem(QGuiApplication::platformName()) && windowHandle()) {
    windowHandle()->startSystemMove();
  }
}

void TfrmMain::BackgroundMouseMove(QObject*, TShiftState shift, int32_t x, int32_t y) {
  if (shift != ssLeft) return;
  SetLeft(Left() + x - DragX);
  SetTop(Top() + y - DragY);
}

void TfrmMain::BackgroundMouseUp(QObject*, TMouseButton, TShiftState, int32_t, int32_t) {
  Background->setCursor(Qt::ArrowCursor);
}

// --- Keys ------------------------------------------------------------------------

void TfrmMain::FormKeyDown(QObject*, uint16_t& key, TShiftState) {
  // The key's clip sounds a constant time after the key's own moment (the event's
  // time, or now when the key did not come through the window's key path).
  const int64_t moment = KeyMoment() >= 0 ? KeyMoment() : MonotonicNs();
  SoundPadKeyDown(key, {Recording, MediaPlayer, sounds_,
                        [this](int32_t position, int clip) {
                          PerfFile.Write({position, static_cast<uint8_t>(clip)});
                          lastRecordPosition_ = std::max(lastRecordPosition_, position);
                        },
                        moment});
}

// --- Transport -------------------------------------------------------------------

void TfrmMain::btnPlayClick(QObject*) {
  if (MediaPlayer.Mode() != TMPModes::mpStopped) return;
  // A recording run whose track has just reached its end keeps its file until the
  // end-of-track watch closes it with its end marker; starting again now would
  // empty that file and lose the run.
  if (Recording && PerfFile.IsOpen()) return;
  if (!Recording) btnRec->setEnabled(false);
  btnOpen->setEnabled(false);
  MediaPlayer.Play();
  if (Recording) BeginRecordingFile();
}

void TfrmMain::btnStopClick(QObject*) {
  StopAndRewind();
}

void TfrmMain::btnPauseClick(QObject*) {
  MediaPlayer.Pause();
}

void TfrmMain::StopAndRewind() {
  if (Recording) EndRecording();
  if (PlayingBack) EndPlayback();
  btnRec->setEnabled(true);
  btnOpen->setEnabled(true);
  MediaPlayer.Stop();
  MediaPlayer.Rewind();
}

void TfrmMain::RecordTimerTimer(QObject*) {
  QImage picture = ImageList.NewPicture();
  int face = 0;
  if (Recording) {
    BlinkPhase = !BlinkPhase;
    face = BlinkPhase ? 0 : 1;
  }
  ImageList.Draw(picture, face);
  if (MediaPlayer.Mode() == TMPModes::mpStopped) {
    const int32_t position = MediaPlayer.Position();
    if (position >= MediaPlayer.Length()) StopAndRewind();
  }
  btnRec->SetUp(picture);
}

// --- Recorder --------------------------------------------------------------------

void TfrmMain::btnRecClick(QObject*) {
  if (Recording) return;
  if (!SaveDialog.Execute()) return;
  const std::string refusal =
      RefusedTakeMessage(SaveDialog.FileName, AppFolder, Application().ExeName());
  if (!refusal.empty()) {
    ShowErrorBox(refusal, false);
    return;  // nothing armed, nothing created
  }
  Recording = true;
  btnOpen->setEnabled(false);
  PerfFile.Assign(SaveDialog.FileName);
  MediaPlayer.Stop();
  MediaPlayer.Rewind();
}

void TfrmMain::BeginRecordingFile() {
  lastRecordPosition_ = INT32_MIN;
  PerfFile.Rewrite();
  btnOpen->setEnabled(false);
}

void TfrmMain::EndRecording() {
  // Where the run ends, but never before the clip of the last key recorded.
  const int32_t position = std::max(MediaPlayer.Position(), lastRecordPosition_);
  if (PerfFile.IsOpen()) {
    try {
      PerfFile.Write({position, CodeEnd});
      PerfFile.Write({position, CodeEnd});
    } catch (const EInOutError&) {
      // Reported by nobody: the run ends all the same, keeping the records written.
    }
    PerfFile.Close();
  }
  Recording = false;
  btnOpen->setEnabled(true);
}

// --- Player ----------------------------------------------------------------------

void TfrmMain::btnOpenClick(QObject*) {
  if (!OpenDialog.Execute()) return;
  MediaPlayer.Stop();
  MediaPlayer.Rewind();
  PerfFile.Assign(OpenDialog.FileName);
  PerfFile.Reset();
  PlayTimer.SetInterval(kStartDelay);
  player_.Begin([this] { return PerfFile.Read(); });
  NextCode = CodeStart;
  PlayTimer.SetEnabled(true);
  PlayingBack = true;
  btnRec->setEnabled(false);
  btnPlay->setEnabled(false);
  btnPause->setEnabled(false);
  btnOpen->setEnabled(false);
}

void TfrmMain::PlayTimerTimer(QObject*) {
  // The player performs what is due and says when it wants to be called again;
  // the timer only brings that moment.
  const TPlayerStep step = player_.Step();
  NextCode = player_.NextCode();
  switch (step) {
    case TPlayerStep::Wait:
      if (player_.Delay() > 0) {
        PlayTimer.SetInterval(static_cast<int>(std::min<int64_t>(player_.Delay(), INT32_MAX)));
      } else {
        PlayTimer.TickAtOnce();
      }
      break;
    case TPlayerStep::TrackAtEnd:
      // The end-of-track watch ends the run; until then the timer looks in now and then.
      PlayTimer.SetInterval(kStartDelay);
      break;
    case TPlayerStep::Ended:
      EndPlayback();
      break;
    case TPlayerStep::ReadFailed:
      EndPlayback();
      std::rethrow_exception(player_.Error());
  }
}

void TfrmMain::EndPlayback() {
  PlayingBack = false;
  btnRec->setEnabled(true);
  btnOpen->setEnabled(true);
  btnPlay->setEnabled(true);
  btnPause->setEnabled(true);
  PlayTimer.SetEnabled(false);
  PerfFile.Close();
}
