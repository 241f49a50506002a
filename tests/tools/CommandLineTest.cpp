// parpbox-tool as a user runs it: help for every command, the version, and
// errors as one line on stderr with a non-zero status.

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <fstream>

namespace {

struct Outcome {
  int status;
  QString out, err;
};

Outcome Tool(const QStringList& args) {
  QProcess p;
  p.start(PARPBOX_BUILD_DIR "/parpbox-tool", args);
  EXPECT_TRUE(p.waitForFinished(60000)) << args.join(' ').toStdString();
  return {p.exitCode(), QString::fromUtf8(p.readAllStandardOutput()),
          QString::fromUtf8(p.readAllStandardError())};
}

void ExpectOneErrorLine(const Outcome& o, int status, const char* says, const QStringList& args) {
  const std::string what = args.join(' ').toStdString();
  EXPECT_EQ(o.status, status) << what;
  EXPECT_TRUE(o.out.isEmpty()) << what;
  EXPECT_EQ(o.err.count('\n'), 1) << what << ": " << o.err.toStdString();
  EXPECT_TRUE(o.err.startsWith("parpbox-tool: ")) << o.err.toStdString();
  EXPECT_TRUE(o.err.contains(says)) << what << ": " << o.err.toStdString();
}

TEST(ToolCommandLine, EveryCommandHasHelpAndTheToolAVersion) {
  const Outcome version = Tool({"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, "parpbox-tool 1.1.1.1\n");
  const Outcome help = Tool({"--help"});
  EXPECT_EQ(help.status, 0);
  for (const char* command : {"render", "dump", "check", "keys", "clips"}) {
    EXPECT_TRUE(help.out.contains(QString("  ") + command + " ")) << command;
    const Outcome own = Tool({command, "--help"});
    EXPECT_EQ(own.status, 0) << command;
    EXPECT_TRUE(own.out.startsWith(QString("Usage: parpbox-tool ") + command + " "))
        << own.out.toStdString();
    EXPECT_TRUE(own.err.isEmpty()) << command;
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

}  // namespace
