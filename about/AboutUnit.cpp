#include "about/AboutUnit.h"

#include <QApplication>
#include <QPointer>

#include "resources/Resources.h"

TfrmAbout::TfrmAbout() : TForm(320, 240) {
  setWindowTitle(QStringLiteral("About PARPBOX"));
  // Closing an About window never ends the program, and it does not keep it running.
  setAttribute(Qt::WA_QuitOnClose, false);
  KeyPreview = false;
  SetShowHint(false);

  RzBackground1 = new TRzBackground(this);
  RzBackground1->setGeometry(0, 0, 320, 240);
  RzBackground1->SetPicture(LoadPicture(":/pictures/credits.png"));

  btnClose = new TRzBmpButton(this);
  btnClose->setObjectName(QStringLiteral("btnClose"));
  btnClose->SetUp(LoadPicture(":/faces/close_up.png"));
  btnClose->SetDown(LoadPicture(":/faces/close_down.png"));
  btnClose->SetBounds(280, 8);
  btnClose->TabOrder = 0;
  // The button has no hint; a screen reader is told what it does all the same.
  btnClose->setAccessibleName(QStringLiteral("Close"));
  btnClose->setAccessibleDescription(QStringLiteral("Close the About window"));
  btnClose->OnClick = [this] { btnCloseClick(btnClose); };
}

void TfrmAbout::btnCloseClick(QObject*) {
  Close();
}

void ShowAbout() {
  auto* frmAbout = new TfrmAbout;
  // The window stays (hidden once closed) until the program leaves its message loop.
  QObject::connect(qApp, &QCoreApplication::aboutToQuit, qApp,
                   [w = QPointer<TfrmAbout>(frmAbout)] { delete w.data(); });
  frmAbout->CentreOnScreen();
  frmAbout->ShowModeless();
  frmAbout->btnClose->setFocus(Qt::ActiveWindowFocusReason);
}
