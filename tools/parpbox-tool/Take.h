#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "perf/PerfFile.h"
#include "perf/PlaybackSchedule.h"

// What a playback run does with one record of a take.
enum class TRecordFate {
  Fire,      // a clip fired at its position
  Action,    // Play, Pause, Resume or the end marker, performed at its position
  PassOver,  // read ahead and passed over: due too soon after the action before
  Unread,    // never read: lies after the end marker, or after the run failed
};

struct TTakeRow {
  int index = 0;  // 0-based record number in the file
  TPerfEvent record;
  TRecordFate fate = TRecordFate::Unread;
  int32_t due = 0;      // the position it is performed at (Fire, Action)
  int32_t after = 0;    // PassOver: the due position of the action performed before it
  bool paused = false;  // the track stands paused when it is performed
};

// A take as a playback run reads it, record by record, with the player's
// read-ahead rule.
struct TTakeReport {
  std::vector<TTakeRow> rows;  // ReadTake only: a scan hands each row on instead
  int64_t bytes = 0;
  int strayBytes = 0;       // bytes after the last whole record: a record cut short
  bool reachedEnd = false;  // the run ends at an end marker
  int endIndex = -1;        // that marker's record
  int32_t endDue = 0;       // and where the run ends
  std::string readError;    // the text of the read that ended the run, if one failed
  int clipsFired = 0;
  int passedOver = 0;
  int unknownClips = 0;  // fired clip numbers with no clip of their own (the default sound)
};

// The bytes of a take file holding these records.
std::vector<uint8_t> TakeBytes(const std::vector<TPerfEvent>& records);

// Where a scan reads a take from, record by record.
class TRecordSource {
 public:
  virtual ~TRecordSource() = default;
  // The next record; raises EInOutError "Read beyond end of file" when no whole
  // record is left. Anything else it raises ends the scan unhandled.
  virtual TPerfEvent Read() = 0;
  // After that failed read: the bytes of the record cut short.
  virtual int StrayBytes() const = 0;
};

// Runs the player's schedule over a take, reading it once, record by record, to
// its end; each row goes to onRow in file order as soon as its fate is known, so
// that nothing of the take is held. report.rows stays empty.
TTakeReport ScanTake(TRecordSource& source,
                     const std::function<void(const TTakeRow&, const TTakeReport&)>& onRow = {});

// Runs the player's schedule over the bytes of a take file, keeping every row.
TTakeReport ReadTake(const std::vector<uint8_t>& bytes);

// The records of a take in memory, in file order.
class TBytesSource : public TRecordSource {
 public:
  explicit TBytesSource(const std::vector<uint8_t>& bytes) : bytes_(bytes) {}
  TPerfEvent Read() override;
  int StrayBytes() const override { return int(bytes_.size() - next_); }

 private:
  const std::vector<uint8_t>& bytes_;
  size_t next_ = 0;
};

// A track position as m:ss.mmm ("-0:00.005" for negative positions).
std::string FormatPosition(int64_t ms);

// What a code does when performed on a playing or a paused track: "fire F12",
// "play", "resume", "pause", "end".
std::string ActionText(uint8_t code, bool paused = false);

// The clip name a code fires, or empty for the four action codes.
std::string ClipNameOf(uint8_t code);

// Why a take does not play to its end marker, empty when it does.
std::string CheckProblem(const TTakeReport& report);

// The dump as a text table with a summary, or as JSON, of a report with its rows.
std::string DumpText(const TTakeReport& report);
std::string DumpJson(const TTakeReport& report);

// The same in three parts, for a dump written while the take is scanned: what
// comes before the rows, one row, and what comes after them.
std::string DumpTextHead();
std::string DumpTextRow(const TTakeRow& row, const TTakeReport& report);
std::string DumpTextTail(const TTakeReport& report);
std::string DumpJsonHead();
std::string DumpJsonRow(const TTakeRow& row, const TTakeReport& report, bool first);
std::string DumpJsonTail(const TTakeReport& report);
