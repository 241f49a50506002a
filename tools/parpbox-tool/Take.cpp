/*
 * Reads a take through the program's own player over a virtual track that never sounds, giving
 * each record a fate (fired, performed, passed over or never read) and tallying clips, passed-over
 * records and stray bytes into a report. ScanTake drives the player one step at a time and moves
 * the virtual track on by each wait the player asks for. The observe callback builds a row from
 * each record and the player's verdict, and hands it to onRow at once. After an end marker, the
 * records that remain are read only so they can be listed. ReadTake keeps those rows, and the dump
 * functions turn a report into a text table or JSON, each also split into head, row and tail parts
 * so a dump can be written during a scan.
 */
#include "tools/parpbox-tool/Take.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <array>
#include <cstdio>
#include <cstring>

#include "engine/Errors.h"
#include "engine/MediaPlayer.h"
#include "engine/audio/ClipBank.h"
#include "perf/Player.h"
#include "perf/VirtualTrack.h"
#include "soundpad/SoundPad.h"

namespace {

// Each take record is 8 bytes; record counts, byte totals and stray bytes are all reckoned from
// this.
constexpr size_t kRecordBytes = 8;

// Whether the name a clip number fires selects a clip of its own; any other name
// sounds the default sound. Numbers past 99 keep their last two digits: 101 fires F01.
bool HasOwnClip(int clipNumber) {
  // A name with no clip of its own resolves to the default path, so a differing path means the
  // clip exists.
  return ClipBank::ResourcePath(ClipResourceName(clipNumber)) !=
         std::string(ClipBank::kDefaultPath);
}

// A JSON string of a text.
std::string JsonString(const std::string& text) {
  std::string out = "\"";
  for (const char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (static_cast<unsigned char>(c) < 0x20) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", unsigned(c));
      out += escaped;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

const char* FateName(TRecordFate fate) {
  switch (fate) {
    case TRecordFate::Fire:
      return "fire";
    case TRecordFate::Action:
      return "action";
    case TRecordFate::PassOver:
      return "pass over";
    case TRecordFate::Unread:
      return "not read";
  }
  return "";
}

// What the playback column says of one row.
std::string PlaybackText(const TTakeRow& row, const TTakeReport& report) {
  switch (row.fate) {
    case TRecordFate::Fire: {
      std::string text = ActionText(row.record.Code);
      // due is the later of the record's position and the schedule clock, so this shows only when
      // the record is performed later than it asks.
      if (row.due != row.record.Position) text += " at " + FormatPosition(row.due);
      const int clip = static_cast<int8_t>(row.record.Code);
      if (!HasOwnClip(clip)) text += " (no such clip: the default sound)";
      return text;
    }
    case TRecordFate::Action: {
      std::string text = ActionText(row.record.Code, row.paused);
      if (row.due != row.record.Position) text += " at " + FormatPosition(row.due);
      return text;
    }
    case TRecordFate::PassOver:
      // Tells how close behind the previous action the record fell: position 1200 after an action
      // at 1150 reads "due 50 ms after the action at 0:01.150".
      return "pass over: due " + std::to_string(int64_t(row.record.Position) - row.after) +
             " ms after the action at " + FormatPosition(row.after) + " (under " +
             std::to_string(CatchUpMargin) + " ms)";
    case TRecordFate::Unread:
      // Only rows past a reached end marker are marked as after it; rows left unread after a
      // failed run just say "not read".
      return report.reachedEnd && row.index > report.endIndex ? "not read: after the end marker"
                                                              : "not read";
  }
  return "";
}

}  // namespace

TPerfEvent TBytesSource::Read() {
  // next_ advances only by whole records, so the subtraction cannot underflow; a short read throws
  // before next_ moves, leaving the remainder for StrayBytes. With 20 bytes, two records are read,
  // then the third read throws and 4 stray bytes remain.
  if (bytes_.size() - next_ < kRecordBytes) throw EInOutError("Read beyond end of file", 0);
  std::array<uint8_t, kRecordBytes> record;
  std::memcpy(record.data(), bytes_.data() + next_, kRecordBytes);
  next_ += kRecordBytes;
  return TPerfEvent::FromBytes(record);
}

std::vector<uint8_t> TakeBytes(const std::vector<TPerfEvent>& records) {
  std::vector<uint8_t> bytes;
  for (const TPerfEvent& r : records) {
    const auto b = r.ToBytes();
    bytes.insert(bytes.end(), b.begin(), b.end());
  }
  return bytes;
}

TTakeReport ScanTake(TRecordSource& source,
                     const std::function<void(const TTakeRow&, const TTakeReport&)>& onRow) {
  // The program's own player over a track that sounds nowhere and never ends,
  // its clock let on by every wait the player asks for.
  TVirtualTrack track;
  TMediaPlayer media(track);
  TPlayer player(media, track);
  TTakeReport report;
  // Counts only reads that returned a record, so records - 1 is the index of the one just read.
  int records = 0;
  const auto read = [&] {
    const TPerfEvent record = source.Read();
    ++records;
    return record;
  };
  const auto observe = [&](const TPerfEvent& record, TRecordVerdict verdict) {
    const TPlaybackSchedule& schedule = player.Schedule();
    TTakeRow row;
    row.index = records - 1;
    row.record = record;
    // Every action before this one has been performed: the track stands as it
    // will when this one is.
    row.paused = track.Mode() == TMPModes::mpPaused;
    // For a record read ahead too soon, the schedule clock still stands at the due position of the
    // action before it.
    if (verdict == TRecordVerdict::TooSoon) {
      row.fate = TRecordFate::PassOver;
      row.after = schedule.Clock();
      ++report.passedOver;
    } else if (TPlaybackAction{record.Code}.IsClip()) {
      row.fate = TRecordFate::Fire;
      // A record read late is performed when the clock reaches it: position 500 with the clock at
      // 800 gives due 800.
      row.due = std::max(record.Position, schedule.Clock());
      ++report.clipsFired;
      if (!HasOwnClip(TPlaybackAction{record.Code}.ClipNumber())) ++report.unknownClips;
    } else {
      row.fate = TRecordFate::Action;
      row.due = std::max(record.Position, schedule.Clock());
      // The end marker fixes where the run stops; rows after it come from the loop below the scan.
      if (record.Code == CodeEnd) {
        report.reachedEnd = true;
        report.endIndex = row.index;
        report.endDue = row.due;
      }
    }
    if (onRow) onRow(row, report);
  };
  player.Begin(read, observe);
  for (;;) {
    const TPlayerStep step = player.Step();
    if (step == TPlayerStep::Wait) {
      // The wait, in milliseconds, becomes frames, so the virtual track's position advances as a
      // sounding track would.
      track.Pass(TVirtualTrack::FramesOf(player.Delay()));
      continue;
    }
    // Only an EInOutError's text is kept; anything else rethrown here leaves ScanTake unhandled.
    if (step == TPlayerStep::ReadFailed) {
      try {
        std::rethrow_exception(player.Error());
      } catch (const EInOutError& e) {
        report.readError = e.what();
      }
    }
    // Every step other than Wait ends the playback loop, whether by end marker, track end or
    // failed read.
    break;
  }
  // The rest of the file, which playback never reads.
  try {
    // Runs only after an end marker and reads until the source throws at its end; these rows keep
    // the default fate Unread.
    while (report.reachedEnd) {
      TTakeRow row;
      row.record = read();
      row.index = records - 1;
      if (onRow) onRow(row, report);
    }
  } catch (const EInOutError&) {
  }
  report.strayBytes = source.StrayBytes();
  // Three whole records and 5 stray bytes give 29 bytes.
  report.bytes = int64_t(records) * int64_t(kRecordBytes) + report.strayBytes;
  return report;
}

TTakeReport ReadTake(const std::vector<uint8_t>& bytes) {
  TBytesSource source(bytes);
  std::vector<TTakeRow> rows;
  TTakeReport report =
      ScanTake(source, [&rows](const TTakeRow& row, const TTakeReport&) { rows.push_back(row); });
  report.rows = std::move(rows);
  return report;
}

std::string FormatPosition(int64_t ms) {
  const bool negative = ms < 0;
  const int64_t a = negative ? -ms : ms;
  char text[40];
  // Minutes are not capped at an hour: 125005 gives "2:05.005" and -5 gives "-0:00.005".
  std::snprintf(text, sizeof text, "%s%lld:%02lld.%03lld", negative ? "-" : "",
                static_cast<long long>(a / 60000), static_cast<long long>(a / 1000 % 60),
                static_cast<long long>(a % 1000));
  return text;
}

std::string ClipNameOf(uint8_t code) {
  const TPlaybackAction action{code};
  return action.IsClip() ? ClipResourceName(action.ClipNumber()) : std::string();
}

std::string ActionText(uint8_t code, bool paused) {
  switch (code) {
    case CodeStart:
      return "play";
    case CodePause:  // the media player's Resume: plays where the track is not paused
      return paused ? "resume" : "resume (plays on)";
    case CodeResume:  // the media player's Pause, a toggle
      return paused ? "resume (pause toggles)" : "pause";
    case CodeEnd:
      return "end";
    default:
      return "fire " + ClipNameOf(code);
  }
}

std::string CheckProblem(const TTakeReport& report) {
  if (report.reachedEnd) return {};
  std::string why;
  // An empty file is named first, then a last record cut short; otherwise the records simply ran
  // out without an end marker.
  if (report.bytes == 0) {
    why = "the file is empty";
  } else if (report.strayBytes != 0) {
    why = "no end marker before the last record, which is cut short (" +
          std::to_string(report.strayBytes) + " of 8 bytes)";
  } else {
    why = "no end marker";
  }
  return why + ": " + report.readError;
}

std::string DumpTextHead() {
  return "    #  position   code  clip  playback\n";
}

std::string DumpTextRow(const TTakeRow& row, const TTakeReport& report) {
  const std::string clip = ClipNameOf(row.record.Code);
  char line[64];
  // The columns line up with DumpTextHead, and action codes show "-" for their clip.
  std::snprintf(line, sizeof line, "%5d  %9s  %4u  %-4s  ", row.index,
                FormatPosition(row.record.Position).c_str(), unsigned(row.record.Code),
                clip.empty() ? "-" : clip.c_str());
  return line + PlaybackText(row, report) + "\n";
}

// "1 record", "2 records".
std::string Count(int64_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

std::string DumpTextTail(const TTakeReport& report) {
  // Integer division drops any stray bytes, so only whole records are counted.
  const int64_t records = report.bytes / 8;
  std::string out = "\n" + Count(records, "record", "records") + " in " +
                    Count(report.bytes, "byte", "bytes") + "; " +
                    Count(report.clipsFired, "clip", "clips") + " fired";
  if (report.unknownClips > 0)
    out += " (" + std::to_string(report.unknownClips) + " with no clip of their own)";
  out += ", " + Count(report.passedOver, "record", "records") + " passed over.\n";
  if (report.strayBytes != 0) {
    out += "The last record is cut short: " + std::to_string(report.strayBytes) +
           " stray bytes at the end of the file.\n";
  }
  if (report.reachedEnd) {
    out += "Playback ends at the end marker (record " + std::to_string(report.endIndex) + ") at " +
           FormatPosition(report.endDue) + ".\n";
    // With 10 records and the end marker at index 6, 3 records are never read.
    const int64_t after = records - report.endIndex - 1;
    if (after > 0) {
      out += Count(after, "record", "records") + " after the end marker never read.\n";
    }
  } else {
    out += "Playback fails: " + CheckProblem(report) + ".\n";
  }
  return out;
}

std::string DumpText(const TTakeReport& report) {
  std::string out = DumpTextHead();
  for (const TTakeRow& row : report.rows) out += DumpTextRow(row, report);
  return out + DumpTextTail(report);
}

std::string DumpJsonHead() {
  return "{\n\"records\": [";
}

std::string DumpJsonRow(const TTakeRow& row, const TTakeReport& report, bool first) {
  // Written by hand: a QJsonDocument for each of millions of rows costs more than
  // the whole scan.
  std::string o = first ? "\n" : ",\n";
  // Fields go in a fixed order, and due is added only for fired or performed rows, where it was
  // set.
  o += "{\"index\":" + std::to_string(row.index) +
       ",\"position\":" + std::to_string(row.record.Position) +
       ",\"code\":" + std::to_string(int(row.record.Code)) +
       ",\"fate\":" + JsonString(FateName(row.fate)) +
       ",\"playback\":" + JsonString(PlaybackText(row, report));
  const std::string clip = ClipNameOf(row.record.Code);
  if (!clip.empty()) o += ",\"clip\":" + JsonString(clip);
  if (row.fate == TRecordFate::Fire || row.fate == TRecordFate::Action)
    o += ",\"due\":" + std::to_string(row.due);
  return o + "}";
}

std::string DumpJsonTail(const TTakeReport& report) {
  QJsonObject summary{{"bytes", qint64(report.bytes)},   {"records", qint64(report.bytes / 8)},
                      {"strayBytes", report.strayBytes}, {"clipsFired", report.clipsFired},
                      {"passedOver", report.passedOver}, {"reachesEnd", report.reachedEnd}};
  if (report.reachedEnd) {
    summary["endIndex"] = report.endIndex;
    summary["endDue"] = report.endDue;
  } else {
    summary["problem"] = QString::fromStdString(CheckProblem(report));
  }
  // Closes the records array and appends the compact summary object as the document's last member.
  return "\n],\n\"summary\": " +
         QJsonDocument(summary).toJson(QJsonDocument::Compact).toStdString() + "\n}\n";
}

std::string DumpJson(const TTakeReport& report) {
  std::string out = DumpJsonHead();
  // The first row gets no leading comma, so the array never holds a stray separator.
  bool first = true;
  for (const TTakeRow& row : report.rows) {
    out += DumpJsonRow(row, report, first);
    first = false;
  }
  return out + DumpJsonTail(report);
}
