// parpbox-tool: the companion of PARPBOX on the same sound engine. Lists, checks
// and renders takes (.ASS files), lists the keys and exports the clips.

#include <sys/stat.h>
#include <unistd.h>

#include <QByteArray>
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QStringList>
#include <algorithm>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "platform/FileIdentity.h"
#include "platform/audio/ClipBank.h"
#include "platform/audio/ClipLibrary.h"
#include "resources/TrackFileName.h"
#include "soundpad/SoundPad.h"
#include "tools/parpbox-tool/Keys.h"
#include "tools/parpbox-tool/Render.h"
#include "tools/parpbox-tool/Take.h"
#include "tools/parpbox-tool/TakeStream.h"
#include "tools/parpbox-tool/Wav.h"

namespace {

constexpr const char* kTool = "parpbox-tool";

// Every error is one line on stderr; the status tells usage (2) from failure (1).
int Fail(const std::string& message, int status = 1) {
  std::fprintf(stderr, "%s: %s\n", kTool, message.c_str());
  return status;
}

void Print(const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
}

// A take read as a stream for a scan.
class TStreamSource : public TRecordSource {
 public:
  explicit TStreamSource(TTakeStream& stream) : stream_(stream) {}
  TPerfEvent Read() override { return stream_.Read(); }
  int StrayBytes() const override { return stream_.StrayBytes(); }

 private:
  TTakeStream& stream_;
};

struct TCommand {
  const char* name;
  const char* args;  // as the synopsis shows them
  const char* summary;
};

const TCommand kCommands[] = {
    {"render", "TAKE.ASS OUT.wav [--track FILE.mp3]",
     "Renders the backing track and the take, as a playback run sounds, into a 16-bit WAV file "
     "(\"-\": standard output). Never writes over the take, the track or the programs."},
    {"dump", "TAKE.ASS [--json]",
     "Lists the records of a take and what playback does with each, then a summary."},
    {"check", "TAKE.ASS",
     "Exit status 0 when the take plays to its end marker without an error, 1 with the reason."},
    {"keys", "", "Lists the 53 keys and the noise each fires."},
    {"clips", "export DIR", "Writes the 54 clips as WAV files, named by clip and key."},
};

// The parser of one command: its description, --help, and what the caller adds.
void Describe(QCommandLineParser& parser, const TCommand& command) {
  parser.setApplicationDescription(
      QString("%1 %2 %3\n\n%4").arg(kTool, command.name, command.args, command.summary));
  parser.addHelpOption();
}

// Parses the arguments after the command name; false (with the status in status)
// when the run ends here: --help shown, or a usage error reported.
bool Parse(QCommandLineParser& parser, const QStringList& args, int positionals, int& status) {
  if (!parser.parse(args)) {
    status = Fail(parser.errorText().toStdString(), 2);
    return false;
  }
  if (parser.isSet("help")) {
    // The usage line names the command after the program.
    const QString usage = "Usage: " + QString(kTool) + " " + args.value(0);
    QString text = parser.helpText();
    text.replace(QRegularExpression("^Usage: \\S+"), usage);
    Print(text.toStdString());
    status = 0;
    return false;
  }
  if (parser.positionalArguments().size() != positionals) {
    status = Fail("expected " + std::to_string(positionals) + " argument(s); see " +
                      std::string(kTool) + " " + args.value(0).toStdString() + " --help",
                  2);
    return false;
  }
  return true;
}

// The folder of a file, with its last "/".
std::string FolderOf(const std::string& path) {
  return path.substr(0, path.rfind('/') + 1);
}

std::string ToolFile() {
  return QCoreApplication::applicationFilePath().toStdString();
}

std::string DefaultTrack() {
  return FolderOf(ToolFile()) + TrackFileName;
}

// Scans a take ("-": standard input) record by record, handing each row on;
// false with the reason in error when it cannot be read or is too large.
bool Scan(const QString& path, TTakeReport& report, std::string& error,
          const std::function<void(const TTakeRow&, const TTakeReport&)>& onRow = {}) {
  TTakeStream stream;
  if (!stream.Open(path.toStdString(), error)) return false;
  TStreamSource source(stream);
  try {
    report = ScanTake(source, onRow);
  } catch (const ETakeTooLarge& e) {
    error = e.what();
    return false;
  }
  return true;
}

int Dump(const QStringList& args) {
  QCommandLineParser parser;
  Describe(parser, kCommands[1]);
  parser.addPositionalArgument("TAKE.ASS", "the take to list (\"-\": standard input)");
  parser.addOption({"json", "Writes the records and the summary as JSON."});
  int status = 0;
  if (!Parse(parser, args, 1, status)) return status;
  const bool json = parser.isSet("json");
  // Written as the take is read, so that a large take holds no memory.
  bool first = true;
  std::string out = json ? DumpJsonHead() : DumpTextHead();
  const auto row = [&](const TTakeRow& r, const TTakeReport& report) {
    out += json ? DumpJsonRow(r, report, first) : DumpTextRow(r, report);
    first = false;
    if (out.size() >= 1 << 16) {
      Print(out);
      out.clear();
    }
  };
  TTakeReport report;
  std::string error;
  const bool read = Scan(parser.positionalArguments()[0], report, error, row);
  if (!read && first) return Fail(error);  // nothing written yet
  Print(out);
  if (!read) {
    std::fflush(stdout);
    return Fail(error);
  }
  Print(json ? DumpJsonTail(report) : DumpTextTail(report));
  return 0;
}

int Check(const QStringList& args) {
  QCommandLineParser parser;
  Describe(parser, kCommands[2]);
  parser.addPositionalArgument("TAKE.ASS", "the take to check (\"-\": standard input)");
  int status = 0;
  if (!Parse(parser, args, 1, status)) return status;
  const QString path = parser.positionalArguments()[0];
  const std::string name = path == "-" ? "standard input" : path.toStdString();
  TTakeReport report;
  std::string error;
  if (!Scan(path, report, error)) return Fail(error);
  const std::string problem = CheckProblem(report);
  if (!problem.empty()) return Fail(name + ": " + problem);
  Print(name + ": plays to its end marker at " + FormatPosition(report.endDue) + "\n");
  return 0;
}

int Keys(const QStringList& args) {
  QCommandLineParser parser;
  Describe(parser, kCommands[3]);
  int status = 0;
  if (!Parse(parser, args, 0, status)) return status;
  Print(KeyTable());
  return 0;
}

int Clips(const QStringList& args) {
  QCommandLineParser parser;
  Describe(parser, kCommands[4]);
  parser.addPositionalArgument("export", "the action: export");
  parser.addPositionalArgument("DIR", "the folder to write the clips to (made if missing)");
  int status = 0;
  if (!Parse(parser, args, 2, status)) return status;
  if (parser.positionalArguments()[0] != "export")
    return Fail("unknown clips action: " + parser.positionalArguments()[0].toStdString(), 2);
  const QString dir = parser.positionalArguments()[1];
  if (!QDir().mkpath(dir)) return Fail(dir.toStdString() + ": cannot make the folder");
  const ClipBank::Source source = ClipBank::Installed();
  for (int clip = 1; clip <= ClipBank::kClipCount; ++clip) {
    const std::string name = ClipResourceFileName(clip);
    const QByteArray bytes = source(ClipBank::ResourcePath(ClipResourceName(clip)));
    if (bytes.isEmpty()) return Fail(name + ": the clip is missing from the program");
    std::string error;
    if (!WriteWholeFile(QDir(dir).filePath(QString::fromStdString(name)).toStdString(),
                        bytes.constData(), size_t(bytes.size()), error))
      return Fail(error);
  }
  Print(std::to_string(ClipBank::kClipCount) + " clips written to " + dir.toStdString() + "\n");
  return 0;
}

// Why the render must not write to out, or empty: out is one of the files the
// render reads, or one of the programs, which the output would destroy.
std::string RefusedOutput(const std::string& out, const std::string& take,
                          const std::string& track) {
  const std::string tool = ToolFile();
  const std::pair<std::string, const char*> inputs[] = {
      {take, "the take being rendered"},
      {track, "the backing track"},
      {FolderOf(tool) + "parpbox", "the program PARPBOX"},
      {tool, "parpbox-tool itself"},
  };
  const bool toStdout = out == "-";
  struct stat outStat;
  if (toStdout && fstat(STDOUT_FILENO, &outStat) != 0) return {};
  for (const auto& [path, what] : inputs) {
    if (path == "-") continue;
    bool same = false;
    if (toStdout) {
      struct stat st;
      same = stat(path.c_str(), &st) == 0 && st.st_dev == outStat.st_dev &&
             st.st_ino == outStat.st_ino;
    } else {
      same = SameFile(out, path);
    }
    if (same) {
      return (toStdout ? std::string("standard output") : out) + " is " + what +
             ", which the render would destroy; choose another output";
    }
  }
  return {};
}

int Render(const QStringList& args) {
  QCommandLineParser parser;
  Describe(parser, kCommands[0]);
  parser.addPositionalArgument("TAKE.ASS", "the take to render (\"-\": standard input)");
  parser.addPositionalArgument("OUT.wav", "the WAV file to write (\"-\": standard output)");
  parser.addOption(
      {"track", "The backing track (default: the one beside the program).", "FILE.mp3"});
  int status = 0;
  if (!Parse(parser, args, 2, status)) return status;
  const QStringList files = parser.positionalArguments();
  const std::string takePath = files[0].toStdString();
  const std::string outPath = files[1].toStdString();
  const std::string track =
      parser.isSet("track") ? parser.value("track").toStdString() : DefaultTrack();
  const std::string refusal = RefusedOutput(outPath, takePath, track);
  if (!refusal.empty()) return Fail(refusal);

  TTakeStream take;
  std::string error;
  if (!take.Open(takePath, error)) return Fail(error);

  // The bar runs to the end marker, or to the track's end when that comes first;
  // a take from standard input is read once only, and its bar runs to the track's end.
  TTakeReport ahead;
  const bool bar = isatty(STDERR_FILENO) == 1;
  if (bar && !take.IsStandardInput() && !Scan(files[0], ahead, error)) return Fail(error);
  int shown = -1;
  int32_t reached = 0;  // the track is rewound at the end of the run
  const auto progress = [&](int32_t now, int32_t length) {
    reached = std::max(reached, now);
    const int32_t position = reached;
    const int width = 40;
    const int32_t end = ahead.reachedEnd ? std::min(ahead.endDue, length) : length;
    const int filled = end > 0 ? int(int64_t(std::min(position, end)) * width / end) : width;
    if (filled == shown) return;
    shown = filled;
    std::fprintf(stderr, "\r[%s%s] %s", std::string(size_t(filled), '#').c_str(),
                 std::string(size_t(width - filled), '.').c_str(),
                 FormatPosition(position).c_str());
    std::fflush(stderr);
  };
  TStreamSource source(take);
  TRenderResult result;
  try {
    result = RenderTake(source, track, outPath,
                        bar ? std::function<void(int32_t, int32_t)>(progress) : nullptr);
  } catch (const ETakeTooLarge& e) {
    if (bar) std::fprintf(stderr, "\n");
    return Fail(e.what());
  }
  if (bar) std::fprintf(stderr, "\n");
  if (!result.ok) return Fail(result.error);
  if (!result.readError.empty()) {
    TTakeReport read;
    read.strayBytes = result.strayBytes;
    read.bytes = result.recordsRead * 8 + result.strayBytes;
    read.readError = result.readError;
    // Such a take plays back in the window all the same, up to where its read
    // fails (a take cut short sounds its last clip): the render is what playback
    // sounds, put in place, and the note says where it ended.
    return Fail(
        take.Path() + ": " + CheckProblem(read) + "; the render ends there, as playback does", 0);
  }
  return 0;
}

std::string Usage() {
  std::string text = "Usage: " + std::string(kTool) + " COMMAND [ARGUMENTS]\n\n" +
                     "The companion of PARPBOX: takes, keys and clips.\n\nCommands:\n";
  for (const TCommand& c : kCommands) {
    text += "  " + std::string(c.name) + " " + c.args + "\n      " + c.summary + "\n";
  }
  text +=
      "\nOptions:\n  -h, --help     Shows this help; COMMAND --help shows a command's.\n"
      "  -v, --version  Shows the version.\n";
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  QCoreApplication::setApplicationName(kTool);
  QCoreApplication::setApplicationVersion(PARPBOX_VERSION);

  // The commands have parsers of their own: everything after the command's name
  // is left to it.
  QCommandLineParser parser;
  parser.setOptionsAfterPositionalArgumentsMode(QCommandLineParser::ParseAsPositionalArguments);
  const QCommandLineOption help = parser.addHelpOption();
  const QCommandLineOption version = parser.addVersionOption();
  parser.addPositionalArgument("COMMAND", "render, dump, check, keys or clips");
  const QStringList args = QCoreApplication::arguments();
  if (!parser.parse(args)) return Fail(parser.errorText().toStdString(), 2);
  if (parser.isSet(version)) {
    Print(std::string(kTool) + " " + PARPBOX_VERSION + "\n");
    return 0;
  }
  if (parser.isSet(help)) {
    Print(Usage());
    return 0;
  }
  const QString first = parser.positionalArguments().value(0);
  if (first.isEmpty()) return Fail("no command; see " + std::string(kTool) + " --help", 2);
  // The command's own parser sees its name as the program name.
  const QStringList rest = args.mid(1);
  // The commands that sound need the clip library; a missing or damaged one is said.
  if ((first == "render" || first == "clips") && !InstalledClipLibrary().error.empty())
    return Fail(InstalledClipLibrary().error);
  if (first == "render") return Render(rest);
  if (first == "dump") return Dump(rest);
  if (first == "check") return Check(rest);
  if (first == "keys") return Keys(rest);
  if (first == "clips") return Clips(rest);
  return Fail("unknown command: " + first.toStdString() + "; see " + kTool + " --help", 2);
}
