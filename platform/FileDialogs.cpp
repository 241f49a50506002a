#include "platform/FileDialogs.h"

#include <QFileDialog>
#include <QStringList>

namespace {

// "ASS Files|*.ASS" -> "ASS Files (*.ASS *.ass)": each pattern also in lower and upper case.
QStringList QtFilters(const std::string& filter) {
  QStringList parts = QString::fromStdString(filter).split('|');
  QStringList result;
  for (int i = 0; i + 1 < parts.size(); i += 2) {
    QStringList patterns;
    for (const QString& p : parts[i + 1].split(';', Qt::SkipEmptyParts)) {
      for (const QString& v : {p, p.toLower(), p.toUpper()}) {
        if (!patterns.contains(v)) patterns << v;
      }
    }
    result << QStringLiteral("%1 (%2)").arg(parts[i], patterns.join(' '));
  }
  return result;
}

}  // namespace

std::optional<std::string> QtFileDialogService::Execute(const TFileDialogSettings& s) {
  QFileDialog dialog(nullptr, QString::fromStdString(s.Title),
                     QString::fromStdString(s.InitialDir));
  dialog.setNameFilters(QtFilters(s.Filter));
  QString ext = QString::fromStdString(s.DefaultExt);
  if (ext.startsWith(QStringLiteral("*."))) ext = ext.mid(2);
  dialog.setDefaultSuffix(ext);
  if (s.Kind == TFileDialogKind::Save) {
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setOption(QFileDialog::DontConfirmOverwrite, !(s.Options & ofOverwritePrompt));
  } else {
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setFileMode((s.Options & ofFileMustExist) ? QFileDialog::ExistingFile
                                                     : QFileDialog::AnyFile);
  }
  dialog.setSizeGripEnabled(s.Options & ofEnableSizing);
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
  return dialog.selectedFiles().first().toStdString();
}

namespace {
QtFileDialogService qtDialogs;
FileDialogService* current = &qtDialogs;
}  // namespace

FileDialogService& CurrentFileDialogs() {
  return *current;
}

void SetFileDialogs(FileDialogService* service) {
  current = service ? service : &qtDialogs;
}

bool TFileDialog::Execute() {
  std::optional<std::string> chosen = CurrentFileDialogs().Execute(settings);
  if (!chosen) return false;
  FileName = *chosen;
  return true;
}
