// The player's timing, on the real main window and the real mixer, rendered by
// hand: a 1,000-record take with gaps of 1 to 500 ms played back while every
// tick of the player's timer comes late by a random 0 to MAX_LATE_MS (the first
// argument; 40 ms when none is given; 1900 shows a window held up for nearly two
// seconds at every tick), measured on the mixer's own clock (frames rendered in
// 256-frame buffers). Prints:
//   - the largest distance, in samples, between a clip's first sample and the
//     frame of its recorded position (goal 0);
//   - the records fired as a share of those a player with a punctual timer fires
//     (goal 100 %), and the clips fired that it does not fire (goal 0);
//   - clips that sounded after their run had ended, over the full run and over
//     runs stopped at random moments (goal 0).
#include <QApplication>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "engine/audio/AudioEngine.h"
#include "engine/audio/ClipLibrary.h"
#include "main/MainUnit.h"
#include "platform/Application.h"
#include "platform/FileDialogs.h"
#include "platform/MessageBoxes.h"
#include "resources/Resources.h"

namespace {

constexpr int kBuffer = 256;
constexpr int kRate = 44100;

// Answers every file dialog with one path, and every box by printing it.
struct Answers : FileDialogService, MessageBoxes {
  std::string path;
  int boxes = 0;
  std::optional<std::string> Execute(const TFileDialogSettings&) override { return path; }
  void Beep() override {}
  void Show(const std::string&, const std::string& text, TMsgDlgType) override {
    std::fprintf(stderr, "box: %s\n", text.c_str());
    ++boxes;
  }
};

std::vector<TPerfEvent> MakeTake(std::mt19937& random) {
  std::vector<TPerfEvent> take;
  int32_t at = 0;
  for (int i = 0; i < 1000; ++i) {
    at += 1 + int32_t(random() % 500);
    take.push_back({at, uint8_t(1 + random() % 53)});
  }
  take.push_back({at + 500, CodeEnd});
  take.push_back({at + 500, CodeEnd});
  return take;
}

// The records a player whose timer always comes on time performs: each tick
// comes at the due position of its record, and the read-ahead that follows
// passes over every record less than 10 ms ahead of that position.
std::vector<TPerfEvent> PunctualClips(const std::vector<TPerfEvent>& take) {
  std::vector<TPerfEvent> fired;
  int32_t trackAt = 0;  // the track's position at the tick: the start, then each due position
  for (const TPerfEvent& r : take) {
    if (int64_t(r.Position) - trackAt < 10) continue;
    if (r.Code == CodeEnd) break;
    fired.push_back(r);
    trackAt = r.Position;
  }
  return fired;
}

struct Outcome {
  std::vector<TClipStartEvent> starts;  // clips that started during the run
  int afterEnd = 0;                     // clips that started after it
};

// Plays the take back through the window's own handlers; stopAtMs >= 0 clicks
// Stop at that track position.
Outcome PlayBack(TfrmMain& f, AudioEngine& engine, std::mt19937& random, int32_t stopAtMs,
                 int maxLateMs) {
  std::vector<float> out(2 * kBuffer);
  TClipStartEvent e;
  while (engine.PopClipStart(e)) {
  }
  f.btnOpenClick(nullptr);
  Outcome outcome;
  int64_t nextTick = engine.FramesRendered() + int64_t(f.PlayTimer.Interval()) * kRate / 1000;
  while (f.PlayingBack) {
    engine.RenderFrames(out.data(), kBuffer);
    while (engine.PopClipStart(e)) outcome.starts.push_back(e);
    if (stopAtMs >= 0 && f.MediaPlayer.Position() >= stopAtMs) {
      f.btnStopClick(nullptr);
      break;
    }
    if (engine.FramesRendered() >= nextTick) {
      Application().Guarded([&] { f.PlayTimerTimer(nullptr); });
      const int late = int(random() % unsigned(maxLateMs + 1));
      nextTick = engine.FramesRendered() + int64_t(f.PlayTimer.Interval() + late) * kRate / 1000;
    }
  }
  // Two seconds more: nothing of the run may start now.
  for (int i = 0; i < 2 * kRate / kBuffer; ++i) {
    engine.RenderFrames(out.data(), kBuffer);
    while (engine.PopClipStart(e)) ++outcome.afterEnd;
  }
  return outcome;
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  const int maxLateMs = argc > 1 ? std::max(0, std::atoi(argv[1])) : 40;
  InitParpboxResources();
  if (const std::string& problem = InstalledClipLibrary().error; !problem.empty()) {
    std::fprintf(stderr, "%s\n", problem.c_str());
    return 2;
  }
  Application().Title = "PARPBOX";
  QTemporaryDir dir;
  const std::string folder = dir.path().toStdString() + "/";
  const std::string track = std::string(PARPBOX_FIXTURES_DIR) + "/track-5min-44100-stereo.mp3";
  if (!QFile::link(QString::fromStdString(track), QString::fromStdString(folder + TrackFileName))) {
    std::fprintf(stderr, "no bench track at %s\n", track.c_str());
    return 2;
  }
  Application().OverrideExeName(folder + "parpbox");

  std::mt19937 random(2026);
  const std::vector<TPerfEvent> take = MakeTake(random);
  Answers answers;
  answers.path = folder + "take.ASS";
  SetFileDialogs(&answers);
  SetMessageBoxes(&answers);
  {
    TPerfFile file;
    file.Assign(answers.path);
    file.Rewrite();
    for (const TPerfEvent& r : take) file.Write(r);
    file.Close();
  }

  AudioEngine engine(TAudioOutput::Manual, kRate);
  TfrmMain f(engine, engine);
  engine.WaitUntilDecoded();
  if (!f.StartedUp() || answers.boxes > 0) return 2;

  // The whole take.
  const std::vector<TPerfEvent> expected = PunctualClips(take);
  const Outcome whole = PlayBack(f, engine, random, -1, maxLateMs);
  int64_t worst = 0;
  size_t matched = 0;  // started, and within a sample of their frames
  for (size_t i = 0; i < whole.starts.size() && i < expected.size(); ++i) {
    const int64_t due = engine.Track()->BufferFrameOfMs(expected[i].Position);
    const int64_t offset = std::abs(whole.starts[i].trackFrame - due);
    worst = std::max(worst, offset);
    if (offset <= 1) ++matched;
  }
  const size_t extra =
      whole.starts.size() > expected.size() ? whole.starts.size() - expected.size() : 0;
  int afterEnd = whole.afterEnd;

  // Runs stopped at random moments.
  const int32_t takeEnd = take.back().Position;
  for (int run = 0; run < 20; ++run) {
    afterEnd +=
        PlayBack(f, engine, random, int32_t(random() % uint32_t(takeEnd)), maxLateMs).afterEnd;
  }

  std::printf("playback_timer_late_up_to: %d ms\n", maxLateMs);
  std::printf("playback_start_offset_max: %lld samples (goal 0, bound 1)\n", (long long)worst);
  std::printf(
      "playback_records_fired: %.1f %% of a punctual player's, %zu of %zu on their frames (goal "
      "100 %%)\n",
      100.0 * double(matched) / double(expected.size()), matched, expected.size());
  std::printf("playback_records_fired_extra: %zu records (goal 0)\n", extra);
  std::printf("playback_clips_after_run_end: %d clips, over 21 runs (goal 0)\n", afterEnd);
  std::printf("playback_error_boxes: %d boxes (goal 0)\n", answers.boxes);
  SetFileDialogs(nullptr);
  SetMessageBoxes(nullptr);
  return 0;
}
