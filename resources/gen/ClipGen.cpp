// Build-time generator of the clip bank: 54 comic noises F01.wav .. F54.wav and
// default.wav, each a canonical 8-bit PCM WAVE file in its own channel count and
// sample rate. Usage: parpbox_clipgen <output folder>

#include <cstdio>
#include <exception>
#include <string>

#include "Dsp.h"
#include "Voices.h"

namespace gen {
namespace {

using F = Hiss::Filter;

// One entry of the bank. `name` becomes the file name without ".wav". `channels` is the count
// written to the file: 1 means mono, 2 means stereo. `rate` is the sample rate the sound is built,
// rendered and written at. `seconds` is the length the Sound is built with. main walks the table
// in order: it builds a fresh Sound for each entry, lets `make` draw into it, and has To8Bit turn
// the result into the file's bytes.
struct Clip {
  const char* name;
  int channels;
  int rate;
  double seconds;
  // Called once per clip on a freshly built Sound of the clip's rate and length. It renders its
  // parts at s.rate, so each clip keeps its own sample rate.
  void (*make)(Sound&);
  // To8Bit multiplies the final scale by this. At 1.0 the peak lands about 112 steps from the
  // silent 128; at 0.8 it lands about 89 steps away.
  double level = 1.0;  // below 1 for pure tones, which sound louder than noises of the same peak
};

// ---- The noises. Times are in seconds from the start of the clip. ----

void SlowMotionCushion(Sound& s) {  // F01
  // The long breathy part starts at 0.01 s, runs 6.7 s and ends at 6.71 s. Its amp points dip to
  // 0.25 and 0.2 twice, which splits it into three swells. Its pitch climbs to 190 at 1.2 s and
  // then sinks to 70.
  s.Place(Render(Lips{.dur = 6.7,
                      .pitch = Glide({{0, 150}, {1.2, 190}, {3.0, 120}, {5.0, 92}, {6.6, 70}}),
                      .amp = Points({{0, 0},
                                     {0.15, 0.8},
                                     {1.8, 1},
                                     {2.15, 0.25},
                                     {2.45, 0.9},
                                     {4.2, 0.8},
                                     {4.55, 0.2},
                                     {4.85, 0.85},
                                     {6.3, 0.55},
                                     {6.7, 0}}),
                      .jitter = 0.06,
                      .shimmer = 0.25,
                      .gaps = 0.03,
                      .open = Points({{0, 0.45}, {6.7, 0.7}}),
                      .cutoff = Points({{0, 2600}, {2, 1800}, {6.7, 900}}),
                      .q = 1.4,
                      .breath = 0.35,
                      .flutterRate = 9,
                      .flutterDepth = 0.5,
                      .seed = 101},
                 s.rate),
          0.01);
  // The closing squeak starts at 6.72 s, just after the long part ends. It rises from 900 to 1500
  // in 0.2 s and finishes at 6.92 s, inside the clip's 6.96 s.
  s.Place(Render(Tone{.dur = 0.2,
                      .wave = Wave::Triangle,
                      .pitch = Glide({{0, 900}, {0.2, 1500}}),
                      .amp = Ahr(0.01, 0.2, 0.08)},
                 s.rate),
          6.72, 0.35);
}

void PaParp(Sound& s) {  // F02
  // Both parps share every setting except length, pitch and seed. The Ahr release is tied to the
  // length (0.4 of it), so the long second parp also fades for longer.
  auto parp = [&](double dur, double f0, double f1, uint64_t seed) {
    return Render(Lips{.dur = dur,
                       .pitch = Glide({{0, f0}, {dur, f1}}),
                       .amp = Ahr(0.015, dur, dur * 0.4),
                       .open = Const(0.4),
                       .cutoff = Const(4000),
                       .q = 1.6,
                       .breath = 0.2,
                       .formants = {{900, 4, 1.2}, {2200, 5, 0.6}},
                       .seed = seed},
                  s.rate);
  };
  // The short lead-in runs from 0.02 s to 0.15 s. That leaves a 0.07 s gap before the long parp at
  // 0.22 s, which ends at 0.84 s of the clip's 0.88 s.
  s.Place(parp(0.13, 190, 180, 201), 0.02, 0.7);
  s.Place(parp(0.62, 150, 118, 202), 0.22);
}

void Raspberry(Sound& s) {  // F03
  // A low part (86 to 102) with more breath (0.7) and a lower q than most lips parts here. It is
  // rendered once as a Mono, so PlaceWide gets it whole.
  Mono m = Render(Lips{.dur = 1.35,
                       .pitch = Glide({{0, 92}, {0.6, 102}, {1.35, 86}}),
                       .amp = Ahr(0.04, 1.35, 0.4),
                       .jitter = 0.08,
                       .shimmer = 0.3,
                       .open = Const(0.6),
                       .cutoff = Const(3600),
                       .q = 0.8,
                       .breath = 0.7,
                       .flutterRate = 27,
                       .flutterDepth = 0.55,
                       .seed = 301},
                  s.rate);
  // The 1.35 s part starts at 0.02 s and ends at 1.37 s, inside the 1.40 s clip.
  s.PlaceWide(m, 0.02, 1.0, 9);
}

void Pfft(Sound& s) {  // F04
  // The burst of air comes first: a band of noise whose cutoff falls from 2800 to 900 over 0.3 s.
  // Its last Place argument is a Points curve that runs from -0.5 to 0.3 over the same 0.3 s.
  s.Place(Render(Hiss{.dur = 0.3,
                      .amp = Perc(0.004, 0.09),
                      .filter = F::Band,
                      .cutoff = Glide({{0, 2800}, {0.3, 900}}),
                      .q = 1.4,
                      .seed = 401},
                 s.rate),
          0.01, 1.0, Points({{0, -0.5}, {0.3, 0.3}}));
  // The lips part enters at 0.22 s while the hiss is still sounding. It ends at 0.47 s, inside the
  // 0.55 s clip.
  s.Place(Render(Lips{.dur = 0.25,
                      .pitch = Glide({{0, 230}, {0.25, 190}}),
                      .amp = Ahr(0.02, 0.25, 0.15),
                      .gaps = 0.2,
                      .cutoff = Const(2000),
                      .breath = 0.6,
                      .seed = 402},
                 s.rate),
          0.22, 0.5, 0.3);
}

void SadTrombone(Sound& s) {  // F05
  // Each note starts 0.6 s after the one before. The first three last 0.5 s, which leaves 0.1 s
  // gaps. The last lasts 1.6 s and ends at 3.45 s of the 3.60 s clip.
  const double starts[] = {0.05, 0.65, 1.25, 1.85};
  const double lens[] = {0.5, 0.5, 0.5, 1.6};
  const double notes[] = {62, 61, 60, 59};  // D4, C#4, C4, B3: wah wah wah waaah
  // Every note's pitch starts 3% flat and reaches its note within 0.06 s. Only the last (k == 3)
  // is different: it holds its note until 1.1 s, sinks to MIDI 57.5 by its end, and also gets
  // vibrato and a 0.5 release.
  for (int k = 0; k < 4; ++k) {
    double d = lens[k];
    bool last = k == 3;
    Mono m = Render(
        Lips{.dur = d,
             .pitch =
                 last ? Glide({{0, MidiHz(notes[k])}, {1.1, MidiHz(notes[k])}, {d, MidiHz(57.5)}})
                      : Glide({{0, MidiHz(notes[k]) * 0.97}, {0.06, MidiHz(notes[k])}}),
             .amp = Ahr(0.04, d, last ? 0.5 : 0.12),
             .jitter = 0.01,
             .shimmer = 0.05,
             .open = Const(0.42),
             .cutoff = last ? Points({{0, 500}, {0.25, 2600}, {0.9, 1800}, {d, 500}})
                            : Points({{0, 450}, {0.18, 2600}, {d, 700}}),
             .q = 1.8,
             .breath = 0.05,
             .vibratoRate = last ? 5.5 : 0,
             .vibratoDepth = last ? 0.45 : 0,
             .formants = {{550, 3, 0.8}, {1250, 4, 0.6}},
             .seed = 501 + static_cast<uint64_t>(k)},
        s.rate);
    // The last argument steps evenly across the notes. For k = 0 to 3, 0.15 × (k − 1.5) gives
    // −0.225, −0.075, 0.075 and 0.225.
    s.Place(m, starts[k], 0.9, 0.15 * (k - 1.5));
  }
  // Room runs once, after all four notes are in the Sound, so it acts on them together.
  Room(s, 1.3, 0.25);
}

void DuckSqueaks(Sound& s) {  // F06
  // Each squeak is a pulse tone and a band of hiss, both 0.24 s long, mixed 1.0 to 0.25. `up`
  // scales all three pitch points together. The returned pair carries `pan` back beside the sound
  // for the caller to unpack.
  auto squeak = [&](double pan, double up, uint64_t seed) {
    // The amp is the Ahr envelope times 0.75 + 0.25·sin(2π·70·t). That factor moves between 0.5
    // and 1.0 seventy times a second.
    Mono m = Render(Tone{.dur = 0.24,
                         .wave = Wave::Pulse,
                         .pitch = Glide({{0, 1700 * up}, {0.07, 2500 * up}, {0.24, 2150 * up}}),
                         .amp = Ahr(0.01, 0.24, 0.07) *
                                [](double t) { return 0.75 + 0.25 * std::sin(kTwoPi * 70 * t); },
                         .width = 0.3,
                         .cutoff = Const(6500),
                         .seed = seed},
                    s.rate);
    // The hiss takes seed + 5, so it does not reuse the seed given to the tone.
    Mono h = Render(Hiss{.dur = 0.24,
                         .amp = Ahr(0.005, 0.24, 0.1),
                         .filter = F::Band,
                         .cutoff = Const(3000),
                         .q = 2,
                         .seed = seed + 5},
                    s.rate);
    return std::pair<Mono, double>(Mix({{&m, 1.0}, {&h, 0.25}}), pan);
  };
  // The second squeak is 8% higher and sits on the other side (0.4 against −0.4). Placed at 0.38
  // s, it ends at 0.62 s of the 0.70 s clip.
  auto [a, pa] = squeak(-0.4, 1.0, 601);
  auto [b, pb] = squeak(0.4, 1.08, 602);
  s.Place(a, 0.02, 1, pa);
  s.Place(b, 0.38, 1, pb);
}

void SmallBoing(Sound& s) {  // F07
  // The pitch wobbles around 210 at 15 cycles a second, by up to 55% (from about 116 to 326). The
  // wobble decays with a time constant of 0.12 s: by t = 0.36 it is 0.55·e^-3, about 2.7%. fmIndex
  // falls from 2.0 to 0.2 over 0.4 s.
  s.Place(Render(Tone{.dur = 0.44,
                      .pitch =
                          [](double t) {
                            return 210 *
                                   (1 + 0.55 * std::exp(-t / 0.12) * std::sin(kTwoPi * 15 * t));
                          },
                      .amp = Perc(0.002, 0.13),
                      .fmRatio = 2.0,
                      .fmIndex = Glide({{0, 2.0}, {0.4, 0.2}})},
                 s.rate),
          0.01);
}

// Shared by SlideUp, SlideDown and TubaSaga's closing sigh. It is a tone with vibrato, mixed with
// a band of hiss at 0.22. The hiss takes the same `pitch` curve as its cutoff, so the band of air
// follows the note wherever it glides.
Mono Whistle(int rate, double dur, Curve pitch, uint64_t seed) {
  Mono tone = Render(Tone{.dur = dur,
                          .pitch = pitch,
                          .amp = Ahr(0.04, dur, 0.12),
                          .vibratoRate = 6,
                          .vibratoDepth = 0.18,
                          .vibratoDelay = 0.1},
                     rate);
  Mono air = Render(Hiss{.dur = dur,
                         .amp = Ahr(0.02, dur, 0.1),
                         .filter = F::Band,
                         .cutoff = pitch,
                         .q = 6,
                         .seed = seed},
                    rate);
  return Mix({{&tone, 1.0}, {&air, 0.22}});
}

void SlideUp(Sound& s) {  // F08
  // The pitch rises slowly for 0.15 s (480 to 560), then steeply to 2100 by 0.8 s. The 0.92 s
  // whistle starts at 0.01 s and ends at 0.93 s of the 0.95 s clip.
  s.Place(Whistle(s.rate, 0.92, Points({{0, 480}, {0.15, 560}, {0.8, 2100}, {0.92, 2250}}), 801),
          0.01);
}

void SlideDown(Sound& s) {  // F09
  s.Place(Whistle(
              s.rate, 0.78,
              [](double t) {
                // The pitch falls exponentially from 2000 at t = 0 to 450 at t = 0.6. The exponent
                // is clamped at 1, so it then stays at 450. For example, at t = 0.3 it is
                // 2000·√0.225 ≈ 949.
                double base = 2000 * std::pow(450.0 / 2000.0, std::min(t / 0.6, 1.0));
                // After 0.5 s a ±4% wobble at 9 cycles a second is added. Before that the factor
                // is exactly 1.
                return base * (1 + 0.04 * std::sin(kTwoPi * 9 * t) * (t > 0.5 ? 1 : 0));
              },
              901),
          0.01);
}

void WetBlap(Sound& s) {  // F10
  // A low, slow, gappy lips part (78 falling to 58), with a narrow cutoff of 950.
  s.Place(Render(Lips{.dur = 0.55,
                      .pitch = Glide({{0, 78}, {0.55, 58}}),
                      .amp = Perc(0.01, 0.2),
                      .jitter = 0.12,
                      .shimmer = 0.35,
                      .gaps = 0.15,
                      .open = Const(0.7),
                      .cutoff = Const(950),
                      .q = 2.2,
                      .breath = 0.45,
                      .seed = 1001},
                 s.rate),
          0.02);
  // A brown, low-passed noise that starts at the same 0.02 s but lasts only 0.2 s, so it sits
  // under the first part of the lips.
  s.Place(Render(Hiss{.dur = 0.2,
                      .color = Color::Brown,
                      .amp = Perc(0.003, 0.05),
                      .filter = F::Low,
                      .cutoff = Const(700),
                      .seed = 1002},
                 s.rate),
          0.02, 0.4);
}

void MotorbikeRaspberry(Sound& s) {  // F11
  // The pitch curve rises three times, to 115, 135 and 185, each rise followed by a drop. The
  // cutoff points climb with each rise (2000, 2400, 3200). The 4.25 s part starts at 0.02 s and
  // ends at 4.27 s of the 4.29 s clip.
  s.Place(Render(Lips{.dur = 4.25,
                      .pitch = Glide({{0, 58},
                                      {0.35, 60},
                                      {0.6, 115},
                                      {0.95, 68},
                                      {1.25, 66},
                                      {1.55, 135},
                                      {1.9, 78},
                                      {2.25, 76},
                                      {3.05, 185},
                                      {3.7, 165},
                                      {4.25, 85}}),
                      .amp = Points({{0, 0},
                                     {0.1, 0.75},
                                     {0.6, 1},
                                     {1.2, 0.75},
                                     {1.55, 1},
                                     {2.2, 0.8},
                                     {3.0, 1},
                                     {3.9, 0.8},
                                     {4.25, 0}}),
                      .jitter = 0.05,
                      .shimmer = 0.2,
                      .gaps = 0.02,
                      .open = Const(0.5),
                      .cutoff = Points({{0, 700},
                                        {0.6, 2000},
                                        {1.0, 900},
                                        {1.55, 2400},
                                        {2.2, 900},
                                        {3.05, 3200},
                                        {4.25, 1200}}),
                      .q = 1.3,
                      .breath = 0.3,
                      .flutterRate = 17,
                      .flutterDepth = 0.6,
                      .seed = 1101},
                 s.rate),
          0.02);
}

void TinyToot(Sound& s) {  // F12
  // One short toot gliding from 340 to 285, with 0.25 as its last Place argument.
  s.Place(Render(Lips{.dur = 0.36,
                      .pitch = Glide({{0, 340}, {0.36, 285}}),
                      .amp = Ahr(0.015, 0.36, 0.12),
                      .open = Const(0.35),
                      .cutoff = Const(3200),
                      .q = 2.5,
                      .breath = 0.12,
                      .seed = 1201},
                 s.rate),
          0.02, 1.0, 0.25);
}

void WhoopeeCushion(Sound& s) {  // F13
  // `open` widens from 0.4 to 0.65 over the whole 1.65 s. The pitch jumps from 135 to 215 in 0.2
  // s, then falls to 95.
  Mono m = Render(Lips{.dur = 1.65,
                       .pitch = Glide({{0, 135}, {0.2, 215}, {0.9, 165}, {1.65, 95}}),
                       .amp = Points({{0, 0}, {0.05, 0.9}, {0.3, 1}, {1.3, 0.8}, {1.65, 0}}),
                       .jitter = 0.05,
                       .shimmer = 0.25,
                       .gaps = 0.02,
                       .open = Points({{0, 0.4}, {1.65, 0.65}}),
                       .cutoff = Const(2800),
                       .q = 1.2,
                       .breath = 0.3,
                       .flutterRate = 14,
                       .flutterDepth = 0.45,
                       .formants = {{500, 3, 1.0}, {1400, 4, 0.7}},
                       .seed = 1301},
                  s.rate);
  s.PlaceWide(m, 0.02, 1.0, 6);
}

void TubaBlat(Sound& s) {  // F14
  // The pitch scoops up from 52 to 58 in 0.08 s, then sags to 50. The cutoff opens to 1900 at 0.15
  // s and closes again to 450 by the end.
  Mono m = Render(Lips{.dur = 0.86,
                       .pitch = Glide({{0, 52}, {0.08, 58}, {0.86, 50}}),
                       .amp = Ahr(0.03, 0.86, 0.3),
                       .jitter = 0.02,
                       .shimmer = 0.1,
                       .open = Const(0.5),
                       .cutoff = Points({{0, 300}, {0.15, 1900}, {0.86, 450}}),
                       .q = 1.6,
                       .breath = 0.08,
                       .seed = 1401},
                  s.rate);
  s.PlaceWide(m, 0.02, 1.0, 4);
}

void TummyRumble(Sound& s) {  // F15
  // Brown noise, low-passed with a cutoff moving between 140 and 320. Its last argument is a
  // Points curve from −0.4 to 0.4 over its 1.05 s.
  s.Place(Render(Hiss{.dur = 1.05,
                      .color = Color::Brown,
                      .amp = Points({{0, 0}, {0.3, 0.8}, {0.6, 1}, {1.05, 0}}),
                      .filter = F::Low,
                      .cutoff = Points({{0, 150}, {0.6, 320}, {1.05, 140}}),
                      .q = 2,
                      .seed = 1501},
                 s.rate),
          0.02, 0.8, Points({{0, -0.4}, {1.05, 0.4}}));
  // A very low, rough lips part (pitch 34 to 46) that starts 0.02 s after the noise.
  s.Place(Render(Lips{.dur = 1.0,
                      .pitch = Glide({{0, 38}, {0.5, 46}, {1.0, 34}}),
                      .amp = Points({{0, 0}, {0.4, 1}, {0.7, 0.6}, {1.0, 0}}),
                      .jitter = 0.2,
                      .shimmer = 0.4,
                      .gaps = 0.1,
                      .cutoff = Const(320),
                      .q = 1.5,
                      .seed = 1502},
                 s.rate),
          0.04, 0.8);
  // Five bubbles at fixed times. Their pitch, one shape value and their last Place argument are
  // drawn from `rng`, which is seeded with a constant like every generator in this file.
  Rng rng(1503);
  for (double t : {0.25, 0.42, 0.5, 0.71, 0.8}) {
    s.Place(Bubble(s.rate, rng.Range(160, 320), 0.09, rng.Range(1.5, 4), 0.03), t, 0.45,
            rng.Bipolar() * 0.6);
  }
}

void DeflatingBalloon(Sound& s) {  // F16
  // The amplitude is the Ahr envelope times 1 − 0.45·(0.5 + 0.5·sin(2π·21·t)). That factor dips to
  // 0.55 and returns to 1.0 twenty-one times a second.
  Mono squeal = Render(
      Tone{.dur = 2.75,
           .wave = Wave::Pulse,
           .pitch = Glide({{0, 880}, {0.35, 1120}, {1.4, 820}, {2.3, 520}, {2.75, 360}}),
           .amp = Ahr(0.03, 2.75, 0.3) *
                  [](double t) { return 1.0 - 0.45 * (0.5 + 0.5 * std::sin(kTwoPi * 21 * t)); },
           .width = 0.22,
           .vibratoRate = 7,
           .vibratoDepth = 0.6,
           .cutoff = Const(4200),
           .q = 1.2},
      s.rate);
  Mono air = Render(Hiss{.dur = 2.75,
                         .amp = Ahr(0.05, 2.75, 0.4),
                         .filter = F::High,
                         .cutoff = Const(3500),
                         .seed = 1601},
                    s.rate);
  // The squeal and its air are mixed 1.0 to 0.15. Their last Place argument is 0.6·sin(2π·0.5·t),
  // one full swing every 2 s.
  s.Place(Mix({{&squeal, 1.0}, {&air, 0.15}}), 0.02, 1.0,
          [](double t) { return 0.6 * std::sin(kTwoPi * 0.5 * t); });
  // The final sputter starts at 2.72 s, 0.05 s before the squeal ends at 2.77 s. It ends at 2.97 s
  // of the 3.00 s clip.
  s.Place(Render(Lips{.dur = 0.25,
                      .pitch = Const(160),
                      .amp = Ahr(0.01, 0.25, 0.1),
                      .gaps = 0.3,
                      .cutoff = Const(1500),
                      .breath = 0.5,
                      .seed = 1602},
                 s.rate),
          2.72, 0.5);
}

void Kazoo(Sound& s) {  // F17
  // `ah` picks between two sets of three formants. The pitch starts 4% low and reaches hz within
  // 0.04 s.
  auto note = [&](double dur, double hz, bool ah, uint64_t seed) {
    return Render(
        Lips{.dur = dur,
             .pitch = Glide({{0, hz * 0.96}, {0.04, hz}}),
             .amp = Ahr(0.02, dur, 0.06),
             .open = Const(0.3),
             .cutoff = Const(5000),
             .q = 1.5,
             .breath = 0.45,
             .vibratoRate = 6,
             .vibratoDepth = 0.2,
             .formants = ah ? std::vector<Formant>{{700, 5, 1.2}, {1200, 6, 1.0}, {2600, 6, 0.5}}
                            : std::vector<Formant>{{320, 5, 1.2}, {870, 6, 0.8}, {2300, 6, 0.4}},
             .seed = seed},
        s.rate);
  };
  // MIDI 64, then 60 (E4, then C4). The first note ends at 0.26 s and the second starts at 0.28 s.
  s.Place(note(0.24, MidiHz(64), false, 1701), 0.02, 0.8, -0.2);
  s.Place(note(0.36, MidiHz(60), true, 1702), 0.28, 1.0, 0.2);
}

void ClownHorn(Sound& s) {  // F18
  // A bright, short lips part (380 rising to 425, then 410) with a high q of 2.5 and two high
  // formants.
  Mono m = Render(Lips{.dur = 0.44,
                       .pitch = Glide({{0, 380}, {0.05, 425}, {0.44, 410}}),
                       .amp = Ahr(0.01, 0.44, 0.12),
                       .jitter = 0.015,
                       .shimmer = 0.05,
                       .open = Const(0.3),
                       .cutoff = Const(4500),
                       .q = 2.5,
                       .breath = 0.1,
                       .formants = {{1200, 5, 1.2}, {2600, 6, 0.8}},
                       .seed = 1801},
                  s.rate);
  s.PlaceWide(m, 0.02, 1.0, 3);
}

void CorkPop(Sound& s) {  // F19
  s.Place(
      Render(Tone{.dur = 0.12, .pitch = Glide({{0, 1500}, {0.05, 480}}), .amp = Perc(0.0008, 0.03)},
             s.rate),
      0.01);
  // A 0.02 s high-passed click, placed at the same 0.01 s as the falling tone above. That tone
  // drops from 1500 to 480 in 0.05 s.
  s.Place(
      Render(
          Hiss{.dur = 0.02, .amp = Perc(0.0003, 0.004), .filter = F::High, .cutoff = Const(2000)},
          s.rate),
      0.01, 0.6);
  // The fizz after the pop starts at 0.1 s and ends at 0.32 s, inside the 0.35 s clip.
  s.Place(Render(Hiss{.dur = 0.22,
                      .amp = Points({{0, 0}, {0.03, 1}, {0.22, 0}}),
                      .filter = F::High,
                      .cutoff = Const(6000),
                      .seed = 1901},
                 s.rate),
          0.1, 0.12);
}

void Bubbles(Sound& s) {  // F20
  // Five bubbles at fixed start times. Their other values come in turn from this generator.
  Rng rng(2001);
  double times[] = {0.01, 0.12, 0.24, 0.41, 0.53};
  for (double t : times)
    s.Place(Bubble(s.rate, rng.Range(280, 650), 0.16, rng.Range(2.5, 6), 0.05), t,
            rng.Range(0.6, 1.0));
}

void MachineGunParps(Sound& s) {  // F21
  // Nine short parps, each spaced 10% closer than the last. The starts are 0.02, 0.22, 0.40, 0.562
  // s and so on. After the ninth, t = 0.02 + 2·(1 − 0.9^9) ≈ 1.245 s.
  Rng rng(2101);
  double t = 0.02;
  double gap = 0.2;
  for (int k = 0; k < 9; ++k) {
    double f = rng.Range(115, 175);
    s.Place(Render(Lips{.dur = 0.085,
                        .pitch = Const(f),
                        .amp = Ahr(0.005, 0.085, 0.04),
                        .open = Const(0.5),
                        .cutoff = Const(2600),
                        .q = 1.4,
                        .breath = 0.3,
                        .seed = 2110 + static_cast<uint64_t>(k)},
                   s.rate),
            t, rng.Range(0.55, 0.8));
    // t advances before gap shrinks, so the first step is the full 0.2 s.
    t += gap;
    gap *= 0.9;
  }
  // The long closing parp starts 0.05 s after the slot a tenth short one would take, at about
  // 1.295 s. It ends near 2.245 s, inside the 2.5 s clip.
  s.Place(Render(Lips{.dur = 0.95,
                      .pitch = Glide({{0, 96}, {0.95, 74}}),
                      .amp = Ahr(0.02, 0.95, 0.4),
                      .jitter = 0.06,
                      .shimmer = 0.25,
                      .cutoff = Points({{0, 3000}, {0.95, 1000}}),
                      .q = 1.3,
                      .breath = 0.35,
                      .flutterRate = 19,
                      .flutterDepth = 0.5,
                      .seed = 2102},
                 s.rate),
          t + 0.05);
}

void Burp(Sound& s) {  // F22
  // The amp reaches full in 0.04 s. The cutoff opens from 400 to 1500 by 0.2 s, then closes to
  // 700.
  s.Place(Render(Lips{.dur = 0.82,
                      .pitch = Glide({{0, 86}, {0.3, 92}, {0.82, 68}}),
                      .amp = Points({{0, 0}, {0.04, 1}, {0.55, 0.8}, {0.82, 0}}),
                      .jitter = 0.12,
                      .shimmer = 0.3,
                      .gaps = 0.02,
                      .open = Const(0.6),
                      .cutoff = Points({{0, 400}, {0.2, 1500}, {0.82, 700}}),
                      .q = 1.6,
                      .breath = 0.2,
                      .formants = {{520, 4, 1.0}, {1450, 5, 0.7}},
                      .seed = 2201},
                 s.rate),
          0.01);
}

void Splat(Sound& s) {  // F23
  // A band of noise whose cutoff falls from 3000 to 380 over 0.35 s. The droplets and the low lips
  // part below are laid over it.
  s.Place(Render(Hiss{.dur = 0.35,
                      .amp = Perc(0.002, 0.08),
                      .filter = F::Band,
                      .cutoff = Glide({{0, 3000}, {0.35, 380}}),
                      .q = 2.5,
                      .seed = 2301},
                 s.rate),
          0.01);
  Rng rng(2302);
  // Nine droplets, each starting at 0.03 s plus a drawn offset. Their pitch, shape, third argument
  // and side also come from this generator.
  for (int k = 0; k < 9; ++k) {
    double t = 0.03 + rng.Range(0, 0.55);
    s.Place(Bubble(s.rate, rng.Range(140, 260), 0.06, rng.Range(3, 8), 0.015), t,
            rng.Range(0.3, 0.6), rng.Bipolar() * 0.9);
  }
  // A low lips part (70) with wide gaps, starting 0.01 s after the noise.
  s.Place(Render(Lips{.dur = 0.3,
                      .pitch = Const(70),
                      .amp = Perc(0.005, 0.1),
                      .jitter = 0.2,
                      .gaps = 0.3,
                      .cutoff = Const(800),
                      .q = 2,
                      .breath = 0.5,
                      .seed = 2303},
                 s.rate),
          0.02, 0.7);
}

void Quack(Sound& s) {  // F24
  // Each quack's pitch falls to 82% of hz over its length, and its release is 0.4 of that length.
  auto quack = [&](double dur, double hz, uint64_t seed) {
    return Render(Lips{.dur = dur,
                       .pitch = Glide({{0, hz}, {dur, hz * 0.82}}),
                       .amp = Ahr(0.01, dur, dur * 0.4),
                       .jitter = 0.03,
                       .open = Const(0.3),
                       .cutoff = Const(4200),
                       .q = 1.5,
                       .breath = 0.25,
                       .formants = {{1100, 6, 1.3}, {2400, 8, 0.8}},
                       .seed = seed},
                  s.rate);
  };
  s.Place(quack(0.27, 265, 2401), 0.01);
  // The second, softer quack starts at 0.34 s, 0.06 s after the first ends at 0.28 s.
  s.Place(quack(0.18, 240, 2402), 0.34, 0.6);
}

void QuestionFart(Sound& s) {  // F25
  // The pitch stays near 100 for 0.75 s, then rises to 270 by 1.25 s while the cutoff opens from
  // 1500 to 3500.
  s.Place(Render(Lips{.dur = 1.25,
                      .pitch = Glide({{0, 98}, {0.75, 102}, {1.05, 180}, {1.25, 270}}),
                      .amp = Points({{0, 0}, {0.04, 1}, {0.7, 0.8}, {1.1, 0.9}, {1.25, 0}}),
                      .jitter = 0.05,
                      .shimmer = 0.2,
                      .open = Const(0.5),
                      .cutoff = Points({{0, 1800}, {0.7, 1500}, {1.25, 3500}}),
                      .q = 1.4,
                      .breath = 0.3,
                      .flutterRate = 20,
                      .flutterDepth = 0.5,
                      .seed = 2501},
                 s.rate),
          0.02);
}

Mono BigBoing(int rate, double dur, double hz) {
  return Render(Tone{.dur = dur,
                     .pitch =
                         [hz](double t) {
                           return hz * (1 + 0.35 * std::exp(-t / 0.2) * std::sin(kTwoPi * 13 * t)) *
                                  (1 + 0.15 * t);
                         },
                     .amp = Perc(0.002, dur * 0.35),
                     .fmRatio = 1.41,
                     .fmIndex = Glide({{0, 3.0}, {dur, 0.4}})},
                rate);
}

void SpringBoing(Sound& s) {  // F26
  // A 0.58 s boing on 110, from 0.01 s to 0.59 s of the 0.60 s clip.
  s.PlaceWide(BigBoing(s.rate, 0.58, 110), 0.01, 1.0, 8);
}

void PingPongParps(Sound& s) {  // F27
  // Four parps, each higher than the last, started 0.38 s apart. Each falls 10% over its 0.3 s.
  // The last argument alternates −0.9 (even k) and 0.9 (odd k). The last parp starts at 1.16 s and
  // ends at 1.46 s of 1.60 s.
  const double pitches[] = {108, 128, 150, 178};
  for (int k = 0; k < 4; ++k) {
    s.Place(Render(Lips{.dur = 0.3,
                        .pitch = Glide({{0, pitches[k]}, {0.3, pitches[k] * 0.9}}),
                        .amp = Ahr(0.01, 0.3, 0.1),
                        .shimmer = 0.2,
                        .open = Const(0.45),
                        .cutoff = Const(2800),
                        .q = 1.5,
                        .breath = 0.25,
                        .seed = 2701 + static_cast<uint64_t>(k)},
                   s.rate),
            0.02 + 0.38 * k, 0.9, k % 2 ? 0.9 : -0.9);
  }
}

void DogToy(Sound& s) {  // F28
  // The amp is the Ahr envelope times 0.7 + 0.3·sin(2π·85·t), which moves between 0.4 and 1.0
  // eighty-five times a second.
  s.Place(Render(Tone{.dur = 0.42,
                      .wave = Wave::Pulse,
                      .pitch = Glide({{0, 1250}, {0.1, 2100}, {0.42, 1650}}),
                      .amp = Ahr(0.02, 0.42, 0.15) *
                             [](double t) { return 0.7 + 0.3 * std::sin(kTwoPi * 85 * t); },
                      .width = 0.25,
                      .cutoff = Const(6000),
                      .q = 1.5},
                 s.rate),
          0.01, 1.0, -0.15);
}

void ThunderRumble(Sound& s) {  // F29
  // One curve, `rolls`, serves as the amplitude of both the noise and the lips part, so their
  // swells line up (0.9 at 0.3 s, 1 at 0.9 s, 0.85 at 1.7 s). The lips part starts 0.02 s later.
  Curve rolls = Points(
      {{0, 0}, {0.3, 0.9}, {0.6, 0.5}, {0.9, 1}, {1.4, 0.6}, {1.7, 0.85}, {2.3, 0.4}, {2.95, 0}});
  s.Place(Render(Hiss{.dur = 2.95,
                      .color = Color::Brown,
                      .amp = rolls,
                      .filter = F::Low,
                      .cutoff = Points({{0, 220}, {1, 160}, {2.95, 90}}),
                      .q = 1.2,
                      .seed = 2901},
                 s.rate),
          0.02, 0.8, Points({{0, -0.8}, {2.95, 0.8}}));
  s.Place(Render(Lips{.dur = 2.9,
                      .pitch = Glide({{0, 44}, {1.5, 40}, {2.9, 34}}),
                      .amp = rolls,
                      .jitter = 0.25,
                      .shimmer = 0.4,
                      .gaps = 0.2,
                      .open = Const(0.7),
                      .cutoff = Const(280),
                      .q = 1.6,
                      .breath = 0.4,
                      .seed = 2902},
                 s.rate),
          0.04, 0.9, Points({{0, -0.6}, {2.9, 0.6}}));
  // Room runs once, after both layers are in the Sound.
  Room(s, 1.8, 0.3);
}

void ChiptuneFart(Sound& s) {  // F30
  // MIDI 84, 79, 76, 72, 67, 60: C6, G5, E5, C5, G4, C4, a falling C-major arpeggio. Each note
  // lasts 0.055 s and they are placed end to end from 0.01 s, so the last ends at 0.34 s.
  const double notes[] = {84, 79, 76, 72, 67, 60};
  for (int k = 0; k < 6; ++k) {
    Mono m = Render(
        Tone{.dur = 0.055, .wave = Wave::Square, .pitch = Const(MidiHz(notes[k])), .amp = Const(1)},
        s.rate);
    // Crush acts on each rendered note before it is placed, not on the mix.
    Crush(m, 5, 2);
    s.Place(m, 0.01 + 0.055 * k, 0.5, k % 2 ? 0.4 : -0.4);
  }
  // The low pulse gliding from 90 to 55 has fast, wide vibrato (28, 1.5). It starts at 0.35 s,
  // just after the arpeggio, and ends at 0.73 s of 0.75 s.
  Mono low = Render(Tone{.dur = 0.38,
                         .wave = Wave::Pulse,
                         .pitch = Glide({{0, 90}, {0.38, 55}}),
                         .amp = Ahr(0.005, 0.38, 0.15),
                         .width = 0.25,
                         .vibratoRate = 28,
                         .vibratoDepth = 1.5},
                    s.rate);
  Crush(low, 4, 6);
  s.Place(low, 0.35, 0.9);
}

void WobblyJelly(Sound& s) {  // F31
  // The pitch and the cutoff both move at 6 cycles a second. The cutoff's sine is shifted by −1.2
  // radians against the pitch's and swings from 300 to 2700 around 1500.
  Mono m =
      Render(Lips{.dur = 1.15,
                  .pitch = [](double t) { return 120 * (1 + 0.05 * std::sin(kTwoPi * 6 * t)); },
                  .amp = Ahr(0.03, 1.15, 0.3),
                  .shimmer = 0.15,
                  .open = Const(0.5),
                  .cutoff = [](double t) { return 1500 + 1200 * std::sin(kTwoPi * 6 * t - 1.2); },
                  .q = 3,
                  .breath = 0.2,
                  .seed = 3101},
             s.rate);
  // The last argument swings ±0.5 three times a second, half the rate of the wobble.
  s.Place(m, 0.02, 1.0, [](double t) { return 0.5 * std::sin(kTwoPi * 3 * t); });
}

void Pip(Sound& s) {  // F32
  // A 0.13 s triangle tone rising from 2500 to 3300. It ends at 0.14 s of the 0.16 s clip.
  s.Place(Render(Tone{.dur = 0.13,
                      .wave = Wave::Triangle,
                      .pitch = Glide({{0, 2500}, {0.13, 3300}}),
                      .amp = Ahr(0.006, 0.13, 0.06)},
                 s.rate),
          0.01, 1.0, 0.2);
}

void SneakyHiss(Sound& s) {  // F33
  // Pink noise in a band rising from 4200 to 5600. Its last argument is a Points curve from 0.7 to
  // −0.7 over its 0.86 s.
  s.Place(Render(Hiss{.dur = 0.86,
                      .color = Color::Pink,
                      .amp = Points({{0, 0}, {0.25, 0.7}, {0.6, 1}, {0.86, 0}}),
                      .filter = F::Band,
                      .cutoff = Points({{0, 4200}, {0.86, 5600}}),
                      .q = 0.9,
                      .seed = 3301},
                 s.rate),
          0.02, 1.0, Points({{0, 0.7}, {0.86, -0.7}}));
  // A faint tone (third argument 0.06) on 3100 with a ±2% wobble at 4 cycles a second, rising and
  // falling over 0.8 s.
  s.Place(
      Render(Tone{.dur = 0.8,
                  .pitch = [](double t) { return 3100 * (1 + 0.02 * std::sin(kTwoPi * 4 * t)); },
                  .amp = Points({{0, 0}, {0.4, 0.6}, {0.8, 0}})},
             s.rate),
      0.05, 0.06);
}

void Fanfare(Sound& s) {  // F34
  // Three notes started 0.22 s apart. The two short ones last 0.18 s; the last lasts 0.85 s and
  // ends at 1.31 s of 1.40 s. Only k == 2 gets vibrato and a 0.35 release.
  const double starts[] = {0.02, 0.24, 0.46};
  const double lens[] = {0.18, 0.18, 0.85};
  const double notes[] = {55, 55, 60};  // G3, G3, C4: ta-ta-taaa
  for (int k = 0; k < 3; ++k) {
    double d = lens[k];
    Mono m = Render(Lips{.dur = d,
                         .pitch = Const(MidiHz(notes[k])),
                         .amp = Ahr(0.015, d, k == 2 ? 0.35 : 0.05),
                         .jitter = 0.015,
                         .shimmer = 0.08,
                         .open = Const(0.4),
                         .cutoff = Const(3000),
                         .q = 1.5,
                         .breath = 0.08,
                         .vibratoRate = k == 2 ? 6.0 : 0.0,
                         .vibratoDepth = k == 2 ? 0.3 : 0,
                         .formants = {{700, 3, 0.8}, {1500, 4, 0.7}},
                         .seed = 3401 + static_cast<uint64_t>(k)},
                    s.rate);
    s.PlaceWide(m, starts[k], 1.0, 7);
  }
  Room(s, 1.2, 0.3);
}

void MudBoot(Sound& s) {  // F35
  // Two steps, 0.34 s apart. Each is a band of noise rising from 400 to 1900, plus a bubble 0.16 s
  // into it (180, then 220). Their sides are set by k.
  for (int k = 0; k < 2; ++k) {
    double t0 = 0.02 + 0.34 * k;
    s.Place(Render(Hiss{.dur = 0.28,
                        .amp = Ahr(0.03, 0.28, 0.1),
                        .filter = F::Band,
                        .cutoff = Glide({{0, 400}, {0.28, 1900}}),
                        .q = 4,
                        .seed = 3501 + static_cast<uint64_t>(k)},
                   s.rate),
            t0, 0.9, k ? 0.4 : -0.4);
    s.Place(Bubble(s.rate, 180 + 40 * k, 0.12, 5, 0.03), t0 + 0.16, 0.7, k ? 0.3 : -0.3);
  }
}

void DoubleToot(Sound& s) {  // F36
  // Two toots, 240 then 272, starting at 0.02 s and 0.24 s, on opposite sides (−0.3, 0.3).
  for (int k = 0; k < 2; ++k) {
    double hz = k ? 272 : 240;
    s.Place(Render(Lips{.dur = 0.15,
                        .pitch = Const(hz),
                        .amp = Ahr(0.01, 0.15, 0.05),
                        .open = Const(0.4),
                        .cutoff = Const(3000),
                        .q = 2,
                        .breath = 0.15,
                        .seed = 3601 + static_cast<uint64_t>(k)},
                   s.rate),
            0.02 + 0.22 * k, 1.0, k ? 0.3 : -0.3);
  }
}

void Bloops(Sound& s) {  // F37
  // Three bloops on falling bases: 420, 310, 210. Each pitch scoops from 0.6·f up to 1.4·f in 0.05
  // s, then settles at f. The last argument is 0.5, 0, −0.5. Starts are 0.02, 0.29 and 0.56 s; the
  // last ends at 0.78 s of 0.85 s.
  const double base[] = {420, 310, 210};
  for (int k = 0; k < 3; ++k) {
    double f = base[k];
    s.Place(Render(Tone{.dur = 0.22,
                        .wave = Wave::Triangle,
                        .pitch = Glide({{0, f * 0.6}, {0.05, f * 1.4}, {0.22, f}}),
                        .amp = Ahr(0.005, 0.22, 0.12)},
                   s.rate),
            0.02 + 0.27 * k, 1.0, 0.5 - 0.5 * k);
  }
}

void Helicopter(Sound& s) {  // F38
  // The pitch rises from 64 to 82 and falls to 58. A flutterDepth of 0.9 is the deepest in the
  // bank.
  Mono m = Render(Lips{.dur = 3.85,
                       .pitch = Glide({{0, 64}, {1.8, 82}, {3.85, 58}}),
                       .amp = Points({{0, 0}, {0.6, 0.7}, {1.8, 1}, {3.2, 0.7}, {3.85, 0}}),
                       .jitter = 0.03,
                       .shimmer = 0.15,
                       .open = Const(0.55),
                       .cutoff = Points({{0, 900}, {1.8, 2400}, {3.85, 800}}),
                       .q = 1.4,
                       .breath = 0.4,
                       .flutterRate = 11,
                       .flutterDepth = 0.9,
                       .seed = 3801},
                  s.rate);
  // The last argument is 0.85·sin(2π·0.35·t − 1.5). It starts near −0.85 and completes a cycle
  // every 1/0.35 ≈ 2.86 s.
  s.Place(m, 0.02, 1.0, [](double t) { return 0.85 * std::sin(kTwoPi * 0.35 * t - 1.5); });
}

void Zip(Sound& s) {  // F39
  // Two saw sweeps. The first rises from 220 to 3000 in 0.2 s while its curve runs from −0.8 to
  // 0.8. The second starts at 0.3 s, falls from 2600 to 300, and its curve runs back from 0.8 to
  // −0.5.
  s.Place(Render(Tone{.dur = 0.2,
                      .wave = Wave::Saw,
                      .pitch = Glide({{0, 220}, {0.2, 3000}}),
                      .amp = Ahr(0.01, 0.2, 0.05),
                      .cutoff = Const(5000)},
                 s.rate),
          0.01, 0.9, Points({{0, -0.8}, {0.2, 0.8}}));
  s.Place(Render(Tone{.dur = 0.25,
                      .wave = Wave::Saw,
                      .pitch = Glide({{0, 2600}, {0.25, 300}}),
                      .amp = Ahr(0.01, 0.25, 0.08),
                      .cutoff = Const(4000)},
                 s.rate),
          0.3, 0.8, Points({{0, 0.8}, {0.25, -0.5}}));
}

void TripleBoing(Sound& s) {  // F40
  // For k = 0, 1, 2: hz is 150, 175, 200; starts are 0.01, 0.28, 0.55 s; the third argument is
  // 1.0, 0.75, 0.5; the last is −0.6, 0, 0.6. The last boing ends at 0.95 s, the clip's full
  // length.
  for (int k = 0; k < 3; ++k)
    s.Place(BigBoing(s.rate, 0.4, 150 + 25 * k), 0.01 + 0.27 * k, 1.0 - 0.25 * k, -0.6 + 0.6 * k);
}

void Mosquito(Sound& s) {  // F41
  // A steady 560 with vibrato. Its last argument 0.9·sin(2π·2.3·t) swings side to side 2.3 times a
  // second.
  s.Place(Render(Lips{.dur = 0.76,
                      .pitch = Const(560),
                      .amp = Ahr(0.05, 0.76, 0.2),
                      .jitter = 0.01,
                      .shimmer = 0.05,
                      .open = Const(0.2),
                      .cutoff = Const(5500),
                      .q = 1.5,
                      .breath = 0.1,
                      .vibratoRate = 9,
                      .vibratoDepth = 0.5,
                      .seed = 4101},
                 s.rate),
          0.02, 1.0, [](double t) { return 0.9 * std::sin(kTwoPi * 2.3 * t); });
}

void Elephant(Sound& s) {  // F42
  // The pitch leaps from 290 to 610 in 0.3 s, then slowly falls to 470.
  Mono m = Render(Lips{.dur = 1.45,
                       .pitch = Glide({{0, 290}, {0.3, 610}, {1.1, 540}, {1.45, 470}}),
                       .amp = Points({{0, 0}, {0.1, 0.8}, {0.3, 1}, {1.1, 0.8}, {1.45, 0}}),
                       .jitter = 0.03,
                       .shimmer = 0.15,
                       .open = Const(0.3),
                       .cutoff = Const(4200),
                       .q = 2,
                       .breath = 0.3,
                       .vibratoRate = 6,
                       .vibratoDepth = 0.6,
                       .formants = {{1000, 4, 1.0}, {2100, 5, 0.7}},
                       .seed = 4201},
                  s.rate);
  s.PlaceWide(m, 0.02, 1.0, 10);
  // Room runs on the whole Sound once the part is placed.
  Room(s, 1.5, 0.25);
}

void Slap(Sound& s) {  // F43
  // A short high-passed crack and a tone falling from 190 to 85, both placed at 0.01 s. Room is
  // then applied to the pair.
  s.Place(Render(Hiss{.dur = 0.1,
                      .amp = Perc(0.0005, 0.018),
                      .filter = F::High,
                      .cutoff = Const(900),
                      .seed = 4301},
                 s.rate),
          0.01);
  s.Place(Render(Tone{.dur = 0.2, .pitch = Glide({{0, 190}, {0.2, 85}}), .amp = Perc(0.001, 0.05)},
                 s.rate),
          0.01, 0.8);
  Room(s, 0.7, 0.35);
}

void RollingRaspberry(Sound& s) {  // F44
  // A constant 104 with the fastest flutter in the bank (30) and depth 0.7.
  Mono m = Render(Lips{.dur = 1.15,
                       .pitch = Const(104),
                       .amp = Ahr(0.03, 1.15, 0.35),
                       .jitter = 0.06,
                       .shimmer = 0.3,
                       .open = Const(0.6),
                       .cutoff = Const(3300),
                       .q = 0.9,
                       .breath = 0.5,
                       .flutterRate = 30,
                       .flutterDepth = 0.7,
                       .vibratoRate = 5,
                       .vibratoDepth = 1.0,
                       .seed = 4401},
                  s.rate);
  s.PlaceWide(m, 0.02, 1.0, 12);
}

void BathtubConcert(Sound& s) {  // F45
  // A quiet brown bed, low-passed at 200, from 0.02 s to 6.47 s of the 6.53 s clip.
  s.Place(Render(Hiss{.dur = 6.45,
                      .color = Color::Brown,
                      .amp = Points({{0, 0}, {0.5, 0.6}, {3, 0.8}, {5.8, 0.7}, {6.45, 0}}),
                      .filter = F::Low,
                      .cutoff = Const(200),
                      .q = 1.5,
                      .seed = 4501},
                 s.rate),
          0.02, 0.4);
  // 64 bubbles whose start, pitch, shape, third argument and side all come from this one
  // generator.
  Rng rng(4502);
  for (int k = 0; k < 64; ++k) {
    double t = rng.Range(0.1, 5.7);
    s.Place(Bubble(s.rate, rng.Range(150, 900), 0.12, rng.Range(1, 5), rng.Range(0.02, 0.07)), t,
            rng.Range(0.25, 0.7), rng.Bipolar());
  }
  // Three low lips parts at 1.5, 3.4 and 5.0 s. Deriving the seed from t (4510 + t·10) gives each
  // its own seed, and their sides come from the same generator as the bubbles.
  for (double t : {1.5, 3.4, 5.0}) {
    s.Place(Render(Lips{.dur = 0.5,
                        .pitch = Glide({{0, 55}, {0.5, 45}}),
                        .amp = Ahr(0.02, 0.5, 0.2),
                        .jitter = 0.15,
                        .shimmer = 0.3,
                        .gaps = 0.1,
                        .cutoff = Const(420),
                        .q = 2,
                        .breath = 0.3,
                        .seed = 4510 + static_cast<uint64_t>(t * 10)},
                   s.rate),
            t, 0.9, rng.Bipolar() * 0.5);
  }
  // One big, low bubble (90) at 5.9 s.
  s.Place(Bubble(s.rate, 90, 0.5, 3, 0.15), 5.9, 1.0);
}

void Fizzle(Sound& s) {  // F46
  // A band of noise whose cutoff falls from 1800 to 1100. The short gappy lips part starts at 0.48
  // s, just before the noise ends at 0.52 s.
  s.Place(Render(Hiss{.dur = 0.5,
                      .amp = Points({{0, 0}, {0.03, 1}, {0.5, 0.1}}),
                      .filter = F::Band,
                      .cutoff = Glide({{0, 1800}, {0.5, 1100}}),
                      .q = 1,
                      .seed = 4601},
                 s.rate),
          0.02, 0.8, -0.2);
  s.Place(Render(Lips{.dur = 0.18,
                      .pitch = Glide({{0, 110}, {0.18, 85}}),
                      .amp = Ahr(0.01, 0.18, 0.08),
                      .gaps = 0.35,
                      .cutoff = Const(1800),
                      .breath = 0.4,
                      .seed = 4602},
                 s.rate),
          0.48, 0.55, 0.2);
}

// The long one: an epic in five movements for tuba, lips and bathwater.
void TubaSaga(Sound& s) {  // F47
  const int rate = s.rate;
  // I. A distant rumble gathers.
  s.Place(Render(Hiss{.dur = 3.0,
                      .color = Color::Brown,
                      .amp = Points({{0, 0}, {2.2, 1}, {3.0, 0}}),
                      .filter = F::Low,
                      .cutoff = Points({{0, 120}, {2.5, 300}, {3, 200}}),
                      .q = 1.5,
                      .seed = 4701},
                 rate),
          0.02, 0.5, Points({{0, -0.7}, {3, 0.2}}));
  // One generator serves the bubbles here, the squeak sides in III and the whole drum roll in IV.
  // It is drawn in sequence, so changing the number of draws at one point changes every value
  // drawn after it.
  Rng rng(4702);
  for (int k = 0; k < 7; ++k)
    s.Place(Bubble(rate, rng.Range(140, 260), 0.12, rng.Range(2, 5), 0.04), rng.Range(0.6, 2.6),
            0.35, rng.Bipolar() * 0.7);

  // II. The tuba's fanfare: pa-pa-pa PAAARP, and again, higher.
  struct Note {
    // `at` is the start in seconds, `len` the length, and `midi` the note number given to MidiHz.
    double at, len, midi;
  };
  // MIDI 43, 43, 43, 48, then 47, 47, 50, 55: G2 G2 G2 C3, then B2 B2 D3 G3. Only the 0.75 s and
  // 1.3 s notes count as held.
  const Note fanfare[] = {{2.6, 0.16, 43}, {2.8, 0.16, 43}, {3.0, 0.16, 43}, {3.2, 0.75, 48},
                          {4.1, 0.16, 47}, {4.3, 0.16, 47}, {4.5, 0.16, 50}, {4.7, 1.3, 55}};
  // k numbers the notes for their seeds, 4710 to 4717.
  int k = 0;
  for (const Note& n : fanfare) {
    // A held note gets a longer release (0.3), vibrato, a cutoff curve that opens to 2200 and
    // closes to 900, and 0.9 as its third argument instead of 0.7.
    bool held = n.len > 0.5;
    s.Place(
        Render(Lips{.dur = n.len,
                    .pitch = Const(MidiHz(n.midi)),
                    .amp = Ahr(0.015, n.len, held ? 0.3 : 0.05),
                    .jitter = 0.015,
                    .shimmer = 0.1,
                    .open = Const(0.45),
                    .cutoff = held ? Points({{0, 500}, {0.2, 2200}, {n.len, 900}}) : Const(1800),
                    .q = 1.6,
                    .breath = 0.08,
                    .vibratoRate = held ? 5.5 : 0,
                    .vibratoDepth = held ? 0.3 : 0,
                    .formants = {{600, 3, 0.8}, {1300, 4, 0.6}},
                    .seed = 4710 + static_cast<uint64_t>(k++)},
               rate),
        n.at, held ? 0.9 : 0.7, 0.2 * std::sin(k));
  }

  // III. The long deflation, wandering from one ear to the other, with squeaks.
  s.Place(Render(Lips{.dur = 8.0,
                      .pitch =
                          [](double t) {
                            // Falls exponentially from 210 to 62 over the part's 8 s. At t = 4 it
                            // is 210·√(62/210) ≈ 114.
                            double base = 210 * std::pow(62.0 / 210.0, t / 8.0);
                            // Two small wobbles on top: 6% at 0.9 cycles a second and 3% at 2.7.
                            // Placed at 6.2 s, the part ends at 14.2 s, where IV's noise begins.
                            return base * (1 + 0.06 * std::sin(kTwoPi * 0.9 * t) +
                                           0.03 * std::sin(kTwoPi * 2.7 * t));
                          },
                      .amp = Points({{0, 0},
                                     {0.3, 0.9},
                                     {3, 0.8},
                                     {3.3, 0.4},
                                     {3.6, 0.9},
                                     {6.5, 0.8},
                                     {7.4, 0.5},
                                     {8, 0}}),
                      .jitter = 0.05,
                      .shimmer = 0.25,
                      .gaps = 0.02,
                      .open = Points({{0, 0.4}, {8, 0.7}}),
                      .cutoff = Points({{0, 3000}, {4, 1800}, {8, 700}}),
                      .q = 1.4,
                      .breath = 0.35,
                      .flutterRate = 8,
                      .flutterDepth = 0.35,
                      .seed = 4720},
                 rate),
          6.2, 1.0, [](double t) { return 0.8 * std::sin(kTwoPi * t / 8.0); });
  // Three squeaks during the deflation. Their sides come from the shared generator.
  for (double t : {8.1, 10.4, 12.6}) {
    s.Place(Render(Tone{.dur = 0.25,
                        .wave = Wave::Pulse,
                        .pitch = Glide({{0, 1500}, {0.08, 2300}, {0.25, 1900}}),
                        .amp = Ahr(0.01, 0.25, 0.1),
                        .width = 0.3,
                        .cutoff = Const(6000)},
                   rate),
            t, 0.35, rng.Bipolar() * 0.8);
  }

  // IV. A suspicious silence, broken by tiny eeps; then a sputtering drum roll.
  s.Place(Render(Hiss{.dur = 2.2,
                      .color = Color::Pink,
                      .amp = Points({{0, 0}, {1, 0.5}, {2.2, 0}}),
                      .filter = F::Band,
                      .cutoff = Const(5000),
                      .seed = 4730},
                 rate),
          14.2, 0.12);
  // Three tiny eeps at 14.6, 15.3 and 15.75 s. The first is on −0.5, the two after 15 s on 0.5.
  for (double t : {14.6, 15.3, 15.75}) {
    s.Place(Render(Tone{.dur = 0.1,
                        .wave = Wave::Triangle,
                        .pitch = Glide({{0, 2400}, {0.1, 3000}}),
                        .amp = Ahr(0.005, 0.1, 0.05)},
                   rate),
            t, 0.3, t < 15 ? -0.5 : 0.5);
  }
  // The drum roll speeds up: the gap goes 0.3, 0.264, 0.232 and so on. After 13 steps (t ≈ 18.43)
  // 0.3·0.88^13 ≈ 0.057 would fall below 0.06, so the gap holds at 0.06 until t reaches 20.0.
  double t = 16.4, gap = 0.3;
  while (t < 20.0) {
    double f = rng.Range(105, 160);
    // The third argument rises linearly from 0.35 at t = 16.4 towards 0.8 at t = 20.0. Each hit's
    // seed is a fresh draw from the shared generator.
    s.Place(Render(Lips{.dur = 0.08,
                        .pitch = Const(f),
                        .amp = Ahr(0.005, 0.08, 0.04),
                        .cutoff = Const(2500),
                        .q = 1.4,
                        .breath = 0.3,
                        .seed = rng.Next()},
                   rate),
            t, 0.35 + 0.45 * (t - 16.4) / 3.6, rng.Bipolar() * 0.6);
    t += gap;
    gap = std::max(0.06, gap * 0.88);
  }

  // V. The mighty final blast, its echo, and a small sigh of relief.
  Mono blast = Render(Lips{.dur = 3.4,
                           .pitch = Glide({{0, 88}, {0.2, 74}, {2.5, 56}, {3.4, 44}}),
                           .amp = Points({{0, 0}, {0.05, 1}, {2.0, 0.85}, {3.4, 0}}),
                           .jitter = 0.06,
                           .shimmer = 0.3,
                           .gaps = 0.01,
                           .open = Const(0.6),
                           .cutoff = Points({{0, 3500}, {1.5, 2200}, {3.4, 600}}),
                           .q = 1.3,
                           .breath = 0.45,
                           .flutterRate = 13,
                           .flutterDepth = 0.3,
                           .seed = 4740},
                      rate);
  // The blast runs 3.4 s from 20.05 s and ends at 23.45 s. Its pitch falls from 88 to 44.
  s.PlaceWide(blast, 20.05, 1.3, 11);
  // A brown rumble, low-passed at 160, started with the blast.
  s.Place(Render(Hiss{.dur = 3.0,
                      .color = Color::Brown,
                      .amp = Perc(0.02, 0.9),
                      .filter = F::Low,
                      .cutoff = Const(160),
                      .seed = 4741},
                 rate),
          20.05, 0.6);
  // The sigh is a whistle falling from 1800 to 520, from 24.3 s to 25.2 s.
  s.Place(Whistle(rate, 0.9, Glide({{0, 1800}, {0.9, 520}}), 4742), 24.3, 0.45, 0.3);
  // The last eep ends at 25.64 s, leaving 0.42 s of the 26.06 s clip.
  s.Place(Render(Tone{.dur = 0.14,
                      .wave = Wave::Triangle,
                      .pitch = Glide({{0, 2000}, {0.14, 2800}}),
                      .amp = Ahr(0.005, 0.14, 0.06)},
                 rate),
          25.5, 0.35, -0.3);
  // Echo and then Room run on the whole saga, after every part is placed.
  Echo(s, 0.33, 0.35, 0.35, true);
  Room(s, 1.6, 0.2);
}

void Hiccups(Sound& s) {  // F48
  // Three hiccups started 0.38 s apart. The third is 25% higher. The sides are 0.3·(k − 1): −0.3,
  // 0, 0.3. Each is a triangle tone plus a short band of noise at the same start.
  for (int k = 0; k < 3; ++k) {
    double t0 = 0.02 + 0.38 * k;
    double up = k == 2 ? 1.25 : 1.0;
    s.Place(Render(Tone{.dur = 0.09,
                        .wave = Wave::Triangle,
                        .pitch = Glide({{0, 580 * up}, {0.04, 1150 * up}, {0.09, 950 * up}}),
                        .amp = Ahr(0.003, 0.09, 0.05)},
                   s.rate),
            t0, 0.9, 0.3 * (k - 1));
    s.Place(Render(Hiss{.dur = 0.05,
                        .amp = Perc(0.001, 0.015),
                        .filter = F::Band,
                        .cutoff = Const(2200),
                        .q = 1.5,
                        .seed = 4801 + static_cast<uint64_t>(k)},
                   s.rate),
            t0, 0.5, 0.3 * (k - 1));
  }
}

void Coconuts(Sound& s) {  // F49
  // Two FM knocks, 720 then 560, with fmRatio 2.76 and a falling fmIndex. They are 0.22 s apart on
  // opposite sides, then Room is applied to both.
  const double hz[] = {720, 560};
  for (int k = 0; k < 2; ++k) {
    s.Place(Render(Tone{.dur = 0.18,
                        .pitch = Const(hz[k]),
                        .amp = Perc(0.0005, 0.03),
                        .fmRatio = 2.76,
                        .fmIndex = Glide({{0, 2.5}, {0.18, 0.3}})},
                   s.rate),
            0.01 + 0.22 * k, 1.0, k ? 0.5 : -0.5);
  }
  Room(s, 0.6, 0.3);
}

void Drain(Sound& s) {  // F50
  // Twelve glugs. The gap shrinks 10% and the pitch 7% each time. The last starts at 0.05 + 3.2·(1
  // − 0.9^11) ≈ 2.25 s on a pitch of 320·0.93^11 ≈ 144. Each lips part sits at a quarter of the
  // bubble's pitch (80 down to 36), 0.02 s after it.
  double t = 0.05, gap = 0.32;
  double f = 320;
  for (int k = 0; k < 12; ++k) {
    s.Place(Bubble(s.rate, f, 0.2, 2.5, 0.06), t, 0.8, 0.3 * std::sin(k * 1.3));
    s.Place(Render(Lips{.dur = 0.16,
                        .pitch = Const(f * 0.25),
                        .amp = Ahr(0.01, 0.16, 0.08),
                        .jitter = 0.2,
                        .gaps = 0.2,
                        .cutoff = Const(600),
                        .q = 2,
                        .breath = 0.3,
                        .seed = 5001 + static_cast<uint64_t>(k)},
                   s.rate),
            t + 0.02, 0.5);
    t += gap;
    gap *= 0.9;
    f *= 0.93;
  }
  // The closing swirl is a band falling from 2000 to 280. It runs from 2.4 s to 3.2 s of the 3.3 s
  // clip, its curve moving from 0.6 to −0.6.
  s.Place(Render(Hiss{.dur = 0.8,
                      .amp = Points({{0, 0}, {0.1, 1}, {0.8, 0}}),
                      .filter = F::Band,
                      .cutoff = Glide({{0, 2000}, {0.8, 280}}),
                      .q = 3,
                      .seed = 5020},
                 s.rate),
          2.4, 0.8, Points({{0, 0.6}, {0.8, -0.6}}));
}

void GooseHonks(Sound& s) {  // F51
  // Two honks, 420 then 390. Each starts 10% low, reaches hz at 0.05 s and settles at 95%.
  for (int k = 0; k < 2; ++k) {
    double hz = k ? 390 : 420;
    s.Place(Render(Lips{.dur = 0.25,
                        .pitch = Glide({{0, hz * 0.9}, {0.05, hz}, {0.25, hz * 0.95}}),
                        .amp = Ahr(0.01, 0.25, 0.08),
                        .jitter = 0.1,
                        .shimmer = 0.2,
                        .open = Const(0.35),
                        .cutoff = Const(4500),
                        .q = 1.5,
                        .breath = 0.35,
                        .formants = {{1500, 6, 1.4}, {2700, 6, 0.6}},
                        .seed = 5101 + static_cast<uint64_t>(k)},
                   s.rate),
            0.02 + 0.31 * k, 1.0, k ? 0.35 : -0.35);
  }
}

void MuteTrumpet(Sound& s) {  // F52
  // MIDI 58 then 57 (B♭3, A3). Each note's cutoff peaks at 45% of its length: 0.162 s into the
  // first, 0.207 s into the second. Only the second gets vibrato.
  const double hz[] = {MidiHz(58), MidiHz(57)};
  const double lens[] = {0.36, 0.46};
  for (int k = 0; k < 2; ++k) {
    double d = lens[k];
    s.Place(Render(Lips{.dur = d,
                        .pitch = Const(hz[k]),
                        .amp = Ahr(0.02, d, 0.12),
                        .jitter = 0.01,
                        .shimmer = 0.05,
                        .open = Const(0.38),
                        .cutoff = Points({{0, 400}, {d * 0.45, 3000}, {d, 600}}),
                        .q = 2.5,
                        .breath = 0.05,
                        .vibratoRate = k ? 5.0 : 0.0,
                        .vibratoDepth = k ? 0.3 : 0,
                        .seed = 5201 + static_cast<uint64_t>(k)},
                   s.rate),
            0.02 + 0.4 * k, 1.0, k ? 0.25 : -0.25);
  }
}

void Ricochet(Sound& s) {  // F53
  // The pitch falls from 3600 to 850 while the last argument's curve moves from −0.9 to 0.9. Room
  // is then applied.
  s.Place(Render(Tone{.dur = 0.62,
                      .pitch = Glide({{0, 3600}, {0.62, 850}}),
                      .amp = Ahr(0.003, 0.62, 0.3),
                      .fmRatio = 0.5,
                      .fmIndex = Const(1.6)},
                 s.rate),
          0.01, 1.0, Points({{0, -0.9}, {0.62, 0.9}}));
  Room(s, 1.1, 0.3);
}

void Plop(Sound& s) {  // F54
  // A bubble on 340 with a short tone, falling from 140 to 70 at half strength, under the same
  // start.
  s.Place(Bubble(s.rate, 340, 0.2, 4, 0.05), 0.01);
  s.Place(Render(Tone{.dur = 0.1, .pitch = Glide({{0, 140}, {0.1, 70}}), .amp = Perc(0.001, 0.03)},
                 s.rate),
          0.01, 0.5);
}

// The sound for a name the bank lacks: a cartoon bonk on the head.
void Bonk(Sound& s) {
  // Used only by the "default" entry. It is an FM tone falling from 330 to 150 with a short
  // band-passed click under it.
  s.Place(Render(Tone{.dur = 0.27,
                      .pitch = Glide({{0, 330}, {0.27, 150}}),
                      .amp = Perc(0.001, 0.07),
                      .fmRatio = 1.5,
                      .fmIndex = Glide({{0, 2.2}, {0.27, 0.1}})},
                 s.rate),
          0.01);
  s.Place(Render(Hiss{.dur = 0.03,
                      .amp = Perc(0.0005, 0.006),
                      .filter = F::Band,
                      .cutoff = Const(1500),
                      .q = 1.2},
                 s.rate),
          0.01, 0.5);
}

// The channel counts the table gives To8Bit. To8Bit treats 1 as mono and writes a right channel
// only for 2.
constexpr int kMono = 1, kStereo = 2;
constexpr int k44 = 44100;

// Files are made in this order. Most entries are stereo at 44100. F01 (32000), F02 (11025) and
// several 44100 ones are mono. Each length leaves a little time after the last placed part ends.
const Clip kClips[] = {
    {"F01", kMono, 32000, 6.96, SlowMotionCushion},
    {"F02", kMono, 11025, 0.88, PaParp},
    {"F03", kStereo, k44, 1.40, Raspberry},
    {"F04", kStereo, k44, 0.55, Pfft},
    {"F05", kStereo, k44, 3.60, SadTrombone},
    {"F06", kStereo, k44, 0.70, DuckSqueaks},
    {"F07", kMono, k44, 0.45, SmallBoing, 0.8},
    {"F08", kMono, k44, 0.95, SlideUp, 0.7},
    {"F09", kMono, k44, 0.80, SlideDown, 0.7},
    {"F10", kMono, k44, 0.60, WetBlap},
    {"F11", kMono, k44, 4.29, MotorbikeRaspberry},
    {"F12", kStereo, k44, 0.40, TinyToot},
    {"F13", kStereo, k44, 1.70, WhoopeeCushion},
    {"F14", kStereo, k44, 0.90, TubaBlat},
    {"F15", kStereo, k44, 1.10, TummyRumble},
    {"F16", kStereo, k44, 3.00, DeflatingBalloon},
    {"F17", kStereo, k44, 0.65, Kazoo},
    {"F18", kStereo, k44, 0.50, ClownHorn},
    {"F19", kMono, k44, 0.35, CorkPop},
    {"F20", kMono, k44, 0.75, Bubbles},
    {"F21", kMono, k44, 2.50, MachineGunParps},
    {"F22", kMono, k44, 0.85, Burp},
    {"F23", kStereo, k44, 1.10, Splat},
    {"F24", kMono, k44, 0.55, Quack},
    {"F25", kMono, k44, 1.30, QuestionFart},
    {"F26", kStereo, k44, 0.60, SpringBoing},
    {"F27", kStereo, k44, 1.60, PingPongParps},
    {"F28", kStereo, k44, 0.45, DogToy},
    {"F29", kStereo, k44, 3.00, ThunderRumble},
    {"F30", kStereo, k44, 0.75, ChiptuneFart},
    {"F31", kStereo, k44, 1.20, WobblyJelly},
    {"F32", kStereo, k44, 0.16, Pip, 0.8},
    {"F33", kStereo, k44, 0.90, SneakyHiss},
    {"F34", kStereo, k44, 1.40, Fanfare},
    {"F35", kStereo, k44, 0.70, MudBoot},
    {"F36", kStereo, k44, 0.50, DoubleToot},
    {"F37", kStereo, k44, 0.85, Bloops, 0.8},
    {"F38", kStereo, k44, 3.90, Helicopter},
    {"F39", kStereo, k44, 0.60, Zip},
    {"F40", kStereo, k44, 0.95, TripleBoing},
    {"F41", kStereo, k44, 0.80, Mosquito},
    {"F42", kStereo, k44, 1.50, Elephant},
    {"F43", kStereo, k44, 0.40, Slap},
    {"F44", kStereo, k44, 1.20, RollingRaspberry},
    {"F45", kStereo, k44, 6.53, BathtubConcert},
    {"F46", kStereo, k44, 0.70, Fizzle},
    {"F47", kStereo, k44, 26.06, TubaSaga},
    {"F48", kStereo, k44, 1.10, Hiccups},
    {"F49", kStereo, k44, 0.55, Coconuts},
    {"F50", kStereo, k44, 3.30, Drain},
    {"F51", kStereo, k44, 0.65, GooseHonks},
    {"F52", kStereo, k44, 0.90, MuteTrumpet},
    {"F53", kStereo, k44, 0.75, Ricochet, 0.8},
    {"F54", kStereo, k44, 0.28, Plop},
    {"default", kMono, k44, 0.30, Bonk},
};

// Makes a rendered sound into 8-bit PCM: about as loud as every other clip, no
// DC, soft edges, a peak safely below full scale, 128 for silence.
std::vector<uint8_t> To8Bit(Sound& s, int channels, double level) {
  // One frame count serves both channels: a Sound keeps l and r.
  const size_t n = s.Frames();
  // For mono, both channels become their average. The peak, the saturation and the silence test
  // below then all see the mono signal, and only s.l is written.
  if (channels == 1)
    for (size_t i = 0; i < n; ++i) s.l[i] = s.r[i] = (s.l[i] + s.r[i]) * 0.5f;
  // The largest absolute sample over both channels. It is read again after each step that changes
  // the samples.
  auto peakOf = [&s, n] {
    double peak = 0;
    for (size_t i = 0; i < n; ++i)
      peak = std::max(
          {peak, static_cast<double>(std::fabs(s.l[i])), static_cast<double>(std::fabs(s.r[i]))});
    return peak;
  };
  // A gentle saturation lifts the quieter body of a noise towards its peaks;
  // the high-pass after it takes away the offset it gives lopsided waves.
  const double drive = 1.6, k = drive / std::max(peakOf(), 1e-9);
  // k brings the peak to 1.6 before tanh. The peak then becomes tanh(1.6) ≈ 0.92, and a sample at
  // half the peak becomes tanh(0.8) ≈ 0.66, 72% of the peak instead of 50%. The 1e-9 floor keeps
  // an all-silent sound from dividing by zero. dcL and dcR keep separate filter state, so one
  // channel's history never leaks into the other.
  OnePole dcL, dcR;
  for (size_t i = 0; i < n; ++i) {
    s.l[i] = static_cast<float>(dcL.Highpass(std::tanh(s.l[i] * k), 18, s.rate));
    s.r[i] = static_cast<float>(dcR.Highpass(std::tanh(s.r[i] * k), 18, s.rate));
  }
  // The fade-out first; then where the sound begins, on the scale it will have.
  const double fadeOut = std::min(0.025 * s.rate, 0.2 * static_cast<double>(n));
  // fadeOut is 25 ms of frames (1102.5 at 44100), but at most a fifth of the clip: for n = 4000 it
  // is 800 frames. g is half a raised cosine: 0 on the last frame, 0.5 at fadeOut/2 from the end,
  // and 1 from fadeOut onward.
  for (size_t i = 0; i < n; ++i) {
    const double fromEnd = static_cast<double>(n - 1 - i);
    const double g = fromEnd < fadeOut ? 0.5 - 0.5 * std::cos(kPi * fromEnd / fadeOut) : 1.0;
    s.l[i] = static_cast<float>(s.l[i] * g);
    s.r[i] = static_cast<float>(s.r[i] * g);
  }
  // Set by rescale before each use, so q always quantizes on the current peak.
  double scale = 0;
  // At level 1 this puts the peak 0.88·127 ≈ 112 steps from 128, so the bytes stay within about 16
  // to 240.
  auto rescale = [&] { scale = level * 0.88 * 127.0 / std::max(peakOf(), 1e-9); };
  // Rounds to the nearest step and clamps to 1..255, which keeps ±127 around the 128 of silence.
  auto q = [&scale](float v) {
    return static_cast<uint8_t>(std::clamp(std::lround(128.0 + v * scale), 1L, 255L));
  };
  // A clip sounds from its first frame: a key fires it to be heard at once. So the
  // frames before the first one that is not silence go, all but one silent frame,
  // and as many frames of silence go on the end, which keeps every clip's length.
  // A 1 ms fade-in then takes the click off an attack that starts at full strength;
  // the frames it leaves silent at a gentle start go too.
  auto trimLeadIn = [&] {
    // Rescaling first makes the silence test use the scale the samples would get now.
    rescale();
    size_t first = 0;
    while (first < n && q(s.l[first]) == 128 && q(s.r[first]) == 128) ++first;
    // first is the first frame where either channel quantizes away from 128, moved back one to
    // keep a single silent frame. When every frame is silent it becomes 0 and nothing moves.
    first = first == n ? 0 : (first > 0 ? first - 1 : 0);
    // Rotating brings the kept frames to the start and the removed lead-in to the end, where it is
    // zeroed. For example, with first = 299, frame 299 becomes frame 0 and the last 299 frames
    // become silence, so n does not change.
    std::rotate(s.l.begin(), s.l.begin() + static_cast<std::ptrdiff_t>(first), s.l.end());
    std::rotate(s.r.begin(), s.r.begin() + static_cast<std::ptrdiff_t>(first), s.r.end());
    std::fill(s.l.end() - static_cast<std::ptrdiff_t>(first), s.l.end(), 0.0f);
    std::fill(s.r.end() - static_cast<std::ptrdiff_t>(first), s.r.end(), 0.0f);
  };
  trimLeadIn();
  // At 44100 fadeIn is 44.1 frames, so frames 0 to 44 are scaled from 0 upward. Frame 0 always
  // becomes 0.
  const double fadeIn = 0.001 * s.rate;
  for (size_t i = 0; i < n && static_cast<double>(i) < fadeIn; ++i) {
    const double g = 0.5 - 0.5 * std::cos(kPi * static_cast<double>(i) / fadeIn);
    s.l[i] = static_cast<float>(s.l[i] * g);
    s.r[i] = static_cast<float>(s.r[i] * g);
  }
  // The second pass also calls rescale, so the peak after the fade decides what counts as silent.
  trimLeadIn();  // what the fade made silent of a gentle start
  // The scale for writing comes from the samples exactly as they now stand.
  rescale();
  // The data size is n·channels bytes, one byte per sample at 8 bits.
  std::vector<uint8_t> out = WaveHeader(channels, s.rate, 8, static_cast<uint32_t>(n * channels));
  // Frames are interleaved, left then right. For mono only the averaged s.l is written.
  for (size_t i = 0; i < n; ++i) {
    out.push_back(q(s.l[i]));
    if (channels == 2) out.push_back(q(s.r[i]));
  }
  return out;
}

}  // namespace
}  // namespace gen

// Takes exactly one argument, the output folder. Each clip in kClips is built, drawn, converted
// and written there as NAME.wav.
int main(int argc, char** argv) {
  // Any other argument count prints the usage and exits with 2.
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <output folder>\n", argv[0]);
    return 2;
  }
  // An exception from any clip stops the loop. Files already written stay, and the program exits
  // with 1.
  try {
    std::string folder = argv[1];
    for (const gen::Clip& c : gen::kClips) {
      // Each clip gets its own Sound of its own rate and length, so nothing carries over from one
      // clip to the next.
      gen::Sound s(c.rate, c.seconds);
      c.make(s);
      gen::WriteFile(folder + "/" + c.name + ".wav", gen::To8Bit(s, c.channels, c.level));
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s: %s\n", argv[0], e.what());
    return 1;
  }
  return 0;
}
