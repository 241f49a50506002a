// Where parpbox-tool's output goes: FIFOs, devices and terminals by their kind,
// standard input as one of the inputs, every failed write reported, signals as
// the shell set them, and a piped WAV that sox reads without a word.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>
#include <string>

#include "tests/tools/ToolProcess.h"

namespace {

using namespace tooltest;

// F11 at 1.5 s, the end marker at 2 s.
std::string ShortTake() {
  return std::string("\xdc\x05\x00\x00\x0b\x00\x00\x00", 8) + EndAt(2000);
}

mode_t KindOf(const QString& path) {
  struct stat st {};
  return ::lstat(path.toUtf8(), &st) == 0 ? st.st_mode & S_IFMT : 0;
}

// Hidden files the render leaves behind in dir (its new file, if it were used).
QStringList Leftovers(const QTemporaryDir& dir) {
  return QDir(dir.path()).entryList({".*.*"}, QDir::Files | QDir::Hidden | QDir::System);
}

class ToolOutputs : public ::testing::Test {
 protected:
  void SetUp() override {
    take = dir.filePath("take.ASS");
    WriteTake(take, ShortTake());
    ASSERT_EQ(Tool({"render", take, dir.filePath("file.wav"), "--track", kTrack}).status, 0);
    file = Contents(dir.filePath("file.wav"));
    ASSERT_GT(file.size(), 44);
  }
  QStringList Render(const QString& out) { return {"render", take, out, "--track", kTrack}; }
  QTemporaryDir dir;
  QString take;
  QByteArray file;  // the take rendered to a file
};

// A FIFO and a character device are written in place, with the same bytes a file
// gets, and stay what they were; a write that fails says why. A terminal, a block
// device and a link to nothing are refused and left as they are.
TEST_F(ToolOutputs, DevicesAndFifosAreWrittenInPlaceAndNeverReplaced) {
  // A FIFO, read by cat.
  const QString fifo = dir.filePath("fifo.wav");
  ASSERT_EQ(mkfifo(fifo.toUtf8(), 0600), 0);
  QProcess reader;
  reader.setStandardOutputFile(dir.filePath("from-fifo.wav"));
  reader.start("cat", {fifo});
  ASSERT_TRUE(reader.waitForStarted());
  const Outcome toFifo = Tool(Render(fifo));
  EXPECT_EQ(toFifo.status, 0) << toFifo.err.toStdString();
  ASSERT_TRUE(reader.waitForFinished(60000));
  EXPECT_EQ(Contents(dir.filePath("from-fifo.wav")), file);
  EXPECT_EQ(KindOf(fifo), S_IFIFO);

  // Device nodes of our own where the test may make them (as root): /dev/null's
  // and /dev/full's kind, and a block device, which is never opened. The system's
  // own are never given to the tool as a path where it could replace them: a
  // render that did would take them from the whole machine.
  const QString null = dir.filePath("null"), full = dir.filePath("full");
  const QString disk = dir.filePath("disk");
  if (mknod(null.toUtf8(), S_IFCHR | 0666, makedev(1, 3)) == 0) {
    ASSERT_EQ(mknod(full.toUtf8(), S_IFCHR | 0666, makedev(1, 7)), 0);
    ASSERT_EQ(mknod(disk.toUtf8(), S_IFBLK | 0600, makedev(7, 200)), 0);
    EXPECT_EQ(Tool(Render(null)).status, 0);
    ExpectOneErrorLine(Tool(Render(full)), 1, "full: cannot write: No space left on device",
                       Render(full));
    ExpectOneErrorLine(Tool(Render(disk)), 1, "disk: a block device (a disk)", Render(disk));
    EXPECT_EQ(KindOf(null), S_IFCHR);
    EXPECT_EQ(KindOf(full), S_IFCHR);
    EXPECT_EQ(KindOf(disk), S_IFBLK);
  } else {
    // An ordinary user may not replace anything in /dev: /dev/full itself says
    // what failed (not "Permission denied").
    ASSERT_NE(access("/dev", W_OK), 0);
    ExpectOneErrorLine(Tool(Render("/dev/full")), 1,
                       "/dev/full: cannot write: No space left on device", Render("/dev/full"));
  }
  // And so it does for an ordinary user where the test can be one (as root).
  if (geteuid() == 0) {
    const QStringList nobody = {"--reuid=65534", "--regid=65534", "--clear-groups"};
    if (Tool(nobody + QStringList{PARPBOX_BUILD_DIR "/parpbox-tool", "--version"}, {}, {},
             "setpriv")
            .status == 0) {
      ASSERT_EQ(chmod(dir.path().toUtf8(), 0755), 0);
      const QStringList args =
          nobody + QStringList{PARPBOX_BUILD_DIR "/parpbox-tool"} + Render("/dev/full");
      ExpectOneErrorLine(Tool(args, {}, {}, "setpriv"), 1,
                         "/dev/full: cannot write: No space left on device", args);
    }
  }

  // A terminal, named and as standard output.
  const int master = posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(grantpt(master), 0);
  ASSERT_EQ(unlockpt(master), 0);
  const QString terminal = ptsname(master);
  ExpectOneErrorLine(Tool(Render(terminal)), 1, "a terminal, which a WAV file would only garble",
                     Render(terminal));
  const QStringList toStdout = Render("-");
  const Outcome onTerminal = Tool(toStdout, {}, terminal);
  EXPECT_EQ(onTerminal.status, 1);
  EXPECT_EQ(onTerminal.err,
            "parpbox-tool: standard output is a terminal, which a WAV file would only garble; "
            "redirect it to a file or a pipe\n");
  ::close(master);

  // A symbolic link to nothing is not written through.
  const QString dangling = dir.filePath("dangling.wav");
  ASSERT_EQ(symlink(dir.filePath("nowhere.wav").toUtf8(), dangling.toUtf8()), 0);
  ExpectOneErrorLine(Tool(Render(dangling)), 1, "a symbolic link to nothing", Render(dangling));
  EXPECT_EQ(KindOf(dangling), S_IFLNK);
  EXPECT_FALSE(QFile::exists(dir.filePath("nowhere.wav")));

  // Standard output named by a path of its own: written in place, not replaced.
  const Outcome named =
      Shell("\"$TOOL\" render \"$1\" /proc/self/fd/1 --track \"$TRACK\" | cat > \"$2\"",
            {take, dir.filePath("named.wav")});
  EXPECT_EQ(named.status, 0) << named.err.toStdString();
  EXPECT_EQ(Contents(dir.filePath("named.wav")), file);
  EXPECT_TRUE(Leftovers(dir).isEmpty()) << Leftovers(dir).join(' ').toStdString();
}

// The take read from standard input is an input like any other: an output that is
// the same file, under any name, is refused and the take left whole.
TEST_F(ToolOutputs, TheTakeAsStandardInputIsNeverTheOutput) {
  ASSERT_EQ(link(take.toUtf8(), dir.filePath("hard.ASS").toUtf8()), 0);
  const QByteArray before = Contents(take);
  for (const QString& out : {take, dir.filePath("hard.ASS"), QString("/proc/self/fd/0")}) {
    const QStringList args = {"render", "-", out, "--track", kTrack};
    ExpectOneErrorLine(Tool(args, take), 1, "is the take being rendered (standard input)", args);
  }
  const QStringList both = {"render", "-", "-", "--track", kTrack};
  ExpectOneErrorLine(Tool(both, take, take, PARPBOX_BUILD_DIR "/parpbox-tool", Out::Append), 1,
                     "standard output is the take being rendered (standard input)", both);
  EXPECT_EQ(Contents(take), before);
  // A device both ways is no file to destroy: the render goes on (and ends at the
  // empty take's end).
  const QString null = dir.filePath("null");
  if (mknod(null.toUtf8(), S_IFCHR | 0666, makedev(1, 3)) == 0) {
    const QStringList args = {"render", "-", null, "--track", kTrack};
    ExpectOneErrorLine(Tool(args, null), 1, "the file is empty", args);
    EXPECT_EQ(KindOf(null), S_IFCHR);
  }
}

// Every command whose output cannot be written says so in one line with status 1:
// a full disk, and a pipe whose reader has gone.
TEST_F(ToolOutputs, EveryFailedWriteIsOneLineAndStatusOne) {
  const QStringList commands[] = {
      {"dump", take},
      {"dump", "--json", take},
      {"check", take},
      {"keys"},
      {"clips", "export", dir.filePath("clips")},
      {"render", take, "-", "--track", kTrack},
      {"--help"},
      {"--version"},
      {"render", "--help"},
  };
  for (const QStringList& args : commands) {
    ExpectOneErrorLine(Tool(args, {}, "/dev/full"), 1,
                       "standard output: cannot write: No space left on device", args);
  }
  // A dump far larger than a pipe holds, and a render, into a pipe closed early.
  std::string big;
  for (int i = 0; i < 20000; ++i) big += std::string("\x10\x27\x00\x00\x0b\x00\x00\x00", 8);
  WriteTake(dir.filePath("big.ASS"), big + EndAt(20000));
  const QString closed =
      "set -o pipefail; \"$TOOL\" \"$@\" 2>\"$ERR\" | head -c 10 >/dev/null; echo $?; cat \"$ERR\"";
  for (const QStringList& args : {QStringList{"dump", dir.filePath("big.ASS")},
                                  QStringList{"render", take, "-", "--track", kTrack}}) {
    const Outcome o = Shell("ERR=$(mktemp); " + closed + "; rm -f \"$ERR\"", args);
    EXPECT_EQ(o.out, "1\nparpbox-tool: standard output: cannot write: Broken pipe\n")
        << args.join(' ').toStdString();
  }
}

// A signal that was ignored when the tool started (nohup's SIGHUP, a shell's
// trap '' INT) stays ignored while it renders: the render goes on and puts its
// file in place.
TEST_F(ToolOutputs, ASignalIgnoredAtTheStartStaysIgnored) {
  const QString out = dir.filePath("out.wav");
  struct Row {
    QString program;
    QStringList before;  // the arguments before the tool's
    int sig;
  };
  const Row rows[] = {
      {"nohup", {}, SIGHUP},
      {"bash", {"-c", "trap '' INT; exec \"$0\" \"$@\""}, SIGINT},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.program.toStdString());
    QFile::remove(out);
    QProcess p;
    p.start(r.program, r.before + QStringList{PARPBOX_BUILD_DIR "/parpbox-tool", "render", "-", out,
                                              "--track", kTrack});
    ASSERT_TRUE(p.waitForStarted());
    p.write(QByteArray("\xe8\x03\x00\x00\x0b\x00\x00\x00", 8));  // F11 at 1 s, then nothing yet
    QElapsedTimer clock;
    clock.start();
    while (Leftovers(dir).isEmpty() && clock.elapsed() < 20000) QThread::msleep(5);
    ASSERT_FALSE(Leftovers(dir).isEmpty()) << "the render never started writing";
    ASSERT_EQ(::kill(pid_t(p.processId()), r.sig), 0);
    p.write(QByteArray(EndAt(2000).data(), 16));
    p.closeWriteChannel();
    ASSERT_TRUE(p.waitForFinished(60000));
    EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
    EXPECT_TRUE(Contents(out).startsWith("RIFF"));
    EXPECT_TRUE(Leftovers(dir).isEmpty());
  }
}

// The WAV written into a pipe has the real sizes in its header: sox reads it
// without a warning and finds the render's length.
TEST_F(ToolOutputs, APipedWavIsReadBySoxWithoutAWarning) {
  const Outcome o =
      Shell("\"$TOOL\" render \"$1\" - --track \"$TRACK\" | sox -t wav - -n stat 2>&1", {take});
  EXPECT_EQ(o.status, 0);
  EXPECT_FALSE(o.out.contains("WARN")) << o.out.toStdString();
  const QRegularExpressionMatch samples =
      QRegularExpression("Samples read: +([0-9]+)\n").match(o.out);
  ASSERT_TRUE(samples.hasMatch()) << o.out.toStdString();
  EXPECT_EQ(samples.captured(1).toLongLong(), (file.size() - 44) / 2);  // two channels
}

}  // namespace
