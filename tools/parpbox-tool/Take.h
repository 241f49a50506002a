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
  int32_t due = 0;    // the position it is performed at (Fire, Action)
  int32_t after = 0;  // PassOver: the due position of the action performed before it
};

// A take as a playback run reads it, record by record, with the player's
// read-ahead rule.
struct TTakeReport {
  std::vector<TTakeRow> rows;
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

// Runs the player's schedule over the bytes of a take file.
TTakeReport ReadTake(const std::vector<uint8_t>& bytes);

// The records of a take in file order as a reader for the schedule: raises
// EInOutError "Read beyond end of file" when no whole record is left.
TPlaybackSchedule::ReadRecord RecordReader(const std::vector<uint8_t>& bytes, size_t& next);

// A track position as m:ss.mmm ("-0:00.005" for negative positions).
std::string FormatPosition(int64_t ms);

// What a code does when performed: "fire F12", "play", "resume", "pause", "end".
std::string ActionText(uint8_t code);

// The clip name a code fires, or empty for the four action codes.
std::string ClipNameOf(uint8_t code);

// Why a take does not play to its end marker, empty when it does.
std::string CheckProblem(const TTakeReport& report);

// The dump as a text table with a summary, or as JSON.
std::string DumpText(const TTakeReport& report);
std::string DumpJson(const TTakeReport& report);
