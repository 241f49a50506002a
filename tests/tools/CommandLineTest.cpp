// parpbox-tool as a user runs it: help for every command, the version, and
// errors as one line on stderr with a non-zero status.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <fstream>

#include "tests/tools/ToolProcess.h"

namespace {

using namespace tooltest;

// No line of a help text ends in a space.
::testing::AssertionResult NoTrailingSpace(const QString& text) {
  for (const QString& line : text.split('\n'))
    if (line.endsWith(' '))
      return ::testing::AssertionFailure() << "'" << line.toStdString() << "'";
  return ::testing::AssertionSuccess();
}

// The options a help text shows, each as it is given: "-h", "--help", "--track"
// with "<FILE.mp3>" after it.
QList<QStringList> OptionsShown(const QString& help) {
  QList<QStringList> options;
  bool in = false;
  for (const QString& line : help.split('\n')) {
    if (line == "Options:") in = true;
    if (!in || !line.startsWith("  -")) continue;
    const QString forms = line.trimmed().section("  ", 0, 0);
    for (QString form : forms.split(", ")) options.append(form.split(' '));
  }
  return options;
}

// The help of the tool and of each command: one usage line, the command's
// synopsis as the tool's own help lists it, no trailing space, and every option
// it shows works.
TEST(ToolCommandLine, EveryCommandHasHelpAndTheToolAVersion) {
  const Outcome version = Tool({"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, "parpbox-tool 1.1.1.1\n");
  const Outcome help = Tool({"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_TRUE(NoTrailingSpace(help.out));
  for (const QStringList& option : OptionsShown(help.out))
    EXPECT_EQ(Tool(option).status, 0) << option.join(' ').toStdString();
  EXPECT_EQ(OptionsShown(help.out).size(), 4);

  QTemporaryDir dir;
  const QString take = dir.filePath("t.ASS");
  WriteTake(take, EndAt(500));
  struct Row {
    QString synopsis;
    QStringList args;  // a run that succeeds
  };
  const Row rows[] = {
      {"render TAKE.ASS OUT.wav [--track FILE.mp3]", {"render", take, dir.filePath("o.wav")}},
      {"dump TAKE.ASS [--json]", {"dump", take}},
      {"check TAKE.ASS", {"check", take}},
      {"keys", {"keys"}},
      {"clips export DIR", {"clips", "export", dir.filePath("clips")}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.synopsis.toStdString());
    EXPECT_TRUE(help.out.contains("\n  " + r.synopsis + "\n"));
    const Outcome own = Tool({r.args[0], "--help"});
    EXPECT_EQ(own.status, 0);
    EXPECT_TRUE(own.err.isEmpty());
    EXPECT_TRUE(own.out.startsWith("Usage: parpbox-tool " + r.synopsis + "\n\n"))
        << own.out.toStdString();
    EXPECT_EQ(own.out.count("Usage:"), 1) << own.out.toStdString();
    EXPECT_EQ(own.out.count("parpbox-tool " + r.synopsis), 1) << own.out.toStdString();
    EXPECT_TRUE(NoTrailingSpace(own.out));
    const QList<QStringList> options = OptionsShown(own.out);
    EXPECT_GE(options.size(), 2);  // -h, --help
    for (QStringList option : options) {
      if (option.size() == 2) option[1] = kTrack;  // the one option with a value
      const Outcome run = Tool(r.args + option);
      EXPECT_EQ(run.status, 0) << option.join(' ').toStdString() << ": " << run.err.toStdString();
    }
  }
  EXPECT_TRUE(Tool({"render", "--help"}).out.contains("--track <FILE.mp3>"));
  EXPECT_TRUE(Tool({"dump", "--help"}).out.contains("--json"));
}

TEST(ToolCommandLine, ErrorsAreOneLineOnStderrWithANonZeroStatus) {
  QTemporaryDir dir;
  const QString empty = dir.filePath("empty.ASS");
  std::ofstream(empty.toStdString()).flush();
  const QString none = dir.filePath("none.ASS");
  struct Row {
    QStringList args;
    int status;
    const char* says;
  };
  const Row rows[] = {
      {{}, 2, "no command"},
      {{"parp"}, 2, "unknown command: parp"},
      {{"dump"}, 2, "expected 1 argument"},
      {{"dump", "--bogus", empty}, 2, "bogus"},
      {{"render", empty}, 2, "expected 2 argument"},
      {{"clips", "import", dir.path()}, 2, "unknown clips action: import"},
      {{"dump", none}, 1, "none.ASS"},
      {{"check", empty}, 1, "the file is empty: Read beyond end of file"},
      {{"render", empty, dir.filePath("out.wav"), "--track", dir.filePath("no.mp3")}, 1, "no.mp3"},
  };
  for (const Row& r : rows) ExpectOneErrorLine(Tool(r.args), r.status, r.says, r.args);
}

TEST(ToolCommandLine, ClipsExportWritesTheFiftyFourClipsAsWavFiles) {
  QTemporaryDir dir;
  const Outcome o = Tool({"clips", "export", dir.filePath("clips")});
  ASSERT_EQ(o.status, 0) << o.err.toStdString();
  const QStringList files =
      QDir(dir.filePath("clips")).entryList({"*.wav"}, QDir::Files, QDir::Name);
  ASSERT_EQ(files.size(), 54);
  EXPECT_EQ(files.first(), "F01-key-0.wav");
  EXPECT_EQ(files.last(), "F54-no-key.wav");
  QFile f(dir.filePath("clips/F11-key-A.wav"));
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  const QByteArray head = f.read(12);
  EXPECT_TRUE(head.startsWith("RIFF") && head.endsWith("WAVE"));
  // A FIFO of a clip's name is no file to write over: refused at once, left as it is.
  const QString fifo = dir.filePath("clips/F01-key-0.wav");
  ASSERT_TRUE(QFile::remove(fifo));
  ASSERT_EQ(mkfifo(fifo.toUtf8(), 0600), 0);
  const QStringList again = {"clips", "export", dir.filePath("clips")};
  ExpectOneErrorLine(Tool(again), 1, "F01-key-0.wav: cannot create: not a regular file", again);
  struct stat st;
  ASSERT_EQ(lstat(fifo.toUtf8(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
}

TEST(ToolCommandLine, RenderWritesNoProgressBarWhenStderrIsNoTerminal) {
  QTemporaryDir dir;
  const QString take = dir.filePath("t.ASS");
  std::ofstream(take.toStdString(), std::ios::binary)
      .write("\xe8\x03\x00\x00\xff\x00\x00\x00", 8);  // the end marker at 1 s
  const Outcome o = Tool({"render", take, dir.filePath("t.wav"), "--track",
                          PARPBOX_BUILD_DIR "/resources/demo-track.mp3"});
  EXPECT_EQ(o.status, 0) << o.err.toStdString();
  EXPECT_TRUE(o.err.isEmpty()) << o.err.toStdString();
  EXPECT_TRUE(QFile::exists(dir.filePath("t.wav")));
}

TEST(ToolRender, RefusesToWriteOverItsInputsOrTheProgramsHoweverTheyAreNamed) {
  // The tool in a folder of its own, beside the program and the backing track.
  QTemporaryDir dir;
  const QString app = dir.filePath("app/");
  ASSERT_TRUE(QDir().mkpath(app));
  const QString tool = app + "parpbox-tool";
  ASSERT_TRUE(QFile::copy(PARPBOX_BUILD_DIR "/parpbox-tool", tool));
  QFile(tool).setPermissions(QFile::permissions(PARPBOX_BUILD_DIR "/parpbox-tool"));
  const QString program = app + "parpbox";
  WriteTake(program, "the program");
  const QString track = app + "Orvin Quillet - Gridrunner.mp3";
  ASSERT_TRUE(QFile::copy(kTrack, track));
  const QString other = dir.filePath("other.mp3");
  ASSERT_TRUE(QFile::copy(kTrack, other));
  const QString take = dir.filePath("take.ASS");
  WriteTake(take, EndAt(1000));
  ASSERT_EQ(link(take.toUtf8(), dir.filePath("hard.ASS").toUtf8()), 0);
  ASSERT_EQ(symlink(take.toUtf8(), dir.filePath("soft.wav").toUtf8()), 0);
  ASSERT_EQ(symlink(track.toUtf8(), dir.filePath("track.wav").toUtf8()), 0);
  ASSERT_EQ(symlink(app.toUtf8(), dir.filePath("alias").toUtf8()), 0);
  const QString otherLink = dir.filePath("other-link.wav");
  ASSERT_EQ(symlink(other.toUtf8(), otherLink.toUtf8()), 0);
  const QStringList inputs = {take, program, track, other, tool};
  QList<QByteArray> before;
  for (const QString& f : inputs) before.append(Digest(f));

  struct Row {
    QStringList args;
    const char* says;
  };
  const Row rows[] = {
      {{take, take}, "is the take being rendered"},
      {{take, dir.filePath("hard.ASS")}, "is the take being rendered"},
      {{take, dir.filePath("soft.wav")}, "is the take being rendered"},
      {{take, track}, "is the backing track"},
      {{take, dir.filePath("track.wav")}, "is the backing track"},
      {{take, dir.filePath("alias/Orvin Quillet - Gridrunner.mp3")}, "is the backing track"},
      {{take, other, "--track", other}, "is the backing track"},
      {{take, otherLink, "--track", other}, "is the backing track"},
      {{take, program}, "is the program PARPBOX"},
      {{take, dir.filePath("alias/parpbox")}, "is the program PARPBOX"},
      {{take, tool}, "is parpbox-tool itself"},
  };
  for (const Row& r : rows) {
    const QStringList args = QStringList{"render"} + r.args;
    ExpectOneErrorLine(Tool(args, {}, {}, tool), 1, r.says, args);
  }
  // Standard output that is one of them, as a shell's ">>" would make it.
  const QStringList toStdout = {"render", take, "-"};
  ExpectOneErrorLine(Tool(toStdout, {}, take, tool, Out::Append), 1, "standard output is the take",
                     toStdout);
  ExpectOneErrorLine(Tool(toStdout, {}, track, tool, Out::Append), 1,
                     "standard output is the backing track", toStdout);
  for (int i = 0; i < inputs.size(); ++i)
    EXPECT_EQ(Digest(inputs[i]), before[i]) << inputs[i].toStdString();
  EXPECT_TRUE(QFileInfo(dir.filePath("soft.wav")).isSymLink());
  // And beside them, a render is made as before.
  EXPECT_EQ(Tool({"render", take, dir.filePath("fine.wav")}, {}, {}, tool).status, 0);
}

TEST(ToolRender, AFailedOrInterruptedRenderLeavesTheEarlierFileAsItWas) {
  QTemporaryDir dir;
  const QString out = dir.filePath("out.wav");
  WriteTake(out, "an earlier render");
  const QString take = dir.filePath("short.ASS");
  const auto leftovers = [&] {
    return QDir(dir.path()).entryList({".out.wav.*"}, QDir::Files | QDir::Hidden);
  };

  // Interrupted while it writes: the new file is removed, the old one kept. The
  // take comes through a pipe that stays open, so the render waits in the middle.
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
    QProcess p;
    p.start(PARPBOX_BUILD_DIR "/parpbox-tool", {"render", "-", out, "--track", kTrack});
    ASSERT_TRUE(p.waitForStarted());
    p.write(QByteArray("\xe8\x03\x00\x00\x0b\x00\x00\x00", 8));  // F11 at 1 s, then nothing
    QElapsedTimer clock;
    clock.start();
    while (leftovers().isEmpty() && clock.elapsed() < 20000) QThread::msleep(5);
    ASSERT_FALSE(leftovers().isEmpty()) << "the render never started writing";
    ::kill(pid_t(p.processId()), sig);
    ASSERT_TRUE(p.waitForFinished(20000));
    EXPECT_EQ(p.exitStatus(), QProcess::CrashExit) << sig;
    EXPECT_EQ(Contents(out), "an earlier render") << sig;
    EXPECT_TRUE(leftovers().isEmpty()) << leftovers().join(' ').toStdString();
  }

  // A take too large to read, from standard input: given up, nothing written.
  const QStringList zero = {"render", "-", out, "--track", kTrack};
  ExpectOneErrorLine(Tool(zero, "/dev/zero"), 1, "more than a take may hold", zero);
  EXPECT_EQ(Contents(out), "an earlier render");
  EXPECT_TRUE(leftovers().isEmpty());

  // Nor over a file that may not be written, nor onto a folder.
  WriteTake(take, EndAt(500));
  ASSERT_EQ(chmod(out.toUtf8(), 0444), 0);
  if (access(out.toUtf8(), W_OK) != 0) {  // root may write anything
    const QStringList locked = {"render", take, out, "--track", kTrack};
    ExpectOneErrorLine(Tool(locked), 1, "cannot create: Permission denied", locked);
    EXPECT_EQ(Contents(out), "an earlier render");
  }
  const QStringList folder = {"render", take, dir.path(), "--track", kTrack};
  ExpectOneErrorLine(Tool(folder), 1, "cannot create: Is a directory", folder);

  // A render that succeeds replaces it, keeping its permissions, also through a link.
  ASSERT_EQ(chmod(out.toUtf8(), 0640), 0);
  ASSERT_EQ(symlink(out.toUtf8(), dir.filePath("link.wav").toUtf8()), 0);
  ASSERT_EQ(Tool({"render", take, dir.filePath("link.wav"), "--track", kTrack}).status, 0);
  EXPECT_TRUE(Contents(out).startsWith("RIFF"));
  EXPECT_TRUE(QFileInfo(dir.filePath("link.wav")).isSymLink());
  struct stat st;
  ASSERT_EQ(stat(out.toUtf8(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  EXPECT_TRUE(leftovers().isEmpty());
}

TEST(ToolRender, ADashReadsTheTakeFromStandardInputAndWritesTheWavToStandardOutput) {
  QTemporaryDir dir;
  const QString take = dir.filePath("t.ASS");
  WriteTake(take, std::string("\xdc\x05\x00\x00\x0b\x00\x00\x00", 8) + EndAt(2000));
  ASSERT_EQ(Tool({"render", take, dir.filePath("file.wav"), "--track", kTrack}).status, 0);
  const QByteArray file = Contents(dir.filePath("file.wav"));
  ASSERT_GT(file.size(), 44);

  // Into a file through standard output: the same bytes, header and all.
  const Outcome both = Tool({"render", "-", "-", "--track", kTrack}, take, dir.filePath("out.wav"));
  ASSERT_EQ(both.status, 0) << both.err.toStdString();
  EXPECT_EQ(Contents(dir.filePath("out.wav")), file);

  // Into a pipe, which cannot seek: the same bytes, the header's sizes too (the
  // render learns its length first), also with the take from standard input, and
  // where no spool can be made (the take is then rendered twice).
  QProcess p;
  p.start(PARPBOX_BUILD_DIR "/parpbox-tool", {"render", take, "-", "--track", kTrack});
  ASSERT_TRUE(p.waitForFinished(60000));
  ASSERT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
  EXPECT_EQ(p.readAllStandardOutput(), file);
  for (const QString& spools : {dir.path(), dir.filePath("no-such-folder")}) {
    const Outcome piped =
        Shell("TMPDIR=\"$3\" \"$TOOL\" render - - --track \"$TRACK\" < \"$1\" | cat > \"$2\"",
              {take, dir.filePath("piped.wav"), spools});
    ASSERT_EQ(piped.status, 0) << piped.err.toStdString();
    EXPECT_EQ(Contents(dir.filePath("piped.wav")), file) << spools.toStdString();
  }
  // Appended to a file: after what was there, the same bytes.
  WriteTake(dir.filePath("log.wav"), "before");
  ASSERT_EQ(Tool({"render", take, "-", "--track", kTrack}, {}, dir.filePath("log.wav"),
                 PARPBOX_BUILD_DIR "/parpbox-tool", Out::Append)
                .status,
            0);
  EXPECT_EQ(Contents(dir.filePath("log.wav")), "before" + file);

  const Outcome check = Tool({"check", "-"}, take);
  EXPECT_EQ(check.status, 0);
  EXPECT_EQ(check.out, "standard input: plays to its end marker at 0:02.000\n");
  EXPECT_TRUE(Tool({"dump", "-"}, take).out.contains("fire F11"));
  // A take cut short names its stray bytes from standard input too.
  WriteTake(dir.filePath("cut.ASS"), std::string("\xdc\x05\x00\x00\x0b\x00", 6));
  const QStringList cut = {"check", "-"};
  ExpectOneErrorLine(Tool(cut, dir.filePath("cut.ASS")), 1,
                     "standard input: no end marker before the last record, which is cut short "
                     "(6 of 8 bytes)",
                     cut);
}

TEST(ToolTakes, WhatIsNoRegularFileOrTooLargeIsRefusedAtOnceAndStandardInputIsBounded) {
  QTemporaryDir dir;
  const QString fifo = dir.filePath("fifo.ASS");
  ASSERT_EQ(mkfifo(fifo.toUtf8(), 0666), 0);
  const QString sparse = dir.filePath("sparse.ASS");
  {
    QFile f(sparse);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    ASSERT_TRUE(f.resize(qint64(1) << 30));  // 1 GB, all a hole
  }
  struct Row {
    QStringList args;
    const char* says;
  };
  const Row rows[] = {
      {{"dump", fifo}, "not a regular file"},
      {{"check", fifo}, "not a regular file"},
      {{"render", fifo, dir.filePath("o.wav"), "--track", kTrack}, "not a regular file"},
      {{"dump", "/dev/zero"}, "not a regular file"},
      {{"check", dir.path()}, "not a regular file"},
      {{"dump", sparse}, "1073741824 bytes, more than a take may hold (67108864 bytes)"},
      {{"check", sparse}, "more than a take may hold"},
      {{"render", sparse, dir.filePath("o.wav"), "--track", kTrack}, "more than a take may hold"},
  };
  for (const Row& r : rows) {
    QElapsedTimer clock;
    clock.start();
    ExpectOneErrorLine(Tool(r.args), 1, r.says, r.args);
    EXPECT_LT(clock.elapsed(), 30000) << r.args.join(' ').toStdString();
  }
  EXPECT_FALSE(QFile::exists(dir.filePath("o.wav")));
  // Standard input has no size to look at: read on to the limit, then given up.
  const QStringList check = {"check", "-"};
  ExpectOneErrorLine(Tool(check, "/dev/zero"), 1,
                     "standard input: more than a take may hold (67108864 bytes)", check);
}

}  // namespace
