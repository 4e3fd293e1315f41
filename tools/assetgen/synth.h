// The music synthesiser's building blocks: band-limited wavetable
// oscillators, click-free envelopes, a state-variable filter, and the
// stereo space (ping-pong delay and a small reverb). All deterministic.
#pragma once
#include <cstdint>
#include <map>
#include <memory>
#include <vector>

namespace assetgen {

constexpr int kSynthRate = 44100;

enum class Wave { sine, triangle, saw, square, pulse25, organ };
constexpr Wave kAllWaves[] = {Wave::sine, Wave::triangle, Wave::saw, Wave::square, Wave::pulse25, Wave::organ};
const char* wave_name(Wave w);

// Harmonics stop below this, so no partial of a note reaches Nyquist.
constexpr float kHarmonicCeiling = 18000.0f;

// One period of a waveform with only the harmonics that fit under the
// ceiling at the highest frequency it is played at. Tables are made once per
// (wave, harmonic count) and shared by every note that needs that count.
class WaveTables {
 public:
  static constexpr int kSize = 4096;
  const std::vector<float>& table(Wave w, float max_hz);

 private:
  std::map<std::pair<int, int>, std::unique_ptr<std::vector<float>>> tables_;
};

// A wavetable voice: phase in periods, read with linear interpolation.
struct Oscillator {
  const std::vector<float>* t = nullptr;
  double phase = 0;
  float next(double inc) {
    const double p = phase * WaveTables::kSize;
    const int i = int(p);
    const float f = float(p - i);
    const float a = (*t)[i & (WaveTables::kSize - 1)], b = (*t)[(i + 1) & (WaveTables::kSize - 1)];
    phase += inc;
    phase -= double(int(phase));
    return a + (b - a) * f;
  }
};

// Renders one oscillator alone (no envelope, no vibrato) for the aliasing test.
std::vector<float> render_oscillator(Wave w, float hz, size_t frames);

// Attack, decay to sustain, release: every stage a raised-cosine curve, so
// neither the start nor the end of a note is a step.
struct Envelope {
  float attack = 0.005f, decay = 0.1f, sustain = 0.7f, release = 0.05f;  // seconds, level
  // Level at time t (s) after the start of a note held for `held` seconds.
  float at(float t, float held) const;
  float length(float held) const { return held + release; }
};

// Chamberlin state-variable low-pass; cutoff kept well under a sixth of the rate.
struct LowPass2 {
  float low = 0, band = 0;
  float step(float x, float f, float q) { return step_with(x, coefficient(f), q); }
  // The same with the cutoff's coefficient worked out once for many frames.
  static float coefficient(float f);
  float step_with(float x, float g, float q) {
    low += g * band;
    const float high = x - low - band / q;
    band += g * high;
    return low;
  }
};

// Ping-pong delay, tempo-synced by the caller.
class PingPong {
 public:
  PingPong(size_t delay_frames, float feedback, float damp);
  void process(float in_l, float in_r, float& out_l, float& out_r);

 private:
  std::vector<float> l_, r_;
  size_t at_ = 0;
  float fb_, damp_, lp_l_ = 0, lp_r_ = 0;
};

// A small room: four damped combs and two all-passes per side, the right
// side's delays a little longer so the tail is wide.
class Reverb {
 public:
  explicit Reverb(float room = 0.78f, float damp = 0.3f);
  void process(float in, float& out_l, float& out_r);

 private:
  struct Comb {
    std::vector<float> b;
    size_t i = 0;
    float store = 0;
  };
  struct AllPass {
    std::vector<float> b;
    size_t i = 0;
  };
  float comb(Comb& c, float x);
  static float allpass(AllPass& a, float x);
  Comb cl_[4], cr_[4];
  AllPass al_[2], ar_[2];
  float room_, damp_;
};

// Constant-power pan: -1 left .. 1 right.
void pan_gains(float pan, float& l, float& r);

}  // namespace assetgen
