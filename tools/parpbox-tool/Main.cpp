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
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "engine/FileIdentity.h"
#include "engine/audio/ClipBank.h"
#include "engine/audio/ClipLibrary.h"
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
bool g_reported = false;
int Fail(const std::string& message, int status = 1) {
  std::fprintf(stderr, "%s: %s\n", kTool, message.c_str());
  g_reported = true;
  return status;
}

// Standard output, every write checked: the first failure is kept (its reason is
// the system's: "No space left on device", "Broken pipe") and nothing more is
// written. Finish flushes and closes it, the last writes' failure included.
class TStdout {
 public:
  bool Print(const std::string& text) {
    if (!error_.empty()) return false;
    if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size()) return Failed(errno);
    return true;
  }
  // The reason, empty when every write went through.
  std::string Finish() {
    if (error_.empty() && (std::fflush(stdout) != 0 || std::ferror(stdout))) Failed(errno);
    if (std::fclose(stdout) != 0 && error_.empty()) Failed(errno);
    return error_;
  }

 private:
  bool Failed(int error) {
    if (error_.empty())
      error_ =
          std::string("standard output: cannot write: ") + std::strerror(error != 0 ? error : EIO);
    return false;
  }
  std::string error_;
};

TStdout g_out;

bool Print(const std::string& text) {
  return g_out.Print(text);
}

// Raised from a dump's row writer once standard output has failed, to stop the scan.
struct EStdoutFailed {};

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
  // "render TAKE.ASS OUT.wav [--track FILE.mp3]", "keys"
  std::string Synopsis() const {
    return *args ? std::string(name) + " " + args : std::string(name);
  }
};

// A text broken into lines of at most width columns, each after indent.
std::string Wrapped(const std::string& text, size_t indent, size_t width = 79) {
  std::string out, line;
  size_t from = 0;
  while (from < text.size()) {
    size_t to = text.find(' ', from);
    if (to == std::string::npos) to = text.size();
    const std::string word = text.substr(from, to - from);
    if (!line.empty() && indent + line.size() + 1 + word.size() > width) {
      out += std::string(indent, ' ') + line + "\n";
      line.clear();
    }
    line += (line.empty() ? "" : " ") + word;
    from = to + 1;
  }
  if (!line.empty()) out += std::string(indent, ' ') + line + "\n";
  return out;
}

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

// The parser of one command: its description, -h and --help, and what the caller
// adds. (Qt's own help option would also advertise --help-all, for options that
// the tool has none of.)
void Describe(QCommandLineParser& parser, const TCommand& command) {
  // After the usage line and a blank one.
  parser.setApplicationDescription("\n" +
                                   QString::fromStdString(Wrapped(command.summary, 0)).trimmed());
  parser.addOption({{"h", "help"}, "Shows this help."});
}

// Parses the arguments after the command name; false (with the status in status)
// when the run ends here: --help shown, or a usage error reported.
bool Parse(QCommandLineParser& parser, const TCommand& command, const QStringList& args,
           int positionals, int& status) {
  const std::string synopsis = command.Synopsis();
  if (!parser.parse(args)) {
    status = Fail(parser.errorText().toStdString(), 2);
    return false;
  }
  if (parser.isSet("help")) {
    // One usage line, the command's synopsis after the program's name, in place
    // of Qt's, which names the options and arguments once more.
    QString text = parser.helpText();
    text.replace(QRegularExpression("^Usage: [^\n]*"),
                 QString::fromStdString("Usage: " + std::string(kTool) + " " + synopsis));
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
  const TCommand& command = kCommands[1];
  QCommandLineParser parser;
  Describe(parser, command);
  parser.addPositionalArgument("TAKE.ASS", "the take to list (\"-\": standard input)");
  parser.addOption({"json", "Writes the records and the summary as JSON."});
  int status = 0;
  if (!Parse(parser, command, args, 1, status)) return status;
  const bool json = parser.isSet("json");
  // Written as the take is read, so that a large take holds no memory.
  bool first = true;
  std::string out = json ? DumpJsonHead() : DumpTextHead();
  const auto row = [&](const TTakeRow& r, const TTakeReport& report) {
    out += json ? DumpJsonRow(r, report, first) : DumpTextRow(r, report);
    first = false;
    if (out.size() >= 1 << 16) {
      if (!Print(out)) throw EStdoutFailed{};
      out.clear();
    }
  };
  TTakeReport report;
  std::string error;
  bool read = false;
  try {
    read = Scan(parser.positionalArguments()[0], report, error, row);
  } catch (const EStdoutFailed&) {
    return 1;  // the program's end reports it
  }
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
  const TCommand& command = kCommands[2];
  QCommandLineParser parser;
  Describe(parser, command);
  parser.addPositionalArgument("TAKE.ASS", "the take to check (\"-\": standard input)");
  int status = 0;
  if (!Parse(parser, command, args, 1, status)) return status;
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
  const TCommand& command = kCommands[3];
  QCommandLineParser parser;
  Describe(parser, command);
  int status = 0;
  if (!Parse(parser, command, args, 0, status)) return status;
  Print(KeyTable());
  return 0;
}

int Clips(const QStringList& args) {
  const TCommand& command = kCommands[4];
  QCommandLineParser parser;
  Describe(parser, command);
  parser.addPositionalArgument("export", "the action: export");
  parser.addPositionalArgument("DIR", "the folder to write the clips to (made if missing)");
  int status = 0;
  if (!Parse(parser, command, args, 2, status)) return status;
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

// The identity of a file the render reads or writes: its device and inode, and
// whether it is a character device (/dev/null, a terminal), which shares no data
// with itself that a render could destroy.
struct TIdentity {
  bool known = false;
  dev_t device = 0;
  ino_t inode = 0;
  bool characterDevice = false;
  bool operator==(const TIdentity& o) const {
    return known && o.known && device == o.device && inode == o.inode;
  }
};

// Of a path, links followed; "-" names the standard stream fd.
TIdentity IdentityOf(const std::string& path, int fd) {
  struct stat st;
  const bool known = path == "-" ? ::fstat(fd, &st) == 0 : ::stat(path.c_str(), &st) == 0;
  if (!known) return {};
  return {true, st.st_dev, st.st_ino, S_ISCHR(st.st_mode)};
}

// Why the render must not write to out, or empty: out is one of the files the
// render reads (the take also as standard input, under any name), or one of the
// programs, which the output would destroy.
std::string RefusedOutput(const std::string& out, const std::string& take,
                          const std::string& track) {
  const std::string tool = ToolFile();
  const std::pair<std::string, const char*> inputs[] = {
      {take, "the take being rendered"},
      {track, "the backing track"},
      {FolderOf(tool) + "parpbox", "the program PARPBOX"},
      {tool, "parpbox-tool itself"},
  };
  const TIdentity output = IdentityOf(out, STDOUT_FILENO);
  for (const auto& [path, what] : inputs) {
    // Standard input only stands for the take.
    const TIdentity input = IdentityOf(path, STDIN_FILENO);
    const bool same = output.known ? output == input && !output.characterDevice
                                   : out != "-" && path != "-" && SameFile(out, path);
    if (same) {
      return (out == "-" ? std::string("standard output") : out) + " is " + what +
             (path == "-" ? " (standard input)" : "") +
             ", which the render would destroy; choose another output";
    }
  }
  return {};
}

int Render(const QStringList& args) {
  const TCommand& command = kCommands[0];
  QCommandLineParser parser;
  Describe(parser, command);
  parser.addPositionalArgument("TAKE.ASS", "the take to render (\"-\": standard input)");
  parser.addPositionalArgument("OUT.wav", "the WAV file to write (\"-\": standard output)");
  parser.addOption(
      {"track", "The backing track (default: the one beside the program).", "FILE.mp3"});
  int status = 0;
  if (!Parse(parser, command, args, 2, status)) return status;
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
  // a take from standard input is read once only, and its bar runs to the track's
  // end. A render in two passes fills the first half of the bar in the first.
  TTakeReport ahead;
  const bool bar = isatty(STDERR_FILENO) == 1;
  if (bar && !take.IsStandardInput() && !Scan(files[0], ahead, error)) return Fail(error);
  int shown = -1;
  int pass = -1;
  int32_t reached = 0;  // the track is rewound at the end of the run
  const auto progress = [&](const TRenderProgress& p) {
    if (p.pass != pass) {
      pass = p.pass;
      reached = 0;
    }
    reached = std::max(reached, p.position);
    const int32_t position = reached;
    const int width = 40;
    const int32_t end = ahead.reachedEnd ? std::min(ahead.endDue, p.length) : p.length;
    const int64_t part = end > 0 ? int64_t(std::min(position, end)) * width / end : width;
    const int filled = int((p.pass * width + part) / p.passes);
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
                        bar ? std::function<void(const TRenderProgress&)>(progress) : nullptr);
  } catch (const ETakeTooLarge& e) {
    if (shown >= 0) std::fprintf(stderr, "\n");
    return Fail(e.what());
  }
  if (shown >= 0) std::fprintf(stderr, "\n");  // after the bar
  if (!result.ok) return Fail(result.error);
  if (!result.readError.empty()) {
    TTakeReport read;
    read.strayBytes = result.strayBytes;
    read.bytes = result.recordsRead * 8 + result.strayBytes;
    read.readError = result.readError;
    // Such a take plays back in the window all the same, up to where its read
    // fails (a take cut short sounds its last clip): the render is what playback
    // sounds, put in place, and the note says where it ended. A take without one
    // whole record has nothing to render.
    if (!result.written)
      return Fail(take.Path() + ": " + CheckProblem(read) + "; nothing rendered");
    return Fail(
        take.Path() + ": " + CheckProblem(read) + "; the render ends there, as playback does", 0);
  }
  return 0;
}

std::string Usage() {
  std::string text = "Usage: " + std::string(kTool) + " COMMAND [ARGUMENTS]\n\n" +
                     "The companion of PARPBOX: takes, keys and clips.\n\nCommands:\n";
  for (const TCommand& c : kCommands) text += "  " + c.Synopsis() + "\n" + Wrapped(c.summary, 6);
  text +=
      "\nOptions:\n  -h, --help     Shows this help; COMMAND --help shows a command's.\n"
      "  -v, --version  Shows the version.\n";
  return text;
}

// Runs the command line; the status to end with.
int Run() {
  // The commands have parsers of their own: everything after the command's name
  // is left to it.
  QCommandLineParser parser;
  parser.setOptionsAfterPositionalArgumentsMode(QCommandLineParser::ParseAsPositionalArguments);
  const QCommandLineOption help({"h", "help"}, "Shows this help.");
  parser.addOption(help);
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

}  // namespace

int main(int argc, char** argv) {
  // A closed pipe is a failed write with a reason ("Broken pipe") and status 1, not
  // a silent death.
  std::signal(SIGPIPE, SIG_IGN);
  QCoreApplication app(argc, argv);
  QCoreApplication::setApplicationName(kTool);
  QCoreApplication::setApplicationVersion(PARPBOX_VERSION);
  const int status = Run();
  // Every write checked, the last ones and the close included.
  const std::string failed = g_out.Finish();
  if (failed.empty()) return status;
  return g_reported ? std::max(status, 1) : Fail(failed);
}
