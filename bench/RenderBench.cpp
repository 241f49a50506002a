// parpbox-tool render of a three-minute track with a 500-record take, measured
// on the wall clock: prints how many times faster than real time it runs, into a
// file and into a pipe (where the take runs twice: the length first).

#include <unistd.h>

#include <QCoreApplication>
#include <QTemporaryDir>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

#include "perf/PerfFile.h"
#include "resources/Resources.h"
#include "tools/parpbox-tool/Render.h"
#include "tools/parpbox-tool/Take.h"

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  InitParpboxResources();
  const char* track = PARPBOX_FIXTURES_DIR "/track-3min-44100-stereo.mp3";
  constexpr int kRecords = 500;
  constexpr int32_t kEndMs = 179000;

  // 500 records over the track: every key's clip in turn, some close enough
  // together to be passed over, then the end marker twice.
  std::vector<TPerfEvent> records;
  for (int i = 0; i < kRecords - 2; ++i) {
    records.push_back({200 + i * 357 + (i % 7 == 3 ? -352 : 0), uint8_t(1 + i % 53)});
  }
  records.push_back({kEndMs, CodeEnd});
  records.push_back({kEndMs, CodeEnd});
  const std::vector<uint8_t> take = TakeBytes(records);

  QTemporaryDir dir;
  const std::string out = dir.path().toStdString() + "/render.wav";
  const auto start = std::chrono::steady_clock::now();
  const TRenderResult result = RenderTake(take, track, out);
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (!result.ok) {
    std::printf("render_speed: %s\n", result.error.c_str());
    return 1;
  }
  const double rendered = double(result.frames) / result.rate;
  std::printf("render_seconds: %.3g s (%.3g s of sound)\n", seconds, rendered);
  std::printf("render_speed: %.3g x real time (>= 200)\n", rendered / seconds);

  // Into a pipe ("-" with standard output a pipe, drained by a thread): the take
  // runs twice, once to learn the length that the header holds.
  std::fflush(stdout);
  const int saved = dup(STDOUT_FILENO);
  int ends[2];
  if (saved < 0 || pipe(ends) != 0) return 1;
  std::thread drain([read = ends[0]] {
    char sink[1 << 16];
    while (::read(read, sink, sizeof sink) > 0) {
    }
  });
  dup2(ends[1], STDOUT_FILENO);
  close(ends[1]);
  const auto pipeStart = std::chrono::steady_clock::now();
  const TRenderResult piped = RenderTake(take, track, "-");
  std::fflush(stdout);
  const double pipeSeconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - pipeStart).count();
  dup2(saved, STDOUT_FILENO);  // the pipe's last writer gone: the drain ends
  close(saved);
  drain.join();
  close(ends[0]);
  if (!piped.ok) {
    std::printf("render_pipe_speed: %s\n", piped.error.c_str());
    return 1;
  }
  std::printf("render_pipe_speed: %.3g x real time (>= 200)\n",
              double(piped.frames) / piped.rate / pipeSeconds);
  return 0;
}
