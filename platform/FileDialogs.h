#pragma once

#include <optional>
#include <string>

enum TOpenOption : unsigned {
  ofOverwritePrompt = 1 << 0,
  ofHideReadOnly = 1 << 1,
  ofPathMustExist = 1 << 2,
  ofFileMustExist = 1 << 3,
  ofEnableSizing = 1 << 4,
};

enum class TFileDialogKind { Open, Save };

// The settings of one file dialog. Filter is "Description|pattern" pairs joined by "|".
struct TFileDialogSettings {
  TFileDialogKind Kind = TFileDialogKind::Open;
  std::string Title;
  std::string Filter;
  std::string DefaultExt;
  std::string InitialDir;
  unsigned Options = 0;
};

// Shows a modal file dialog; nullopt when the user cancels. Tests install their own.
class FileDialogService {
 public:
  virtual ~FileDialogService() = default;
  virtual std::optional<std::string> Execute(const TFileDialogSettings& settings) = 0;
};

// Qt's own QFileDialog (never the desktop's native one). The patterns also list
// files whose names differ only in case, since file names on this system are
// case-sensitive; Open finds a name typed without extension whichever case the
// file's extension has, and Save refuses a folder that does not exist.
class QtFileDialogService : public FileDialogService {
 public:
  std::optional<std::string> Execute(const TFileDialogSettings& settings) override;
};

FileDialogService& CurrentFileDialogs();
// Installs a replacement (not owned); nullptr restores the Qt dialogs.
void SetFileDialogs(FileDialogService* service);

// A file dialog component: settings, plus the file name chosen last.
class TFileDialog {
 public:
  explicit TFileDialog(TFileDialogKind kind) { settings.Kind = kind; }
  TFileDialogSettings settings;
  std::string FileName;
  // Shows the dialog; true and FileName set when the user chose a file.
  bool Execute();
};

class TOpenDialog : public TFileDialog {
 public:
  TOpenDialog() : TFileDialog(TFileDialogKind::Open) {}
};

class TSaveDialog : public TFileDialog {
 public:
  TSaveDialog() : TFileDialog(TFileDialogKind::Save) {}
};
