/*
 * Shows Qt's modal boxes and beep, and keeps one process-wide pointer to the MessageBoxes in use.
 * It starts at a static QtMessageBoxes, SetMessageBoxes swaps it, and CurrentMessageBoxes returns
 * whatever is installed when called.
 */
#include "platform/MessageBoxes.h"

#include <QApplication>
#include <QMessageBox>
#include <QString>

void QtMessageBoxes::Beep() {
  QApplication::beep();
}

void QtMessageBoxes::Show(const std::string& caption, const std::string& text, TMsgDlgType type) {
  // A type outside the four cases keeps this error icon.
  QMessageBox::Icon icon = QMessageBox::Critical;
  switch (type) {
    case TMsgDlgType::mtWarning:
      icon = QMessageBox::Warning;
      break;
    case TMsgDlgType::mtError:
      icon = QMessageBox::Critical;
      break;
    case TMsgDlgType::mtInformation:
      icon = QMessageBox::Information;
      break;
    case TMsgDlgType::mtConfirmation:
      icon = QMessageBox::Question;
      break;
  }
  // A carriage return alone starts a new line, as a line feed does.
  QString body = QString::fromLocal8Bit(text.c_str());
  // Pairs go first, so "a\r\nb" breaks once, not twice.
  body.replace(QStringLiteral("\r\n"), QStringLiteral("\n")).replace(QChar('\r'), QChar('\n'));
  QMessageBox box(icon, QString::fromLocal8Bit(caption.c_str()), body, QMessageBox::Ok);
  box.setDefaultButton(QMessageBox::Ok);
  box.setEscapeButton(QMessageBox::Ok);
  box.exec();
}

namespace {
QtMessageBoxes qtBoxes;
MessageBoxes* current = &qtBoxes;
}  // namespace

MessageBoxes& CurrentMessageBoxes() {
  return *current;
}

void SetMessageBoxes(MessageBoxes* boxes) {
  // Null falls back to the Qt boxes, so current is never null and CurrentMessageBoxes can
  // dereference it.
  current = boxes ? boxes : &qtBoxes;
}
