// parpbox-tool: the companion of PARPBOX on the same sound engine. Lists, checks
// and renders takes (.ASS files), lists the keys and exports the clips.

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
#include <string>
#include <vector>

#include "main/MainUnit.h"
#include "platform/Application.h"
#include "platform/audio/ClipBank.h"
#include "resources/Resources.h"
#include "soundpad/SoundPad.h"
#include "tools/parpbox-tool/Keys.h"
#include "tools/parpbox-tool/Render.h"
#include "tools/parpbox-tool/Take.h"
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

bool ReadFile(const QString& path, std::vector<uint8_t>& bytes, std::string& error) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) {
    error = path.toStdString() + ": " + file.errorString().toStdString();
    return false;
  }
  const QByteArray all = file.readAll();
  if (file.error() != QFileDevice::NoError) {
    error = path.toStdString() + ": " + file.errorString().toStdString();
    return false;
  }
  bytes.assign(all.begin(), all.end());
  return true;
}

struct TCommand {
  const char* name;
  const char* args;  // as the synopsis shows them
  const char* summary;
};

const TCommand kCommands[] = {
    {"render", "TAKE.ASS OUT.wav [--track FILE.mp3]",
     "Renders the backing track and the take, as a playback run sounds, into a 16-bit WAV file."},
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

std::string DefaultTrack() {
  return ProgramFolder(QCoreApplication::applicationFilePath().toStdString()) + TrackFileName;
}

int Dump(const QStringList& args) {
  QCommandLineParser parser;
  Describe(parser, kCommands[1]);
  parser.addPositionalArgument("TAKE.ASS", "the take to list");
  parser.addOption({"json", "Writes the records and the summary as JSON."});
  int status = 0;
  if (!Parse(parser, args, 1, status)) return status;
  std::vector<uint8_t> bytes;
  std::string error;
  if (!ReadFile(parser.positionalArguments()[0], bytes, error)) return Fail(error);
  const TTakeReport report = ReadTake(bytes);
  Print(parser.isSet("json") ? DumpJson(report) : DumpText(report));
  return 0;
}

int Check(const QStringList& args) {
  QCommandLineParser parser;
  Describe(parser, kCommands[2]);
  parser.addPositionalArgument("TAKE.ASS", "the take to check");
  int status = 0;
  if (!Parse(parser, args, 1, status)) return status;
  const QString path = parser.positionalArguments()[0];
  std::vector<uint8_t> bytes;
  std::string error;
  if (!ReadFile(path, bytes, error)) return Fail(error);
  const TTakeReport report = ReadTake(bytes);
  const std::string problem = CheckProblem(report);
  if (!problem.empty()) return Fail(path.toStdString() + ": " + problem);
  Print(path.toStdString() + ": plays to its end marker at " + FormatPosition(report.endDue) +
        "\n");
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
  const ClipBank::Source source = ClipBank::QtResources();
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

int Render(const QStringList& args) {
  QCommandLineParser parser;
  Describe(parser, kCommands[0]);
  parser.addPositionalArgument("TAKE.ASS", "the take to render");
  parser.addPositionalArgument("OUT.wav", "the WAV file to write");
  parser.addOption(
      {"track", "The backing track (default: the one beside the program).", "FILE.mp3"});
  int status = 0;
  if (!Parse(parser, args, 2, status)) return status;
  const QStringList files = parser.positionalArguments();
  const std::string track =
      parser.isSet("track") ? parser.value("track").toStdString() : DefaultTrack();
  std::vector<uint8_t> take;
  std::string error;
  if (!ReadFile(files[0], take, error)) return Fail(error);

  // The bar runs to the end marker, or to the track's end when that comes first.
  const TTakeReport report = ReadTake(take);
  const bool bar = isatty(STDERR_FILENO) == 1;
  int shown = -1;
  const auto progress = [&](int32_t position, int32_t length) {
    const int width = 40;
    const int32_t end = report.reachedEnd ? std::min(report.endDue, length) : length;
    const int filled = end > 0 ? int(int64_t(std::min(position, end)) * width / end) : width;
    if (filled == shown) return;
    shown = filled;
    std::fprintf(stderr, "\r[%s%s] %s", std::string(size_t(filled), '#').c_str(),
                 std::string(size_t(width - filled), '.').c_str(),
                 FormatPosition(position).c_str());
    std::fflush(stderr);
  };
  const TRenderResult result =
      RenderTake(take, track, files[1].toStdString(),
                 bar ? std::function<void(int32_t, int32_t)>(progress) : nullptr);
  if (bar) std::fprintf(stderr, "\n");
  if (!result.ok) return Fail(result.error);
  if (!result.readError.empty()) {
    return Fail(files[0].toStdString() + ": " + CheckProblem(report) + "; the render ends there");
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
  InitParpboxResources();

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
  if (first == "render") return Render(rest);
  if (first == "dump") return Dump(rest);
  if (first == "check") return Check(rest);
  if (first == "keys") return Keys(rest);
  if (first == "clips") return Clips(rest);
  return Fail("unknown command: " + first.toStdString() + "; see " + kTool + " --help", 2);
}
