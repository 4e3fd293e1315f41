/*
 * Builds sound from summed sine partials and shapes it frame by frame. Wave tables are filled on
 * first request and cached, and an oscillator then reads them through a pointer, so the cache must
 * outlive its oscillators. Envelope and pan are pure functions of their arguments, while filter,
 * delay and reverb carry state from one frame to the next and need their frames in order.
 */
#include "synth.h"

#include <algorithm>
#include <cmath>

namespace assetgen {

namespace {
constexpr double kTwoPi = 6.283185307179586;
constexpr float kHalfPi = 1.5707963f;

// Amplitude of harmonic h (1-based) of each waveform, before normalising.
double harmonic(Wave w, int h) {
  switch (w) {
    case Wave::sine:
      return h == 1 ? 1 : 0;
    case Wave::triangle:
      // Only odd harmonics sound, with alternating signs: 1, then -1/9 for h = 3, then 1/25 for h
      // = 5.
      return h % 2 ? ((h / 2) % 2 ? -1.0 : 1.0) / (double(h) * h) : 0;
    case Wave::saw:
      return 1.0 / h;
    case Wave::square:
      return h % 2 ? 1.0 / h : 0;
    case Wave::pulse25:
      return std::sin(kTwoPi * 0.125 * h) / h;  // a quarter-wide pulse
    case Wave::organ:                           // fundamental, octave, twelfth and a soft second octave
      return h == 1 ? 1 : h == 2 ? 0.5 : h == 3 ? 0.35 : h == 4 ? 0.2 : h == 6 ? 0.1 : 0;
  }
  return 0;
}

float raised(float x) { return 0.5f - 0.5f * std::cos(3.14159265f * std::clamp(x, 0.0f, 1.0f)); }
}  // namespace

const char* wave_name(Wave w) {
  switch (w) {
    case Wave::sine:
      return "sine";
    case Wave::triangle:
      return "triangle";
    case Wave::saw:
      return "saw";
    case Wave::square:
      return "square";
    case Wave::pulse25:
      return "pulse25";
    case Wave::organ:
      return "organ";
  }
  return "?";
}

const std::vector<float>& WaveTables::table(Wave w, float max_hz) {
  // At 440 Hz this gives 40 harmonics. Notes below 45 Hz stop at 400, and very high ones still
  // keep their fundamental.
  const int count = std::clamp(int(kHarmonicCeiling / std::max(max_hz, 1.0f)), 1, 400);
  auto key = std::make_pair(int(w), count);
  auto it = tables_.find(key);
  if (it != tables_.end()) return *it->second;
  auto t = std::make_unique<std::vector<float>>(kSize, 0.0f);
  // sin(2 pi h i / N) is entry h * i mod N of one period: exact, and cheap.
  static const std::vector<double> sine = [] {
    std::vector<double> v(kSize);
    for (int i = 0; i < kSize; ++i) v[i] = std::sin(kTwoPi * i / kSize);
    return v;
  }();
  // A gentle roll-off over the top third of the allowed harmonics keeps the
  // timbre from changing abruptly between neighbouring tables.
  for (int h = 1; h <= count; ++h) {
    double a = harmonic(w, h);
    if (a == 0) continue;
    const double top = double(h) / count;
    // The 0.999 keeps the top harmonic just above zero. With a count of 1 that is the fundamental
    // itself, which the peak scaling below brings back to full level; an exact zero would leave
    // the table silent.
    if (top > 0.66) a *= 0.5 + 0.5 * std::cos(3.14159265 * (top - 0.66) / 0.34 * 0.999);
    for (int i = 0; i < kSize; ++i) (*t)[i] += float(a * sine[(size_t(h) * i) % kSize]);
  }
  float peak = 0;
  for (float v : *t) peak = std::max(peak, std::fabs(v));
  if (peak > 0)
    for (float& v : *t) v /= peak;
  return *tables_.emplace(key, std::move(t)).first->second;
}

std::vector<float> render_oscillator(Wave w, float hz, size_t frames) {
  WaveTables tables;
  Oscillator o{&tables.table(w, hz)};
  std::vector<float> out(frames);
  for (auto& v : out) v = o.next(double(hz) / kSynthRate);
  return out;
}

float Envelope::at(float t, float held) const {
  if (t < 0) return 0;
  auto level_held = [&](float u) {
    if (u < attack) return raised(u / attack);
    return sustain + (1 - sustain) * (1 - raised((u - attack) / std::max(decay, 1e-4f)));
  };
  if (t < held) return level_held(t);
  // Release starts from the level actually reached, so a note let go halfway through its attack
  // fades from 0.5 instead of jumping to sustain.
  const float from = level_held(held);
  return from * (1 - raised((t - held) / std::max(release, 1e-4f)));
}

// From 7350 Hz up the coefficient stays at 2 sin(pi/6) = 1.
float LowPass2::coefficient(float f) { return 2 * std::sin(3.14159265f * std::min(f, kSynthRate / 6.0f) / kSynthRate); }

PingPong::PingPong(size_t delay_frames, float feedback, float damp)
    : l_(std::max<size_t>(delay_frames, 1)), r_(std::max<size_t>(delay_frames, 1)), fb_(feedback), damp_(damp) {}

void PingPong::process(float in_l, float in_r, float& out_l, float& out_r) {
  // Reading the slot before overwriting it makes the delay exactly the buffer's length. New input
  // enters only the left line, so a sound is heard left after one delay and right after two.
  const float dl = l_[at_], dr = r_[at_];
  lp_l_ += damp_ * (dl - lp_l_);
  lp_r_ += damp_ * (dr - lp_r_);
  // Each side feeds the other, so echoes walk across the picture.
  l_[at_] = 0.5f * (in_l + in_r) + fb_ * lp_r_;
  r_[at_] = fb_ * lp_l_;
  out_l = dl;
  out_r = dr;
  at_ = (at_ + 1) % l_.size();
}

Reverb::Reverb(float room, float damp) : room_(room), damp_(damp) {
  const int combs[4] = {1116, 1188, 1277, 1356}, passes[2] = {556, 441}, spread = 23;
  for (int i = 0; i < 4; ++i) {
    cl_[i].b.assign(combs[i], 0.0f);
    cr_[i].b.assign(combs[i] + spread, 0.0f);
  }
  for (int i = 0; i < 2; ++i) {
    al_[i].b.assign(passes[i], 0.0f);
    ar_[i].b.assign(passes[i] + spread, 0.0f);
  }
}

float Reverb::comb(Comb& c, float x) {
  const float y = c.b[c.i];
  // Here a higher damp darkens the tail, the reverse of PingPong, where 1 means no smoothing.
  c.store = y * (1 - damp_) + c.store * damp_;
  c.b[c.i] = x + c.store * room_;
  c.i = (c.i + 1) % c.b.size();
  return y;
}

float Reverb::allpass(AllPass& a, float x) {
  const float b = a.b[a.i];
  a.b[a.i] = x + b * 0.5f;
  a.i = (a.i + 1) % a.b.size();
  return b - x;
}

void Reverb::process(float in, float& out_l, float& out_r) {
  float l = 0, r = 0;
  for (int i = 0; i < 4; ++i) {
    l += comb(cl_[i], in);
    r += comb(cr_[i], in);
  }
  for (int i = 0; i < 2; ++i) {
    l = allpass(al_[i], l);
    r = allpass(ar_[i], r);
  }
  // Averages the four combs. They return only delayed sound, so the dry signal is not in the
  // output.
  out_l = l * 0.25f;
  out_r = r * 0.25f;
}

void pan_gains(float pan, float& l, float& r) {
  // Maps -1..1 to a quarter circle, so the squared gains sum to 1; centre gives about 0.707 each.
  const float a = (std::clamp(pan, -1.0f, 1.0f) + 1) * 0.5f * kHalfPi;
  l = std::cos(a);
  r = std::sin(a);
}

}  // namespace assetgen
