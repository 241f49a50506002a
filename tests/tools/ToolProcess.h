#pragma once
// Running parpbox-tool as a user does, for the tool's tests: its status, what it
// wrote, and the small takes they give it.

#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <fstream>
#include <string>

namespace tooltest {

struct Outcome {
  int status;
  QString out, err;
};

// Runs the tool; in and out, when given, are files for its standard input and
// output (out emptied first unless appended to).
enum class Out { Truncate, Append };
inline Outcome Tool(const QStringList& args, const QString& in = {}, const QString& out = {},
                    const QString& tool = PARPBOX_BUILD_DIR "/parpbox-tool",
                    Out mode = Out::Truncate) {
  QProcess p;
  if (!in.isEmpty()) p.setStandardInputFile(in);
  if (!out.isEmpty())
    p.setStandardOutputFile(out, mode == Out::Append ? QIODevice::Append : QIODevice::Truncate);
  p.start(tool, args);
  EXPECT_TRUE(p.waitForFinished(60000)) << args.join(' ').toStdString();
  return {p.exitCode(), QString::fromUtf8(p.readAllStandardOutput()),
          QString::fromUtf8(p.readAllStandardError())};
}

inline const char* kTrack = PARPBOX_BUILD_DIR "/resources/demo-track.mp3";

// Runs a bash script (pipes, redirections, nohup) with the tool as $TOOL and the
// demo track as $TRACK; args are its $1, $2...
inline Outcome Shell(const QString& script, const QStringList& args = {}) {
  QProcess p;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("TOOL", PARPBOX_BUILD_DIR "/parpbox-tool");
  env.insert("TRACK", kTrack);
  p.setProcessEnvironment(env);
  p.start("bash", QStringList{"-c", script, "bash"} + args);
  EXPECT_TRUE(p.waitForFinished(60000)) << script.toStdString();
  return {p.exitCode(), QString::fromUtf8(p.readAllStandardOutput()),
          QString::fromUtf8(p.readAllStandardError())};
}

inline QByteArray Digest(const QString& path) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) return {};
  return QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha256);
}

inline QByteArray Contents(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

inline void WriteTake(const QString& path, const std::string& bytes) {
  std::ofstream(path.toStdString(), std::ios::binary) << bytes;
}

// The end marker at ms, twice.
inline std::string EndAt(uint32_t ms) {
  std::string r(16, '\0');
  for (int i = 0; i < 2; ++i) {
    for (int b = 0; b < 4; ++b) r[size_t(8 * i + b)] = char((ms >> (8 * b)) & 0xff);
    r[size_t(8 * i + 4)] = char(0xff);
  }
  return r;
}

inline void ExpectOneErrorLine(const Outcome& o, int status, const char* says,
                               const QStringList& args) {
  const std::string what = args.join(' ').toStdString();
  EXPECT_EQ(o.status, status) << what;
  EXPECT_TRUE(o.out.isEmpty()) << what;
  EXPECT_EQ(o.err.count('\n'), 1) << what << ": " << o.err.toStdString();
  EXPECT_TRUE(o.err.startsWith("parpbox-tool: ")) << o.err.toStdString();
  EXPECT_TRUE(o.err.contains(says)) << what << ": " << o.err.toStdString();
}

}  // namespace tooltest
