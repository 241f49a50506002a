/*
 * Implements the application singleton's program path, quit request and error box. Also derives
 * the program folder, the dialogs' start folder and the full stop added to error texts.
 */
#include "platform/Application.h"

#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <climits>

#include "engine/Errors.h"
#include "platform/MessageBoxes.h"

TApplication& TApplication::Instance() {
  static TApplication app;
  return app;
}

std::string TApplication::ExeName() const {
  if (!exeOverride_.empty()) return exeOverride_;
  char buf[PATH_MAX];
  // readlink adds no terminating null, so the returned length cuts the string, with one byte kept
  // spare. An error or an empty result gives an empty path.
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return {};
  return std::string(buf, static_cast<size_t>(n));
}

void TApplication::Terminate() {
  terminated_ = true;
  // Queued, so the loop ends once the current event has been handled.
  QMetaObject::invokeMethod(QCoreApplication::instance(), &QCoreApplication::quit,
                            Qt::QueuedConnection);
}

void TApplication::HandleException(const std::exception& e) {
  // The dynamic_cast also matches any class derived from EAbort, which likewise passes without a
  // box.
  if (dynamic_cast<const EAbort*>(&e)) return;
  ShowExceptionText(e.what());
}

void TApplication::ShowExceptionText(const std::string& text) noexcept {
  try {
    CurrentMessageBoxes().Show(Title, WithFullStop(text), TMsgDlgType::mtError);
  } catch (...) {
    // The box itself failed: there is nowhere left to report it.
  }
}

std::string ProgramFolder(const std::string& exePath) {
  auto cut = exePath.find_last_of('/');
  if (cut == std::string::npos) return {};
  return exePath.substr(0, cut + 1);
}

std::string DialogStartFolder(const std::string& programFolder) {
  if (!programFolder.empty() && access(programFolder.c_str(), W_OK) == 0) return programFolder;
  QString folder = QStandardPaths::writableLocation(QStandardPaths::MusicLocation);
  if (folder.isEmpty() || !QFileInfo(folder).isDir()) folder = QDir::homePath();
  if (!folder.endsWith('/')) folder += '/';
  return folder.toStdString();
}

std::string WithFullStop(const std::string& message) {
  // The cast to unsigned makes a final byte above 127 count as after '.'. So "Done" becomes
  // "Done.", while "Done." and "Done!" stay as they are, '!' sorting before '.'.
  if (!message.empty() && static_cast<unsigned char>(message.back()) > '.') return message + ".";
  return message;
}
