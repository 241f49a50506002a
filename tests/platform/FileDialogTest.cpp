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
#include <cstring>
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

struct TCase {
  const char* typed;
  const char* chosen;   // the file returned, relative to the folder; nullptr: none
  const char* warning;  // the start of the warning shown; nullptr: none
};

TEST_F(FileDialogs, OpenFindsATakeWhicheverCaseItsExtensionHas) {
  const TCase cases[] = {
      {"take", "take.ass", nullptr},                 // the Save dialog's own extension
      {"take.ass", "take.ass", nullptr},             //
      {"take.ASS", "take.ass", nullptr},             // the filter's case, typed
      {"OLD", "OLD.ASS", nullptr},                   //
      {"OLD.ass", "OLD.ASS", nullptr},               //
      {"both", "both.ass", nullptr},                 // lower case first
      {"both.ASS", "both.ASS", nullptr},             // a name that exists is taken as it is
      {"odd", nullptr, "odd.ASS\nFile not found."},  // the rest of the name keeps its case
      {"Odd", "Odd.aSs", nullptr},                   // any other case of the extension
      {"missing", nullptr, "missing.ASS\nFile not found."},
      {"take.txt", nullptr, "take.txt\nFile not found."},
      {"nosuchdir/take", nullptr, "take.ASS\nFile not found."},
  };
  for (const TCase& c : cases) {
    const TOutcome out = Type(OpenSettings(folder), c.typed);
    if (c.chosen) {
      EXPECT_EQ(out.chosen, At(c.chosen)) << c.typed;
      EXPECT_FALSE(out.stayedOpen) << c.typed;
    } else {
      EXPECT_EQ(out.chosen, std::nullopt) << c.typed;
      EXPECT_TRUE(out.stayedOpen) << c.typed;
    }
    EXPECT_EQ(out.warning.substr(0, c.warning ? strlen(c.warning) : 0), c.warning ? c.warning : "")
        << c.typed;
    EXPECT_EQ(out.warning.empty(), c.warning == nullptr) << c.typed;
  }
}

TEST_F(FileDialogs, SaveAppendsTheExtensionAndRefusesAFolderThatDoesNotExist) {
  const TCase cases[] = {
      {"new", "new.ass", nullptr},
      {"new.ASS", "new.ASS", nullptr},  // an extension typed stays as typed
      {"sub/new", "sub/new.ass", nullptr},
      {"nosuchdir/new", nullptr, "nosuchdir\nDirectory not found."},
      {"take", nullptr, "take.ass already exists."},  // the overwrite question, answered No
  };
  for (const TCase& c : cases) {
    const TOutcome out = Type(SaveSettings(folder), c.typed);
    if (c.chosen) {
      EXPECT_EQ(out.chosen, At(c.chosen)) << c.typed;
    } else {
      EXPECT_EQ(out.chosen, std::nullopt) << c.typed;
      EXPECT_TRUE(out.stayedOpen) << c.typed;
    }
    if (c.warning) {
      EXPECT_NE(out.warning.find(c.warning), std::string::npos) << c.typed << ": " << out.warning;
    } else {
      EXPECT_EQ(out.warning, "") << c.typed;
    }
  }
  const TOutcome replaced = Type(SaveSettings(folder), "take", QMessageBox::Yes);
  EXPECT_EQ(replaced.chosen, At("take.ass"));
  EXPECT_EQ(replaced.warning, "take.ass already exists.\nDo you want to replace it?");

  // A missing folder typed in full.
  const TOutcome full = Type(SaveSettings(folder), folder + "/nosuchdir/new");
  EXPECT_TRUE(full.stayedOpen);
  EXPECT_NE(full.warning.find("Directory not found."), std::string::npos) << full.warning;
}

TEST_F(FileDialogs, AFolderTypedAsANameIsOpenedInTheDialog) {
  for (const TFileDialogSettings& settings : {OpenSettings(folder), SaveSettings(folder)}) {
    const TOutcome out = Type(settings, "sub");
    EXPECT_TRUE(out.stayedOpen);
    EXPECT_EQ(out.warning, "");
    EXPECT_EQ(out.folderAfter, At("sub"));
    EXPECT_EQ(out.chosen, std::nullopt);
  }
}

}  // namespace
