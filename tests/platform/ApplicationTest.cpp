/*
 * Checks four pieces of the application layer: cutting a program path down to its folder, choosing
 * where file dialogs open, ending an error text with a full stop, and the guard that turns a
 * thrown exception into a message box. The dialog tests point HOME and XDG_CONFIG_HOME at a
 * temporary folder and write their own user-dirs.dirs, so results do not depend on the machine's
 * user. The guard test records boxes through a fake instead of showing them.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <cstdlib>
#include <optional>
#include <utility>
#include <vector>

#include "engine/Errors.h"
#include "platform/Application.h"
#include "tests/support/FakeMessageBoxes.h"

namespace {

TEST(ProgramFolder, CutsAfterTheLastSlashAndKeepsIt) {
  EXPECT_EQ(ProgramFolder("/opt/games/box"), "/opt/games/");
  EXPECT_EQ(ProgramFolder("/box"), "/");
  // A colon is an ordinary character of a Linux file name.
  EXPECT_EQ(ProgramFolder("/home/a:b/c:box"), "/home/a:b/");
  // A bare name has no folder, so the result is empty and an appended file name stays as it is.
  EXPECT_EQ(ProgramFolder("box"), "");
  EXPECT_EQ(ProgramFolder("/opt/games/box") + "Orvin Quillet - Gridrunner.mp3",
            "/opt/games/Orvin Quillet - Gridrunner.mp3");
}

// HOME and XDG_CONFIG_HOME pointed at a fresh folder for one test, then put back.
class UserFolders : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(root.isValid());
    // Saved before setenv so TearDown can restore the originals; a variable that was unset is
    // unset again rather than set empty.
    Keep("HOME");
    Keep("XDG_CONFIG_HOME");
    home = root.path() + "/home";
    ASSERT_TRUE(QDir().mkpath(home + "/.config"));
    setenv("HOME", qPrintable(home), 1);
    setenv("XDG_CONFIG_HOME", qPrintable(home + "/.config"), 1);
  }
  void TearDown() override {
    for (const auto& [name, value] : saved) {
      if (value.has_value())
        setenv(name.c_str(), value->c_str(), 1);
      else
        unsetenv(name.c_str());
    }
  }
  void Keep(const std::string& name) {
    const char* value = getenv(name.c_str());
    saved.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
  }
  void MusicFolderIs(const QString& line) {
    QFile dirs(home + "/.config/user-dirs.dirs");
    ASSERT_TRUE(dirs.open(QIODevice::WriteOnly));
    // The entry is quoted as user-dirs.dirs entries are, with $HOME left unexpanded, and each call
    // replaces the file's contents.
    dirs.write(("XDG_MUSIC_DIR=\"" + line + "\"\n").toUtf8());
  }
  QTemporaryDir root;
  QString home;
  std::vector<std::pair<std::string, std::optional<std::string>>> saved;
};

TEST_F(UserFolders, DialogsStartInAWritableProgramFolder) {
  const std::string program = root.path().toStdString() + "/";
  // The temporary root exists and is writable, so the folder comes back unchanged, trailing slash
  // included.
  EXPECT_EQ(DialogStartFolder(program), program);
}

// A folder that cannot be written to: one that does not exist stands in for a
// read-only one, since the tests may run as root, who may write anywhere.
TEST_F(UserFolders, ElsewhereDialogsStartInTheUsersMusicFolderOrHome) {
  const std::string installed = root.path().toStdString() + "/usr/lib/parpbox/";
  ASSERT_TRUE(QDir().mkpath(home + "/Tunes"));
  MusicFolderIs("$HOME/Tunes");
  EXPECT_EQ(DialogStartFolder(installed), home.toStdString() + "/Tunes/");

  MusicFolderIs("$HOME/Gone");  // named, but not there
  EXPECT_EQ(DialogStartFolder(installed), home.toStdString() + "/");
  // An empty program folder falls back to home in the same way.
  EXPECT_EQ(DialogStartFolder(""), home.toStdString() + "/");
}

// The stop is added only when the last character's code is above '.' (0x2E): '/' is 0x2F and gains
// one, '-' is 0x2D and does not; an empty text stays empty.
TEST(ExceptionBox, AddsAFullStopOnlyAfterCharactersThatSortAfterIt) {
  EXPECT_EQ(WithFullStop("Read beyond end of file"), "Read beyond end of file.");
  EXPECT_EQ(WithFullStop("I/O error 32"), "I/O error 32.");
  EXPECT_EQ(WithFullStop("Done."), "Done.");
  EXPECT_EQ(WithFullStop("Really!"), "Really!");  // '!' sorts before '.'
  EXPECT_EQ(WithFullStop("a-"), "a-");
  EXPECT_EQ(WithFullStop("a/"), "a/.");
  EXPECT_EQ(WithFullStop(""), "");
}

TEST(ExceptionBox, GuardShowsTheErrorCaptionedWithTheTitleAndTheLoopGoesOn) {
  testsupport::FakeMessageBoxes boxes;
  Application().Title = "PARPBOX";
  Application().Guarded([] { throw EMCIDeviceError("No MCI device open"); });
  Application().Guarded([] { throw EAbort(); });
  Application().Guarded([] { throw 42; });
  // Two of the three throws produce a box, and all three calls return so later calls still run.
  ASSERT_EQ(boxes.boxes.size(), 2u);
  EXPECT_EQ(boxes.boxes[0].caption, "PARPBOX");
  EXPECT_EQ(boxes.boxes[0].text, "No MCI device open.");
  EXPECT_EQ(boxes.boxes[0].type, TMsgDlgType::mtError);
  EXPECT_EQ(boxes.events, (std::vector<std::string>{"box", "box"}));  // no beep
}

}  // namespace
