#include "platform/FileDialogs.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QStringList>
#include <utility>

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

// The Qt file dialog with the rules of the settings' options that it lacks, checked
// when the user accepts a name; a name that breaks one is refused with a warning
// and the dialog stays open, as on the system the options come from.
//
// Open: a name typed without extension finds the file whichever case its
// extension has, the default extension in lower case first (the case the Save
// dialog appends), then as given, then any other case in the folder; so does a
// name typed with the default extension in the wrong case.
// Save: the default extension is appended to a name typed without one, the folder
// of the name must exist (ofPathMustExist), and an existing file is replaced only
// once the user has agreed (ofOverwritePrompt).
class TCheckedFileDialog : public QFileDialog {
 public:
  TCheckedFileDialog(const TFileDialogSettings& s, QString ext)
      : QFileDialog(nullptr, QString::fromStdString(s.Title), QString::fromStdString(s.InitialDir)),
        settings_(s),
        ext_(std::move(ext)) {}

  // The file chosen, once the dialog has been accepted.
  std::optional<std::string> Chosen() const {
    if (!found_.isEmpty()) return found_.toStdString();
    const QStringList files = selectedFiles();
    if (files.isEmpty()) return std::nullopt;
    return files.first().toStdString();
  }

 protected:
  void accept() override {
    const QStringList files = selectedFiles();
    if (files.isEmpty()) return;
    const QFileInfo chosen(files.first());
    if (chosen.isDir()) {
      QFileDialog::accept();  // a folder typed as a name opens it
      return;
    }
    if (settings_.Kind == TFileDialogKind::Open && (settings_.Options & ofFileMustExist)) {
      if (!chosen.exists()) {
        const QString found = WithExtensionInAnyCase(chosen);
        if (found.isEmpty()) {
          QMessageBox::warning(
              this, windowTitle(),
              QFileDialog::tr("%1\nFile not found.\nPlease verify the correct file name was given.")
                  .arg(NameAsTyped(chosen).fileName()));
          return;
        }
        // Qt's own accept() would take the name as typed again; this is the file.
        found_ = found;
        QDialog::accept();
        return;
      }
    } else if (settings_.Kind == TFileDialogKind::Save) {
      // The default extension is appended here, not by Qt, which tests a name
      // typed without extension for a folder in the current directory of the
      // process instead of the dialog's, and so turns a folder typed as a name
      // into a file name.
      QFileInfo file = chosen;
      if (!ext_.isEmpty() && !file.fileName().contains('.')) {
        file = QFileInfo(file.filePath() + '.' + ext_);
      }
      if (file.isDir()) {
        setDirectory(file.absoluteFilePath());
        return;
      }
      if ((settings_.Options & ofPathMustExist) && !QFileInfo(file.path()).isDir()) {
        QMessageBox::warning(this, windowTitle(),
                             QFileDialog::tr("%1\nDirectory not found.\nPlease verify the "
                                             "correct directory name was given.")
                                 .arg(QDir::toNativeSeparators(file.path())));
        return;
      }
      if ((settings_.Options & ofOverwritePrompt) && file.exists() &&
          QMessageBox::warning(this, windowTitle(),
                               QFileDialog::tr("%1 already exists.\nDo you want to replace it?")
                                   .arg(file.fileName()),
                               QMessageBox::Yes | QMessageBox::No,
                               QMessageBox::No) != QMessageBox::Yes) {
        return;
      }
      found_ = file.filePath();
      QDialog::accept();
      return;
    }
    QFileDialog::accept();
  }

 private:
  // The name as the Open dialog reports it: with the default extension appended
  // when it was typed without one.
  QFileInfo NameAsTyped(const QFileInfo& chosen) const {
    if (ext_.isEmpty() || chosen.fileName().contains('.')) return chosen;
    return QFileInfo(chosen.filePath() + '.' + ext_);
  }

  // The existing file that a name stands for when its extension is the default
  // one in any case, or left off; empty when there is none.
  QString WithExtensionInAnyCase(const QFileInfo& chosen) const {
    if (ext_.isEmpty()) return {};
    QString base = chosen.fileName();
    const QString dotExt = '.' + ext_;
    if (base.endsWith(dotExt, Qt::CaseInsensitive)) {
      base.chop(dotExt.size());
    } else if (base.contains('.')) {
      return {};
    }
    const QDir folder = chosen.dir();
    for (const QString& candidate :
         {base + dotExt.toLower(), base + dotExt, base + dotExt.toUpper()}) {
      const QFileInfo info(folder, candidate);
      if (info.exists() && !info.isDir()) return info.filePath();
    }
    // Only the extension's case may differ: the rest of the name is as typed.
    const QFileInfoList entries =
        folder.entryInfoList(QDir::Files | QDir::System | QDir::Hidden, QDir::Name);
    for (const QFileInfo& entry : entries) {
      const QString name = entry.fileName();
      if (name.size() == base.size() + dotExt.size() && name.startsWith(base) &&
          name.endsWith(dotExt, Qt::CaseInsensitive)) {
        return entry.filePath();
      }
    }
    return {};
  }

  const TFileDialogSettings& settings_;
  const QString ext_;
  QString found_;
};

}  // namespace

std::optional<std::string> QtFileDialogService::Execute(const TFileDialogSettings& s) {
  QString ext = QString::fromStdString(s.DefaultExt);
  if (ext.startsWith(QStringLiteral("*."))) ext = ext.mid(2);
  TCheckedFileDialog dialog(s, ext);
  // Qt's own dialog, so that the checks above run wherever the program runs.
  dialog.setOption(QFileDialog::DontUseNativeDialog);
  dialog.setNameFilters(QtFilters(s.Filter));
  // Any name may be typed; accept() applies the rules of the options.
  dialog.setFileMode(QFileDialog::AnyFile);
  if (s.Kind == TFileDialogKind::Save) {
    // accept() appends the extension and asks before an existing file is replaced.
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setOption(QFileDialog::DontConfirmOverwrite);
  } else {
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    // For a file that must exist, accept() finds the extension in whichever case
    // the file has it.
    if (!(s.Options & ofFileMustExist)) dialog.setDefaultSuffix(ext);
  }
  dialog.setSizeGripEnabled(s.Options & ofEnableSizing);
  if (dialog.exec() != QDialog::Accepted) return std::nullopt;
  return dialog.Chosen();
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
