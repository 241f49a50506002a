#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// How a render went.
struct TRenderResult {
  bool ok = false;              // the output was written; false: error says why
  std::string error;            // one line
  std::string readError;        // a read of the take that failed and ended the render
  int rate = 0;                 // the output's rate: the track's own
  int64_t frames = 0;           // output frames written
  int64_t firstTrackFrame = 0;  // output frame at which the track's first frame sounds
};

// Renders a take over the backing track into a 16-bit stereo WAV file at the
// track's rate, driving the program's sound engine as a playback run does: the
// same mixer, the same read-ahead of the take, each clip handed over ahead of its
// position and started on its frame, rendered in device-sized blocks.
// progress, when given, is told the track position reached and the track length
// (milliseconds) after every block.
TRenderResult RenderTake(const std::vector<uint8_t>& take, const std::string& trackPath,
                         const std::string& outPath,
                         const std::function<void(int32_t, int32_t)>& progress = {});
