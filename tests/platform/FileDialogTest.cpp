// The real Qt file dialogs, driven as a user does: a name typed into the dialog's
// own line edit and Enter pressed, with every warning the dialog shows answered.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <optional>
#include <string>

#include "platform/FileDialogs.h"

namespace {

// What became of one typed name.
struct TOutcome {
  std::optional<std::string> chosen;  // what the dialog returned
  std::string warning;                // the text of the warning it showed, if any
  bool stayedOpen = false;            // still open after Enter
  std::string folderAfter;            // the folder it showed then
};

// The settings the main window gives its two dialogs.
TFileDialogSettings OpenSettings(const QString& folder) {
  return {
      TFileDialogKind::Open, "Choose an ASS file to play back!",
      "ASS Files|*.ASS",     "*.ASS",
      folder.toStdString(),  ofHideReadOnly | ofPathMustExist | ofFileMustExist | ofEnableSizing};
}
TFileDialogSettings SaveSettings(const QString& folder) {
  return {
      TFileDialogKind::Save, "Enter the ASS name to save your farts in!",
      "ASS Files|*.ASS",     "ass",
      folder.toStdString(),  ofOverwritePrompt | ofHideReadOnly | ofPathMustExist | ofEnableSizing};
}

// Shows the real dialog, types the name and presses Enter. A box it then shows is
// answered with the given button, by default its escape button (No for the
// overwrite question); a dialog that stays open afterwards is cancelled.
TOutcome Type(const TFileDialogSettings& settings, const QString& typed,
              QMessageBox::StandardButton answer = QMessageBox::NoButton) {
  TOutcome out;
  bool typedIt = false;
  QTimer::singleShot(0, [&] {
    QPointer<QFileDialog> dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
    if (!dialog) return;
    auto* edit = dialog->findChild<QLineEdit*>("fileNameEdit");
    if (!edit) return;
    EXPECT_TRUE(dialog->testOption(QFileDialog::DontUseNativeDialog));
    edit->setFocus();
    edit->setText(typed);
    typedIt = true;
    // A box opened by Enter runs a modal loop of its own, where this timer fires.
    QTimer::singleShot(0, dialog, [&] {
      if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
        out.warning = box->text().toStdString();
        if (answer == QMessageBox::NoButton) {
          box->reject();
        } else {
          box->button(answer)->click();
        }
      }
    });
    QTest::keyClick(edit, Qt::Key_Return);
    if (dialog && dialog->isVisible()) {
      out.stayedOpen = true;
      out.folderAfter = QDir(dialog->directory()).canonicalPath().toStdString();
      dialog->reject();
    }
  });
  QtFileDialogService service;
  out.chosen = service.Execute(settings);
  EXPECT_TRUE(typedIt) << "no file dialog came up";
  return out;
}

struct FileDialogs : ::testing::Test {
  QTemporaryDir dir;
  QString folder;
  void SetUp() override {
    folder = QDir(dir.path()).canonicalPath();
    for (const char* name : {"take.ass", "OLD.ASS", "both.ass", "both.ASS", "Odd.aSs"}) Touch(name);
    QDir(folder).mkdir("sub");
  }
  void Touch(const QString& name) {
    QFile file(folder + '/' + name);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  }
  std::string At(const QString& name) const { return (folder + '/' + name).toStdString(); }
};

constexpr auto Open = TFileDialogKind::Open;
constexpr auto Save = TFileDialogKind::Save;

struct TCase {
  TFileDialogKind kind;
  const char* typed;    // a leading "%F" stands for the dialog's folder
  const char* chosen;   // the file returned, in the dialog's folder; nullptr: it stays open
  const char* warning;  // a part of the warning shown; nullptr: none
  QMessageBox::StandardButton answer = QMessageBox::NoButton;  // to the warning
  const char* folderAfter = nullptr;  // the folder shown when it stays open without warning
};

TEST_F(FileDialogs, ATypedNameIsFoundCheckedOrRefusedAsTheOptionsSay) {
  const TCase cases[] = {
      // Open: the extension in any case, typed or not, lower case first.
      {Open, "take", "take.ass", nullptr},  // the Save dialog's own extension
      {Open, "take.ass", "take.ass", nullptr},
      {Open, "take.ASS", "take.ass", nullptr},  // the filter's case, typed
      {Open, "OLD", "OLD.ASS", nullptr},
      {Open, "OLD.ass", "OLD.ASS", nullptr},
      {Open, "both", "both.ass", nullptr},
      {Open, "both.ASS", "both.ASS", nullptr},             // a name that exists is taken as it is
      {Open, "Odd", "Odd.aSs", nullptr},                   // any other case of the extension
      {Open, "odd", nullptr, "odd.ASS\nFile not found."},  // the rest keeps its case
      {Open, "missing", nullptr, "missing.ASS\nFile not found."},
      {Open, "take.txt", nullptr, "take.txt\nFile not found."},
      {Open, "nosuchdir/take", nullptr, "take.ASS\nFile not found."},
      {Open, "sub", nullptr, nullptr, QMessageBox::NoButton, "sub"},  // a folder opens
      // Save: the extension appended when none is typed, the folder must exist.
      {Save, "new", "new.ass", nullptr},
      {Save, "new.ASS", "new.ASS", nullptr},  // an extension typed stays as typed
      {Save, "sub/new", "sub/new.ass", nullptr},
      {Save, "%F/sub/new", "sub/new.ass", nullptr},
      {Save, "nosuchdir/new", nullptr, "nosuchdir\nDirectory not found."},
      {Save, "%F/nosuchdir/new", nullptr, "nosuchdir\nDirectory not found."},
      {Save, "sub/nosuchdir/new", nullptr, "sub/nosuchdir\nDirectory not found."},
      {Save, "take", nullptr, "take.ass already exists.\nDo you want to replace it?"},
      {Save, "take", "take.ass", "take.ass already exists.", QMessageBox::Yes},
      {Save, "sub", nullptr, nullptr, QMessageBox::NoButton, "sub"},  // a folder opens
  };
  for (const TCase& c : cases) {
    QString typed = c.typed;
    if (typed.startsWith("%F")) typed = folder + typed.mid(2);
    const TFileDialogSettings settings =
        c.kind == Open ? OpenSettings(folder) : SaveSettings(folder);
    const TOutcome out = Type(settings, typed, c.answer);
    SCOPED_TRACE(std::string(c.kind == Open ? "Open " : "Save ") + c.typed);
    if (c.chosen) {
      EXPECT_EQ(out.chosen, At(c.chosen));
      EXPECT_FALSE(out.stayedOpen);
    } else {
      EXPECT_EQ(out.chosen, std::nullopt);
      EXPECT_TRUE(out.stayedOpen);
    }
    if (c.warning) {
      EXPECT_NE(out.warning.find(c.warning), std::string::npos) << out.warning;
    } else {
      EXPECT_EQ(out.warning, "");
    }
    if (c.folderAfter) {
      EXPECT_EQ(out.folderAfter, At(c.folderAfter));
    }
  }
}

}  // namespace
