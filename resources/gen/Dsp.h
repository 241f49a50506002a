#pragma once

// A small synthesis kit for the build-time sound generators: a seeded random
// source, breakpoint curves, oscillators, filters, a stereo buffer and the WAVE
// writers. Everything is deterministic: the same build makes the same bytes.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <initializer_list>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace gen {

constexpr double kPi = 3.14159265358979323846;
constexpr double kTwoPi = 2.0 * kPi;

// splitmix64: tiny, fast, and the same sequence on every compiler (unlike the
// distributions of <random>).
class Rng {
 public:
  explicit Rng(uint64_t seed) : state_(seed * 0x9E3779B97F4A7C15ull + 0x632BE59BD9B4E019ull) {}
  uint64_t Next() {
    uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  double Uniform() { return static_cast<double>(Next() >> 11) * (1.0 / 9007199254740992.0); }
  double Bipolar() { return Uniform() * 2.0 - 1.0; }
  double Range(double lo, double hi) { return lo + (hi - lo) * Uniform(); }
  // Roughly normal, unit variance (sum of four uniforms).
  double Gauss() { return (Uniform() + Uniform() + Uniform() + Uniform() - 2.0) * 1.7320508; }
  bool Chance(double p) { return Uniform() < p; }

 private:
  uint64_t state_;
};

// A function of time in seconds.
using Curve = std::function<double(double)>;

inline Curve Const(double v) {
  return [v](double) { return v; };
}

// Piecewise curve through breakpoints (time, value); held flat before the first
// and after the last. Exponential curves interpolate in the log domain, which is
// how pitch glides sound even (values must then be positive).
inline Curve Points(std::vector<std::pair<double, double>> pts, bool exponential = false) {
  return [pts = std::move(pts), exponential](double t) {
    if (t <= pts.front().first) return pts.front().second;
    if (t >= pts.back().first) return pts.back().second;
    size_t i = 1;
    while (pts[i].first < t) ++i;
    const auto& [t0, v0] = pts[i - 1];
    const auto& [t1, v1] = pts[i];
    double u = (t1 > t0) ? (t - t0) / (t1 - t0) : 1.0;
    if (exponential) return v0 * std::pow(v1 / v0, u);
    return v0 + (v1 - v0) * u;
  };
}
inline Curve Glide(std::vector<std::pair<double, double>> pts) {
  return Points(std::move(pts), true);
}

// Attack, hold at 1, then exponential-ish release to 0 over `release` at the end.
inline Curve Ahr(double attack, double dur, double release) {
  return [=](double t) {
    if (t < 0 || t > dur) return 0.0;
    double a = attack > 0 ? std::min(1.0, t / attack) : 1.0;
    double r = release > 0 ? std::clamp((dur - t) / release, 0.0, 1.0) : 1.0;
    return a * r * r * (3.0 - 2.0 * r) * (a * (2.0 - a));
  };
}

// A percussive envelope: fast attack, exponential decay with time constant tau.
inline Curve Perc(double attack, double tau) {
  return [=](double t) {
    if (t < 0) return 0.0;
    double a = attack > 0 ? std::min(1.0, t / attack) : 1.0;
    return a * std::exp(-t / tau);
  };
}

inline Curve operator*(Curve a, Curve b) {
  return [a = std::move(a), b = std::move(b)](double t) { return a(t) * b(t); };
}
inline Curve operator+(Curve a, Curve b) {
  return [a = std::move(a), b = std::move(b)](double t) { return a(t) + b(t); };
}
inline Curve Scale(Curve a, double k) {
  return [a = std::move(a), k](double t) { return a(t) * k; };
}
// Curve shifted to start later.
inline Curve Delay(Curve a, double by) {
  return [a = std::move(a), by](double t) { return a(t - by); };
}

inline double Semitones(double st) {
  return std::pow(2.0, st / 12.0);
}
inline double MidiHz(double note) {
  return 440.0 * std::pow(2.0, (note - 69.0) / 12.0);
}

// PolyBLEP step correction: takes the corners off naive saw and pulse waves so
// their high harmonics do not fold back as whistles.
inline double PolyBlep(double t, double dt) {
  if (t < dt) {
    t /= dt;
    return t + t - t * t - 1.0;
  }
  if (t > 1.0 - dt) {
    t = (t - 1.0) / dt;
    return t * t + t + t + 1.0;
  }
  return 0.0;
}

enum class Wave { Sine, Triangle, Saw, Square, Pulse };

class Osc {
 public:
  // One sample at frequency f (Hz); `width` is the duty cycle of Pulse.
  double Next(Wave wave, double f, double rate, double width = 0.5) {
    double dt = std::clamp(f / rate, 1e-9, 0.49);
    double out = 0;
    switch (wave) {
      case Wave::Sine:
        out = std::sin(kTwoPi * phase_);
        break;
      case Wave::Triangle:
        out = 1.0 - 4.0 * std::fabs(phase_ - 0.5);
        break;
      case Wave::Saw:
        out = 2.0 * phase_ - 1.0 - PolyBlep(phase_, dt);
        break;
      case Wave::Square:
      case Wave::Pulse: {
        double w = wave == Wave::Square ? 0.5 : std::clamp(width, 0.02, 0.98);
        out = phase_ < w ? 1.0 : -1.0;
        out += PolyBlep(phase_, dt);
        double t2 = phase_ - w;
        if (t2 < 0) t2 += 1.0;
        out -= PolyBlep(t2, dt);
        out += 2.0 * w - 1.0;  // remove the pulse's own offset
        break;
      }
    }
    phase_ += dt;
    if (phase_ >= 1.0) phase_ -= 1.0;
    return out;
  }
  double Phase() const { return phase_; }
  void SetPhase(double p) { phase_ = p - std::floor(p); }

 private:
  double phase_ = 0;
};

// Topology-preserving state-variable filter (trapezoidal), stable under fast
// cutoff sweeps, with low-, band- and high-pass outputs at once.
class Svf {
 public:
  struct Out {
    double lp, bp, hp;
  };
  Out Process(double x, double cutoff, double q, double rate) {
    double fc = std::clamp(cutoff, 10.0, 0.45 * rate);
    double g = std::tan(kPi * fc / rate);
    double k = 1.0 / std::max(q, 0.05);
    double a1 = 1.0 / (1.0 + g * (g + k));
    double a2 = g * a1;
    double a3 = g * a2;
    double v3 = x - ic2_;
    double v1 = a1 * ic1_ + a2 * v3;
    double v2 = ic2_ + a2 * ic1_ + a3 * v3;
    ic1_ = 2.0 * v1 - ic1_;
    ic2_ = 2.0 * v2 - ic2_;
    return {v2, v1, x - k * v1 - v2};
  }

 private:
  double ic1_ = 0, ic2_ = 0;
};

class OnePole {
 public:
  double Lowpass(double x, double cutoff, double rate) {
    double a = 1.0 - std::exp(-kTwoPi * cutoff / rate);
    y_ += a * (x - y_);
    return y_;
  }
  double Highpass(double x, double cutoff, double rate) { return x - Lowpass(x, cutoff, rate); }

 private:
  double y_ = 0;
};

// White, pink (Paul Kellet's economy filter) and brown noise.
enum class Color { White, Pink, Brown };

class Noise {
 public:
  explicit Noise(uint64_t seed) : rng_(seed) {}
  double Next(Color color) {
    double w = rng_.Bipolar();
    switch (color) {
      case Color::White:
        return w;
      case Color::Pink: {
        b0_ = 0.99765 * b0_ + w * 0.0990460;
        b1_ = 0.96300 * b1_ + w * 0.2965164;
        b2_ = 0.57000 * b2_ + w * 1.0526913;
        return (b0_ + b1_ + b2_ + w * 0.1848) * 0.25;
      }
      case Color::Brown:
        brown_ = (brown_ + 0.02 * w) / 1.02;
        return brown_ * 3.5;
    }
    return w;
  }
  Rng& Random() { return rng_; }

 private:
  Rng rng_;
  double b0_ = 0, b1_ = 0, b2_ = 0, brown_ = 0;
};

// One voice's samples, before it is placed in a stereo sound.
using Mono = std::vector<float>;

inline void NormalizePeak(Mono& m, double peak = 1.0) {
  double p = 0;
  for (float v : m) p = std::max(p, static_cast<double>(std::fabs(v)));
  if (p <= 0) return;
  double k = peak / p;
  for (float& v : m) v = static_cast<float>(v * k);
}

// A stereo sound of fixed length at one sample rate.
struct Sound {
  Sound(int rate_, double seconds)
      : rate(rate_),
        l(static_cast<size_t>(std::lround(seconds * rate_)), 0.f),
        r(static_cast<size_t>(std::lround(seconds * rate_)), 0.f) {}
  int rate;
  std::vector<float> l, r;
  size_t Frames() const { return l.size(); }
  double Seconds() const { return static_cast<double>(Frames()) / rate; }

  // Adds a voice from `start` seconds, with gain and a pan (-1 left .. +1
  // right, equal power), fixed or a curve over the voice's own time.
  void Place(const Mono& m, double start, double gain = 1.0, double pan = 0.0) {
    long first = std::lround(start * rate);
    double angle = (std::clamp(pan, -1.0, 1.0) + 1.0) * kPi / 4.0;
    double gl = gain * std::cos(angle) * 1.41421356, gr = gain * std::sin(angle) * 1.41421356;
    for (size_t i = 0; i < m.size(); ++i) {
      long f = first + static_cast<long>(i);
      if (f < 0) continue;
      if (static_cast<size_t>(f) >= Frames()) break;
      l[f] += static_cast<float>(m[i] * gl);
      r[f] += static_cast<float>(m[i] * gr);
    }
  }
  void Place(const Mono& m, double start, double gain, const Curve& pan) {
    long first = std::lround(start * rate);
    for (size_t i = 0; i < m.size(); ++i) {
      long f = first + static_cast<long>(i);
      if (f < 0) continue;
      if (static_cast<size_t>(f) >= Frames()) break;
      double p = std::clamp(pan(static_cast<double>(i) / rate), -1.0, 1.0);
      double angle = (p + 1.0) * kPi / 4.0;
      l[f] += static_cast<float>(m[i] * gain * std::cos(angle) * 1.41421356);
      r[f] += static_cast<float>(m[i] * gain * std::sin(angle) * 1.41421356);
    }
  }
  // Places a voice with a small time offset between the ears, so it sounds wide.
  void PlaceWide(const Mono& m, double start, double gain, double spreadMs, double pan = 0) {
    Place(m, start, gain * 0.7, std::clamp(pan - 0.6, -1.0, 1.0));
    Place(m, start + spreadMs / 1000.0, gain * 0.7, std::clamp(pan + 0.6, -1.0, 1.0));
  }
};

// A feedback echo; `pingPong` alternates the repeats between left and right.
inline void Echo(Sound& s, double delay, double feedback, double mix, bool pingPong) {
  size_t d = static_cast<size_t>(std::lround(delay * s.rate));
  if (d == 0 || d >= s.Frames()) return;
  std::vector<float> bl(s.Frames(), 0.f), br(s.Frames(), 0.f);
  for (size_t i = 0; i < s.Frames(); ++i) {
    float inL = s.l[i], inR = s.r[i];
    float fl = i >= d ? bl[i - d] : 0.f, fr = i >= d ? br[i - d] : 0.f;
    if (pingPong) {
      bl[i] = static_cast<float>((inL + inR) * 0.5 + fr * feedback);
      br[i] = static_cast<float>(fl * feedback);
    } else {
      bl[i] = static_cast<float>(inL + fl * feedback);
      br[i] = static_cast<float>(inR + fr * feedback);
    }
    s.l[i] = static_cast<float>(inL + mix * fl);
    s.r[i] = static_cast<float>(inR + mix * fr);
  }
}

// A small room: four damped comb filters per side (Schroeder), mixed in.
inline void Room(Sound& s, double size, double mix) {
  static const double kTimes[2][4] = {{0.0297, 0.0371, 0.0411, 0.0437},
                                      {0.0313, 0.0353, 0.0427, 0.0451}};
  std::vector<float>* chans[2] = {&s.l, &s.r};
  std::vector<float> in(s.Frames());
  for (size_t i = 0; i < s.Frames(); ++i) in[i] = (s.l[i] + s.r[i]) * 0.5f;
  for (int c = 0; c < 2; ++c) {
    std::vector<float> wet(s.Frames(), 0.f);
    for (double t : kTimes[c]) {
      size_t d = static_cast<size_t>(t * size * s.rate);
      if (d == 0) continue;
      std::vector<float> buf(s.Frames(), 0.f);
      double lp = 0;
      for (size_t i = 0; i < s.Frames(); ++i) {
        double fb = i >= d ? buf[i - d] : 0.0;
        lp = lp * 0.3 + fb * 0.7;
        buf[i] = static_cast<float>(in[i] + lp * 0.78);
        wet[i] += static_cast<float>(fb * 0.25);
      }
    }
    for (size_t i = 0; i < s.Frames(); ++i) (*chans[c])[i] += static_cast<float>(mix * wet[i]);
  }
}

// ---- Writers of canonical RIFF WAVE files (44-byte header, PCM). ----

inline void PutLe(std::vector<uint8_t>& out, uint32_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

inline std::vector<uint8_t> WaveHeader(int channels, int rate, int bits, uint32_t dataBytes) {
  std::vector<uint8_t> h;
  auto tag = [&h](const char* t) { h.insert(h.end(), t, t + 4); };
  int block = channels * bits / 8;
  tag("RIFF");
  PutLe(h, 36 + dataBytes, 4);
  tag("WAVE");
  tag("fmt ");
  PutLe(h, 16, 4);
  PutLe(h, 1, 2);  // PCM
  PutLe(h, static_cast<uint32_t>(channels), 2);
  PutLe(h, static_cast<uint32_t>(rate), 4);
  PutLe(h, static_cast<uint32_t>(rate * block), 4);
  PutLe(h, static_cast<uint32_t>(block), 2);
  PutLe(h, static_cast<uint32_t>(bits), 2);
  tag("data");
  PutLe(h, dataBytes, 4);
  return h;
}

inline void WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) throw std::runtime_error("cannot write " + path);
  bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  ok = (std::fclose(f) == 0) && ok;
  if (!ok) throw std::runtime_error("cannot write " + path);
}

}  // namespace gen
