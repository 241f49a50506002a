#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "tools/parpbox-tool/Take.h"

// How a render went.
struct TRenderResult {
  bool ok = false;              // the render ran; false: error says why
  bool written = false;         // the output was put in place (a take without one
                                // whole record renders nothing, and an earlier file stays)
  std::string error;            // one line
  std::string readError;        // a read of the take that failed and ended the render
  int64_t recordsRead = 0;      // records of the take read
  int strayBytes = 0;           // after a failed read: the bytes of a record cut short
  int rate = 0;                 // the output's rate: the track's own
  int64_t frames = 0;           // output frames written
  int64_t firstTrackFrame = 0;  // output frame at which the track's first frame sounds
};

// How far a render has come: the track position reached and the track length
// (milliseconds) in this pass, and which pass of how many it is (a render whose
// output cannot seek runs the take twice: once to learn its length, then to write).
struct TRenderProgress {
  int32_t position = 0;
  int32_t length = 0;
  int pass = 0;  // from 0
  int passes = 1;
};

// Renders a take over the backing track into a 16-bit stereo WAV file at the
// track's rate: the program's own player drives the program's sound engine as the
// window's play timer does, the same media player over the same mixer, and each
// wait it asks for is rendered in device-sized blocks. After the end of the run
// (the end marker, a failed read, the track's own end) the tail is rendered: the
// track's fade and the last clip to its end.
//
// outPath goes where TWavOutput says ("-": standard output). An output that cannot
// seek (a pipe, a FIFO, a device, a file appended to) gets a header with the real
// sizes all the same: the take is run once before anything is written, its frames
// going to an unnamed spool file in TMPDIR, which is then written out after the
// header; where no spool can be kept (no room, past 1 GiB) the take, its records
// kept from the first run (a take holds at most MaxTakeBytes), runs again over a
// fresh engine, which renders the same frames, to write them. A file is
// written to a new file in the output's folder and renamed over outPath only when
// the render has succeeded, so a failed or interrupted render leaves an earlier
// file of that name as it was. progress, when given, is told after every block.
// Raises what the take's source raises other than EInOutError (ETakeTooLarge).
TRenderResult RenderTake(TRecordSource& take, const std::string& trackPath,
                         const std::string& outPath,
                         const std::function<void(const TRenderProgress&)>& progress = {});
TRenderResult RenderTake(const std::vector<uint8_t>& take, const std::string& trackPath,
                         const std::string& outPath,
                         const std::function<void(const TRenderProgress&)>& progress = {});
