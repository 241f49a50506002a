// PARPBOX: a keyboard soundboard that plays along with one backing track.

#include <QApplication>
#include <QIcon>
#include <QPixmap>

#include "main/LazyAudio.h"
#include "main/MainUnit.h"
#include "platform/Application.h"
#include "resources/Resources.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  InitParpboxResources();
  Application().Title = "PARPBOX";
  QApplication::setApplicationName(QString::fromStdString(Application().Title));
  QApplication::setApplicationVersion("1.1.1.1");
  QApplication::setWindowIcon(QIcon(QPixmap::fromImage(LoadPicture(":/pictures/icon.png"))));

  TLazyAudio audio;
  TfrmMain frmMain(audio, audio);
  if (!frmMain.StartedUp()) return 1;

  frmMain.CentreOnScreen();
  frmMain.ShowModeless();
  frmMain.btnClose->setFocus();
  return QApplication::exec();
}
