#pragma once

// The instruments of the clip and track generators. Each renders one mono voice,
// normalised to a peak of 1, for the caller to place in a stereo sound.

#include "Dsp.h"

namespace gen {

struct Formant {
  double freq, q, gain;
};

// Buzzing lips: a train of air puffs whose period and strength wander a little,
// shaped by a resonant low-pass and optional formant peaks. The heart of every
// raspberry, parp, blat, honk and burp.
struct Lips {
  double dur = 1.0;
  Curve pitch = Const(110);
  Curve amp = Const(1);
  double jitter = 0.04;      // random spread of each period
  double shimmer = 0.15;     // random spread of each puff's strength
  double gaps = 0;           // chance that the lips stay shut for one period: a sputter
  Curve open = Const(0.55);  // part of the period the lips stand open
  Curve cutoff = Const(2500);
  double q = 1.0;
  double breath = 0.15;                      // air noise, let through while the lips are open
  double flutterRate = 0, flutterDepth = 0;  // irregular flapping of the whole mouth
  double vibratoRate = 0, vibratoDepth = 0;  // semitones
  std::vector<Formant> formants;
  uint64_t seed = 1;
};

inline Mono Render(const Lips& p, int rate) {
  size_t n = static_cast<size_t>(std::lround(p.dur * rate));
  Mono out(n);
  Rng rng(p.seed);
  Noise noise(p.seed * 31 + 7);
  Svf lowpass;
  std::vector<Svf> peaks(p.formants.size());
  double phase = 0, scale = 1, strength = 1, prevFlow = 0;
  bool shut = false;
  double flutterPhase = rng.Uniform(), flutterRate = p.flutterRate;
  for (size_t i = 0; i < n; ++i) {
    double t = static_cast<double>(i) / rate;
    double f = p.pitch(t);
    if (p.vibratoDepth > 0) f *= Semitones(p.vibratoDepth * std::sin(kTwoPi * p.vibratoRate * t));
    f = std::max(f * scale, 5.0);
    phase += f / rate;
    if (phase >= 1.0) {
      phase -= std::floor(phase);
      scale = std::clamp(1.0 + p.jitter * rng.Gauss(), 0.6, 1.6);
      strength = std::max(0.1, 1.0 + p.shimmer * rng.Gauss());
      shut = rng.Chance(p.gaps);
    }
    double open = std::clamp(p.open(t), 0.1, 0.95);
    double rise = open * 0.65, fall = open * 0.35;
    double flow = 0;
    if (phase < rise)
      flow = 0.5 * (1.0 - std::cos(kPi * phase / rise));
    else if (phase < rise + fall)
      flow = std::cos(0.5 * kPi * (phase - rise) / fall);
    if (shut) flow = 0;
    flow *= strength;
    double puff = (flow - prevFlow) * rate / f * 0.25;
    prevFlow = flow;
    double x = puff + p.breath * noise.Next(Color::White) * flow;
    double y = lowpass.Process(x, p.cutoff(t), p.q, rate).lp;
    if (!peaks.empty()) {
      double acc = 0.35 * y;
      for (size_t k = 0; k < peaks.size(); ++k)
        acc +=
            p.formants[k].gain * peaks[k].Process(y, p.formants[k].freq, p.formants[k].q, rate).bp;
      y = acc;
    }
    if (p.flutterDepth > 0) {
      flutterPhase += flutterRate / rate;
      if (flutterPhase >= 1.0) {
        flutterPhase -= 1.0;
        flutterRate = p.flutterRate * std::clamp(1.0 + 0.25 * rng.Gauss(), 0.5, 1.5);
      }
      y *= 1.0 - p.flutterDepth * (0.5 + 0.5 * std::cos(kTwoPi * flutterPhase));
    }
    out[i] = static_cast<float>(y * p.amp(t));
  }
  NormalizePeak(out);
  return out;
}

// A plain oscillator voice: squeaks, whistles, boings, blips, zaps.
struct Tone {
  double dur = 1.0;
  Wave wave = Wave::Sine;
  Curve pitch = Const(440);
  Curve amp = Const(1);
  double width = 0.5;                                          // duty cycle of Pulse
  double vibratoRate = 0, vibratoDepth = 0, vibratoDelay = 0;  // depth in semitones
  double fmRatio = 0;  // sine carrier phase-modulated at pitch x ratio
  Curve fmIndex = Const(0);
  Curve cutoff;  // optional low-pass
  double q = 0.7;
  double drive = 0;  // tanh saturation
  uint64_t seed = 1;
};

inline Mono Render(const Tone& p, int rate) {
  size_t n = static_cast<size_t>(std::lround(p.dur * rate));
  Mono out(n);
  Osc osc;
  Svf lowpass;
  double carrier = 0, modulator = 0;
  for (size_t i = 0; i < n; ++i) {
    double t = static_cast<double>(i) / rate;
    double f = p.pitch(t);
    if (p.vibratoDepth > 0 && t > p.vibratoDelay) {
      double ramp = std::min(1.0, (t - p.vibratoDelay) / 0.15);
      f *= Semitones(ramp * p.vibratoDepth * std::sin(kTwoPi * p.vibratoRate * t));
    }
    double y;
    if (p.fmRatio > 0) {
      modulator += f * p.fmRatio / rate;
      carrier += f / rate;
      modulator -= std::floor(modulator);
      carrier -= std::floor(carrier);
      y = std::sin(kTwoPi * carrier + p.fmIndex(t) * std::sin(kTwoPi * modulator));
    } else {
      y = osc.Next(p.wave, f, rate, p.width);
    }
    if (p.cutoff) y = lowpass.Process(y, p.cutoff(t), p.q, rate).lp;
    if (p.drive > 0) y = std::tanh(y * (1.0 + p.drive)) / std::tanh(1.0 + p.drive);
    out[i] = static_cast<float>(y * p.amp(t));
  }
  NormalizePeak(out);
  return out;
}

// Filtered noise: hisses, whooshes, splats, rumbles.
struct Hiss {
  enum class Filter { None, Low, Band, High };
  double dur = 1.0;
  Color color = Color::White;
  Curve amp = Const(1);
  Filter filter = Filter::None;
  Curve cutoff = Const(1000);
  double q = 0.7;
  uint64_t seed = 1;
};

inline Mono Render(const Hiss& p, int rate) {
  size_t n = static_cast<size_t>(std::lround(p.dur * rate));
  Mono out(n);
  Noise noise(p.seed);
  Svf filter;
  for (size_t i = 0; i < n; ++i) {
    double t = static_cast<double>(i) / rate;
    double x = noise.Next(p.color);
    if (p.filter != Hiss::Filter::None) {
      Svf::Out o = filter.Process(x, p.cutoff(t), p.q, rate);
      x = p.filter == Hiss::Filter::Low ? o.lp : p.filter == Hiss::Filter::Band ? o.bp : o.hp;
    }
    out[i] = static_cast<float>(x * p.amp(t));
  }
  NormalizePeak(out);
  return out;
}

// One bubble: a decaying sine whose pitch rises as the bubble closes.
inline Mono Bubble(int rate, double f0, double dur, double rise, double tau) {
  size_t n = static_cast<size_t>(std::lround(dur * rate));
  Mono out(n);
  double phase = 0;
  for (size_t i = 0; i < n; ++i) {
    double t = static_cast<double>(i) / rate;
    phase += f0 * (1.0 + rise * t) / rate;
    double env = std::min(1.0, t / 0.0015) * std::exp(-t / tau);
    double tail = std::clamp((dur - t) / 0.01, 0.0, 1.0);
    out[i] = static_cast<float>(std::sin(kTwoPi * phase) * env * tail);
  }
  NormalizePeak(out);
  return out;
}

// Sample-and-hold plus coarse quantisation: the sound of an old game console.
inline void Crush(Mono& m, int bits, int hold) {
  double levels = std::pow(2.0, bits - 1);
  float held = 0;
  for (size_t i = 0; i < m.size(); ++i) {
    if (i % static_cast<size_t>(hold) == 0)
      held = static_cast<float>(std::round(m[i] * levels) / levels);
    m[i] = held;
  }
}

inline Mono Mix(std::initializer_list<std::pair<const Mono*, double>> parts) {
  size_t n = 0;
  for (const auto& [m, g] : parts) n = std::max(n, m->size());
  Mono out(n, 0.f);
  for (const auto& [m, g] : parts)
    for (size_t i = 0; i < m->size(); ++i) out[i] += static_cast<float>((*m)[i] * g);
  NormalizePeak(out);
  return out;
}

}  // namespace gen
