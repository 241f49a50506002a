// Build-time generator of the demo backing track: "Gridrunner", an arcade-style
// piece of about 90 s in A minor at 140 beats a minute (drums, a bouncing bass,
// arpeggios and a square-wave lead), written as a 16-bit stereo 44100 Hz WAVE
// file for the MP3 encoder. Usage: parpbox_trackgen <output.wav>

#include <cstdio>
#include <exception>
#include <map>
#include <string>

#include "Dsp.h"
#include "Voices.h"

namespace gen {
namespace {

// Samples per second for every rendered voice, the song buffers and the WAVE header.
constexpr int kRate = 44100;
// One sixteenth note in seconds, 60 / 140 / 4 ≈ 0.1071 s; all note times and lengths are built
// from it.
constexpr double kStep = 60.0 / 140.0 / 4.0;  // one sixteenth
constexpr int kStepsPerBar = 16;

// Gives the start time in seconds of a sixteenth step within a bar counted from the song start.
// For example, bar 2, step 4 gives (32 + 4) × 0.1071 ≈ 3.857 s. Melodies pass 2 × eighth index as
// a fractional-capable step.
double At(int bar, double step) {
  return (bar * kStepsPerBar + step) * kStep;
}

// ---- The score. ----

struct Chord {
  int bassRoot;          // MIDI note of the bass
  // Compose reads indices 0 to 2 and adds the root an octave up, so each entry needs at least
  // three tones.
  std::vector<int> arp;  // three chord tones for the arpeggio
};

// Looked up with map::at, so a section naming a chord missing here throws std::out_of_range, which
// main reports as an error.
const std::map<std::string, Chord> kChords = {
    {"Am", {45, {69, 72, 76}}}, {"F", {41, {65, 69, 72}}}, {"C", {36, {67, 72, 76}}},
    {"G", {43, {67, 71, 74}}},  {"E", {40, {64, 68, 71}}}, {"Dm", {38, {62, 65, 69}}},
};

// A melody bar is eight eighth notes: a note name with octave ("E5", "G#5"),
// "-" to hold the note before, "." for a rest.
using Bars = std::vector<std::vector<std::string>>;

const Bars kThemeA = {
    {"E5", "-", "A5", "-", "B5", "C6", "B5", "A5"}, {"C6", "-", "A5", "-", "F5", "-", "A5", "C6"},
    {"G5", "-", "E5", "-", "C5", "D5", "E5", "G5"}, {"D5", "-", "-", "B4", "D5", "-", "G5", "-"},
    {"E5", "-", "A5", "-", "B5", "C6", "D6", "E6"}, {"F6", "-", "E6", "D6", "C6", "-", "A5", "-"},
    {"B5", "-", "G5", "-", "D6", "-", "B5", "G5"},  {"G#5", "-", "-", "-", "E5", "-", ".", "."},
};
const Bars kThemeB = {
    {"A5", ".", "A5", "C6", ".", "C6", "A5", "F5"},  {"G5", ".", "G5", "B5", ".", "B5", "D6", "-"},
    {"C6", "B5", "A5", "E5", "-", "-", "A5", "B5"},  {"C6", "-", "-", "-", ".", ".", "E5", "A5"},
    {"F5", "A5", "C6", "F6", "-", "E6", "D6", "C6"}, {"D6", "-", "B5", "-", "G5", "-", "D6", "E6"},
    {"E6", "-", "D6", "-", "B5", "-", "G#5", "-"},   {"E5", "-", "-", "-", ".", ".", ".", "."},
};
const Bars kThemeC = {
    {"D5", "-", "-", "-", "F5", "-", "A5", "-"},   {"C6", "-", "-", "-", "A5", "-", "-", "-"},
    {"B5", "-", "-", "-", "G5", "-", "D5", "-"},   {"F5", "-", "-", "-", "G5", "-", "-", "-"},
    {"E5", "-", "-", "-", "G5", "-", "C6", "-"},   {"B5", "-", "-", "-", "G5", "-", "-", "-"},
    {"G#5", "-", "B5", "-", "E6", "-", "D6", "-"}, {"B5", "-", "G#5", "-", "E5", "-", "-", "-"},
};
const Bars kEnding = {
    {"A5", "-", "E5", "-", "C5", "-", "E5", "-"},
    {"F5", "-", "-", "-", "E5", "-", "D5", "-"},
    {"E5", "-", "-", "-", "G#5", "-", "B5", "-"},
    {"A5", "-", "-", "-", ".", ".", ".", "."},
};

struct Section {
  // The number of names sets how many bars the section lasts; melody bars are indexed by the same
  // bar number, so a melody needs at least this many bars.
  std::vector<std::string> chords;  // one a bar
  const Bars* melody;               // null: no lead
  double leadWidth;                 // duty cycle of the lead's pulse
  bool doubled;                     // lead doubled an octave down
  bool full;                        // kick and snare play
  // Arpeggio on; the intro also plays it from its third bar even though this flag is off there.
  bool arp;
};

// Sections play in this order; the bar counts 4+8+8+4+8+8+8+4 give 52 bars in all.
const std::vector<Section> kSong = {
    {{"Am", "F", "C", "G"}, nullptr, 0.5, false, true, false},                         // intro
    {{"Am", "F", "C", "G", "Am", "F", "G", "E"}, &kThemeA, 0.5, false, true, true},    // A
    {{"F", "G", "Am", "Am", "F", "G", "E", "E"}, &kThemeB, 0.25, false, true, true},   // B
    {{"Am", "F", "C", "G"}, nullptr, 0.5, false, false, true},                         // break
    {{"Am", "F", "C", "G", "Am", "F", "G", "E"}, &kThemeA, 0.5, true, true, true},     // A again
    {{"Dm", "Dm", "G", "G", "C", "C", "E", "E"}, &kThemeC, 0.125, false, true, true},  // bridge
    {{"Am", "F", "C", "G", "Am", "F", "G", "E"}, &kThemeA, 0.25, true, true, true},    // A, last
    {{"Am", "F", "E", "Am"}, &kEnding, 0.5, true, true, true},                         // ending
};

// Converts a name like "G#5" to a MIDI number: the letter's semitone (G = 7), plus one for '#',
// plus 12 × (octave + 1). Here 8 + 72 = 80, and "A4" gives 69. An unknown letter throws from at(),
// and missing octave digits make stoi throw.
int NoteNumber(const std::string& name) {
  static const std::map<char, int> kSteps = {{'C', 0}, {'D', 2}, {'E', 4}, {'F', 5},
                                             {'G', 7}, {'A', 9}, {'B', 11}};
  int n = kSteps.at(name[0]);
  size_t i = 1;
  if (name[i] == '#') {
    ++n;
    ++i;
  }
  return n + 12 * (std::stoi(name.substr(i)) + 1);
}

// ---- The instruments. ----

Mono Kick() {
  // The body's pitch falls from 170 Hz to 62 Hz in 35 ms, then to 44 Hz, under a fast decay.
  Mono body = Render(Tone{.dur = 0.32,
                          .pitch = Glide({{0, 170}, {0.035, 62}, {0.3, 44}}),
                          .amp = Perc(0.001, 0.11)},
                     kRate);
  Mono click = Render(Hiss{.dur = 0.01,
                           .amp = Perc(0.0002, 0.002),
                           .filter = Hiss::Filter::High,
                           .cutoff = Const(3000),
                           .seed = 11},
                      kRate);
  // The short high-passed noise click is mixed in at a quarter of the body level.
  return Mix({{&body, 1.0}, {&click, 0.25}});
}

Mono Snare() {
  Mono noise = Render(Hiss{.dur = 0.22,
                           .amp = Perc(0.001, 0.06),
                           .filter = Hiss::Filter::Band,
                           .cutoff = Const(2200),
                           .q = 0.7,
                           .seed = 12},
                      kRate);
  Mono tone = Render(Tone{.dur = 0.12,
                          .wave = Wave::Triangle,
                          .pitch = Glide({{0, 200}, {0.12, 160}}),
                          .amp = Perc(0.001, 0.04)},
                     kRate);
  return Mix({{&noise, 1.0}, {&tone, 0.6}});
}

// Length is five decay constants, so the closed hat (0.012) lasts 0.06 s and the open hat (0.07)
// lasts 0.35 s.
Mono Hat(double tau, uint64_t seed) {
  return Render(Hiss{.dur = tau * 5,
                     .amp = Perc(0.0005, tau),
                     .filter = Hiss::Filter::High,
                     .cutoff = Const(7500),
                     .seed = seed},
                kRate);
}

Mono Crash() {
  return Render(Hiss{.dur = 1.8,
                     .amp = Perc(0.001, 0.45),
                     .filter = Hiss::Filter::High,
                     .cutoff = Const(4500),
                     .seed = 14},
                kRate);
}

Mono Bass(int note, double len) {
  return Render(Tone{.dur = len,
                     .wave = Wave::Pulse,
                     .pitch = Const(MidiHz(note)),
                     .amp = Ahr(0.003, len, 0.03),
                     .width = 0.25,
                     .cutoff = Glide({{0, 2600}, {len, 500}}),
                     .q = 1.1},
                kRate);
}

Mono Lead(int note, double len, double width) {
  return Render(
      Tone{.dur = len,
           .wave = Wave::Pulse,
           .pitch = Glide({{0, MidiHz(note) * 0.985}, {0.02, MidiHz(note)}}),
           .amp = Ahr(0.004, len, 0.04) * [](double t) { return 0.7 + 0.3 * std::exp(-t / 0.25); },
           .width = width,
           .vibratoRate = 6,
           .vibratoDepth = 0.22,
           .vibratoDelay = 0.18,
           .cutoff = Const(7000)},
      kRate);
}

Mono Blip(int note, double len) {
  return Render(Tone{.dur = len,
                     .wave = Wave::Square,
                     .pitch = Const(MidiHz(note)),
                     .amp = Ahr(0.002, len, 0.03),
                     .cutoff = Const(5000)},
                kRate);
}

// Plays one bar of melody: each note lasts until the next note or rest.
void PlayMelody(Sound& lead, int bar, const std::vector<std::string>& tokens, double width,
                bool doubled) {
  for (size_t i = 0; i < tokens.size(); ++i) {
    const std::string& tok = tokens[i];
    // Holds and rests start no note. A "." ends the note before it because only "-" tokens are
    // counted as held, and holds never extend past the bar.
    if (tok == "-" || tok == ".") continue;
    size_t j = i + 1;
    while (j < tokens.size() && tokens[j] == "-") ++j;
    // Length covers the eighth plus its holds, trimmed to 92% for a small gap. One hold gives 2 ×
    // 2 × 0.1071 × 0.92 ≈ 0.394 s.
    double len = (j - i) * 2 * kStep * 0.92;
    int note = NoteNumber(tok);
    lead.Place(Lead(note, len, width), At(bar, 2.0 * i), 0.55, 0.1);
    // The doubling uses a thin 0.125 pulse at about half the gain, placed at a different last
    // argument than the main line.
    if (doubled) lead.Place(Lead(note - 12, len, 0.125), At(bar, 2.0 * i), 0.28, -0.25);
  }
}

Sound Compose() {
  int bars = 0;
  for (const Section& s : kSong) bars += static_cast<int>(s.chords.size());
  // 52 bars × 16 × 0.1071 ≈ 89.14 s, plus 1.6 s for the final hit's tail, giving about 90.74 s.
  const double length = At(bars, 0) + 1.6;
  // The lead goes to its own buffer so the echo is applied to it alone before summing.
  Sound mix(kRate, length), lead(kRate, length);

  const Mono kick = Kick(), snare = Snare(), hat = Hat(0.012, 13), openHat = Hat(0.07, 15),
             crash = Crash();
  int bar = 0;
  for (size_t si = 0; si < kSong.size(); ++si) {
    const Section& sec = kSong[si];
    const int sectionBars = static_cast<int>(sec.chords.size());
    const bool ending = si + 1 == kSong.size();
    // Marks the start of each full section after the intro; the break has full off, so it has no
    // crash.
    if (si > 0 && sec.full) mix.Place(crash, At(bar, 0), 0.35, 0.3);
    for (int b = 0; b < sectionBars; ++b, ++bar) {
      const Chord& chord = kChords.at(sec.chords[b]);
      const bool lastBar = b == sectionBars - 1;
      // The first two intro bars skip the full kit and fall to the plain kick on steps 0 and 8 in
      // the else branch.
      const bool introQuiet = si == 0 && b < 2;

      // Drums.
      if (sec.full && !introQuiet) {
        for (int step : {0, 7, 8}) mix.Place(kick, At(bar, step), 0.9);
        // The extra kick on step 14 falls on every second bar.
        if (b % 2) mix.Place(kick, At(bar, 14), 0.7);
        // The fill ends every section but the last. Its gain rises with the step, from 0.65 at
        // step 10 to 0.80 at step 15.
        if (lastBar && !ending) {
          for (int step : {10, 12, 13, 14, 15})
            mix.Place(snare, At(bar, step), 0.35 + 0.03 * step, 0.05);
        } else {
          for (int step : {4, 12}) mix.Place(snare, At(bar, step), 0.65, 0.05);
        }
      } else if (si == 0) {
        for (int step : {0, 8}) mix.Place(kick, At(bar, step), 0.8);
      }
      // From the bridge on, hats play every sixteenth instead of every eighth. Step 14 is reached
      // either way, so the open hat on odd bars keeps its place.
      const bool busyHats = si >= 5;
      for (int step = 0; step < kStepsPerBar; step += busyHats ? 1 : 2) {
        bool open = step == 14 && b % 2 == 1;
        // Steps 2, 6, 10 and 14, the off-beat eighths, are accented.
        double accent = step % 4 == 2 ? 0.32 : 0.2;
        mix.Place(open ? openHat : hat, At(bar, step), open ? 0.25 : accent, -0.35);
      }
      // Only the break has full off, so this roll runs once. Snare gain climbs from 0.12 to 0.495
      // across the 16 steps.
      if (!sec.full && lastBar)  // the break builds into the theme's return
        for (int step = 0; step < 16; ++step)
          mix.Place(snare, At(bar, step), 0.12 + 0.025 * step, 0.05);

      // Bass: octave bounce in eighths; long notes in the break.
      if (sec.full || si == 0) {
        // Semitone offsets from the root: octave jumps, with the fifth on the seventh eighth. For
        // Am (45) this gives 45, 57, 45, 57, 45, 57, 52, 57.
        const int offsets[] = {0, 12, 0, 12, 0, 12, 7, 12};
        for (int e = 0; e < 8; ++e)
          mix.Place(Bass(chord.bassRoot + offsets[e], 2 * kStep * 0.85), At(bar, 2.0 * e), 0.5,
                    -0.05);
      } else {
        // In the break, one note fills the bar: 16 × 0.1071 × 0.95 ≈ 1.63 s.
        mix.Place(Bass(chord.bassRoot, 16 * kStep * 0.95), At(bar, 0), 0.55);
      }

      // Arpeggio: chord tones and the octave, in sixteenths, swinging between the ears.
      if (sec.arp || (si == 0 && b >= 2)) {
        for (int step = 0; step < kStepsPerBar; ++step) {
          int k = step % 4;
          // Steps cycle through the three tones and then the root an octave up. For Am this gives
          // 69, 72, 76, 81.
          int note = k < 3 ? chord.arp[k] : chord.arp[0] + 12;
          // The arpeggio is quieter under a melody. The pan follows a sine of the step, within
          // ±0.45.
          mix.Place(Blip(note, kStep * 0.6), At(bar, step), sec.melody ? 0.11 : 0.2,
                    0.45 * std::sin(step * 0.39));
        }
      }

      // Selects the melody bar by the bar index within the section, so themes and chord lists stay
      // in step.
      if (sec.melody) PlayMelody(lead, bar, (*sec.melody)[b], sec.leadWidth, sec.doubled);
    }
  }

  // Final hit: kick, crash and the tonic chord ringing out.
  mix.Place(kick, At(bar, 0), 1.0);
  mix.Place(crash, At(bar, 0), 0.5);
  // Bar 52 starts just after the last section ends. The chord is A3, E4, A4, C5 and E5 by the note
  // formula, with the Am bass root below.
  for (int note : {57, 64, 69, 72, 76}) lead.Place(Lead(note, 1.3, 0.5), At(bar, 0), 0.22);
  mix.Place(Bass(45, 1.3), At(bar, 0), 0.6);

  // The delay time is three sixteenths, about 0.32 s.
  Echo(lead, 3 * kStep, 0.3, 0.3, true);
  // Both buffers were made with the same rate and length, so they have the same frame count and
  // can be added index by index.
  for (size_t i = 0; i < mix.Frames(); ++i) {
    mix.l[i] += lead.l[i];
    mix.r[i] += lead.r[i];
  }
  return mix;
}

std::vector<uint8_t> To16Bit(const Sound& s) {
  double peak = 0;
  for (size_t i = 0; i < s.Frames(); ++i)
    peak = std::max(
        {peak, static_cast<double>(std::fabs(s.l[i])), static_cast<double>(std::fabs(s.r[i]))});
  // Normalizes to the peak, then soft-clips with tanh. norm makes a full-peak sample come out at
  // 0.9 × 32767 ≈ 29490. A silent song gives k = 0 and all-zero samples.
  const double k = peak > 0 ? 1.0 / peak : 0, drive = 1.3, norm = 0.9 / std::tanh(drive);
  const size_t n = s.Frames();
  // Data size is frames × 2 channels × 2 bytes.
  std::vector<uint8_t> out = WaveHeader(2, s.rate, 16, static_cast<uint32_t>(n * 4));
  auto put = [&](float v, size_t i) {
    // Linear fade-out over the last 0.3 s (13230 frames), reaching 0 on the final frame.
    double fade = std::min(1.0, static_cast<double>(n - 1 - i) / (0.3 * s.rate));
    long x = std::lround(std::tanh(drive * v * k) * norm * fade * 32767.0);
    // Casting through int16_t then uint16_t writes the two's-complement bit pattern as two bytes.
    PutLe(out, static_cast<uint32_t>(static_cast<uint16_t>(static_cast<int16_t>(x))), 2);
  };
  // Samples are interleaved left then right for each frame, as stereo WAVE data expects.
  for (size_t i = 0; i < n; ++i) {
    put(s.l[i], i);
    put(s.r[i], i);
  }
  return out;
}

}  // namespace
}  // namespace gen

int main(int argc, char** argv) {
  if (argc != 2) {
    // Exit code 2 means wrong usage; 1 means an exception escaped composing or writing.
    std::fprintf(stderr, "usage: %s <output.wav>\n", argv[0]);
    return 2;
  }
  try {
    gen::Sound song = gen::Compose();
    gen::WriteFile(argv[1], gen::To16Bit(song));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s: %s\n", argv[0], e.what());
    return 1;
  }
  return 0;
}
