// PARPBOX: a keyboard soundboard that plays along with one backing track.

#include <QApplication>
#include <QIcon>
#include <QLabel>
#include <QPixmap>
#include <cstdio>
#include <cstdlib>

#include "main/LazyAudio.h"
#include "main/MainUnit.h"
#include "platform/Application.h"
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

}  // namespace

int main(int argc, char** argv) {
  if (!IsSet("QT_QPA_PLATFORM") && !IsSet("DISPLAY") && !IsSet("WAYLAND_DISPLAY")) {
    std::fprintf(stderr,
                 "%sneither DISPLAY nor WAYLAND_DISPLAY is set. Start PARPBOX from a desktop "
                 "session.\n",
                 kNoDisplay);
    return 1;
  }
  gQtMessages = qInstallMessageHandler(StartupMessages);
  QApplication app(argc, argv);
  qInstallMessageHandler(gQtMessages);
  if (!gPlatformWarning.isEmpty()) qWarning("%s", qPrintable(gPlatformWarning));
  InitParpboxResources();
  Application().Title = "PARPBOX";
  QApplication::setApplicationName(QString::fromStdString(Application().Title));
  QApplication::setApplicationVersion("1.1.1.1");
  QApplication::setWindowIcon(QIcon(QPixmap::fromImage(LoadPicture(":/pictures/icon.png"))));

  TLazyAudio audio;
  TfrmMain frmMain(audio, audio);
  if (!frmMain.StartedUp()) return 1;

  // Without a sound output the program plays on silently; the user is told once
  // per outage, on the window itself and on stderr, with no box that would stop
  // the keys. The note goes when the sound comes back.
  auto* notice = new QLabel(&frmMain);
  notice->setGeometry(8, 8, 264, 56);
  notice->setWordWrap(true);
  notice->setStyleSheet("QLabel { background: rgba(0, 0, 0, 190); color: #ffd24a; padding: 3px; }");
  notice->setFocusPolicy(Qt::NoFocus);
  notice->setAttribute(Qt::WA_TransparentForMouseEvents);
  notice->hide();
  audio.OnOutputState = [notice](const TOutputState& state) {
    if (state.open) {
      notice->hide();
      return;
    }
    const std::string text = TLazyAudio::NoSoundText(state.tried);
    std::fprintf(stderr, "PARPBOX: %s\n", text.c_str());
    notice->setText(QString::fromStdString(text));
    notice->show();
  };

  frmMain.CentreOnScreen();
  frmMain.ShowModeless();
  frmMain.btnClose->setFocus();
  return QApplication::exec();
}
