// PARPBOX: a keyboard soundboard that plays along with one backing track.

#include <unistd.h>

#include <QApplication>
#include <cstdio>
#include <cstdlib>

#include "engine/audio/AudioSink.h"
#include "engine/audio/ClipLibrary.h"
#include "main/EarlyTrackOpen.h"
#include "main/LazyAudio.h"
#include "main/MainUnit.h"
#include "main/NoSoundNote.h"
#include "main/StartupTrace.h"
#include "platform/Application.h"
#include "platform/MessageBoxes.h"
#include "resources/Resources.h"

namespace {

// Without a display Qt would end the program with an abort and its own words
// about reinstalling; PARPBOX says what is missing and ends with status 1.
constexpr const char* kNoDisplay = "PARPBOX needs a graphical display: ";

bool IsSet(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0';
}

QtMessageHandler gQtMessages = nullptr;
QString gPlatformWarning;  // the platform plugin's first word as it started

void StartupMessages(QtMsgType type, const QMessageLogContext& context, const QString& text) {
  if (type == QtFatalMsg) {
    const QString why = gPlatformWarning.isEmpty() ? QString("no window system could be reached")
                                                   : gPlatformWarning;
    std::fprintf(stderr, "%s%s.\n", kNoDisplay, qPrintable(why));
    std::_Exit(1);
  }
  // The platform plugin's own words while it starts: the first says why it failed.
  if (QByteArray(context.category).startsWith("qt.qpa")) {
    if (gPlatformWarning.isEmpty()) gPlatformWarning = text;
    return;
  }
  if (gQtMessages) {
    gQtMessages(type, context, text);
  } else {
    std::fprintf(stderr, "%s\n", qPrintable(qFormatLogMessage(type, context, text)));
  }
}

// Notes the first paint of the main window for the start-up trace.
class FirstPaintWatch : public QObject {
 public:
  explicit FirstPaintWatch(QWidget* window) : window_(window) {}
  bool eventFilter(QObject* watched, QEvent* e) override {
    if (e->type() == QEvent::Paint && watched->isWidgetType() &&
        static_cast<QWidget*>(watched)->window() == window_) {
      startup_trace::FirstPaint();
      QCoreApplication::instance()->removeEventFilter(this);
    }
    return false;
  }

 private:
  QWidget* window_;
};

}  // namespace

int Run(int argc, char** argv) {
  if (!IsSet("QT_QPA_PLATFORM") && !IsSet("DISPLAY") && !IsSet("WAYLAND_DISPLAY")) {
    std::fprintf(stderr,
                 "%sneither DISPLAY nor WAYLAND_DISPLAY is set. Start PARPBOX from a desktop "
                 "session.\n",
                 kNoDisplay);
    return 1;
  }
  startup_trace::Mark("main");
  QuietSoundLibraryLogs();
  SetPulseAudioStreamRole();
  // The track begins to open now, while the application starts and the window is
  // drawn; FormCreate waits for it where it opens the track. The sound output opens
  // after the window is up (the engine's first service tick).
  // Without a track nothing is opened: FormCreate then says so and the program ends.
  TLazyAudio audio;
  TEarlyTrackOpen track(audio);
  const std::string trackPath = ProgramFolder(Application().ExeName()) + TrackFileName;
  if (RegularFileExists(trackPath)) track.Begin(trackPath);

  gQtMessages = qInstallMessageHandler(StartupMessages);
  QApplication app(argc, argv);
  qInstallMessageHandler(gQtMessages);
  if (!gPlatformWarning.isEmpty()) qWarning("%s", qPrintable(gPlatformWarning));
  startup_trace::Mark("application");
  InitParpboxResources();
  Application().Title = "PARPBOX";
  QApplication::setApplicationName(QString::fromStdString(Application().Title));
  QApplication::setApplicationVersion("1.1.1.1");
  // The desktop entry the windows belong to: on Wayland it is the app id, by which the
  // dock and the task switcher find the entry's name and icon; on X11 a window property.
  QGuiApplication::setDesktopFileName(QStringLiteral("org.parpbox.Parpbox"));
  QApplication::setWindowIcon(WindowIcon());
  startup_trace::Mark("resources");
  // The clips are in a library of their own beside the program; without it every key
  // would be silent, so a missing or damaged one is said before anything is shown.
  if (const std::string& problem = InstalledClipLibrary().error; !problem.empty()) {
    std::fprintf(stderr, "PARPBOX: %s\n", problem.c_str());
    CurrentMessageBoxes().Show(Application().Title, problem, TMsgDlgType::mtError);
    return 1;
  }
  startup_trace::Mark("clips");

  TfrmMain frmMain(track, audio);
  if (!frmMain.StartedUp()) return 1;
  audio.StartService();  // the track's open has ended: the engine is the GUI thread's now
  FirstPaintWatch watch(&frmMain);
  if (lcStartup().isDebugEnabled()) app.installEventFilter(&watch);

  // Without a sound output the program plays on silently; the user is told once
  // per outage, on the window itself (in short) and on stderr (with what was tried),
  // with no box that would stop the keys. The note goes when the sound comes back.
  // It is made at the first outage: its style sheet would cost the first paint a
  // style of its own.
  audio.OnOutputState =
      [&frmMain, notice = static_cast<TNoSoundNote*>(nullptr)](const TOutputState& state) mutable {
        if (state.open) {
          if (notice) notice->hide();
          return;
        }
        std::fprintf(stderr, "PARPBOX: %s\n", TLazyAudio::NoSoundText(state.tried).c_str());
        if (!notice) notice = new TNoSoundNote(&frmMain);
        notice->Tell(state.tried);
      };

  frmMain.CentreOnScreen();
  frmMain.ShowModeless();
  frmMain.btnClose->setFocus();
  startup_trace::Mark("shown");
  return QApplication::exec();
}

int main(int argc, char** argv) {
  const int code = Run(argc, argv);
  // A sound library still holds a thread of ours (a close or an open blocked on a
  // stopped or half-gone server): the process ends now, without exit's handlers and
  // static destructors, which would run beside it. Everything of the user's is
  // written already (a record file writes each record as it comes).
  if (AudioEngine::ThreadsLeftBehind() > 0) {
    std::fflush(nullptr);
    _exit(code);
  }
  return code;
}
