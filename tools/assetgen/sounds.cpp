// Synthesised effects. Every routine returns raw samples; finish_sound fades
// them and sets their loudness by role, so each only has to care about its
// character.
#include <cstdint>

#include "catalogue.h"
#include "loudness.h"

namespace assetgen {

namespace {

constexpr float kSr = float(kSampleRate);

struct Noise {
  uint32_t s;
  explicit Noise(uint32_t seed) : s(seed) {}
  float next() {
    s = s * 1664525u + 1013904223u;
    // The top 24 bits of the state fit a float exactly. Dividing by 2^23 gives 0 up to just under
    // 2, so the result runs from -1 to just under 1.
    return float(s >> 8) / float(1 << 23) - 1.0f;
  }
};

std::vector<float> buffer(float seconds) { return std::vector<float>(size_t(seconds * kSr), 0.0f); }

// Two-pole resonant band-pass, retuned per sample.
struct BandPass {
  // The last two outputs. They carry the ringing from sample to sample, so each sound needs its
  // own filter, fed in order.
  float y1 = 0, y2 = 0;
  float step(float x, float freq, float q) {
    float w = 2 * kPi * freq / kSr;
    // The pole radius stays below 1 for a positive freq and q, so the ringing dies away; a larger
    // q moves it nearer 1 and narrows the band.
    float r = std::exp(-w / (2 * q));
    float y = (1 - r) * x + 2 * r * std::cos(w) * y1 - r * r * y2;
    y2 = y1, y1 = y;
    return y;
  }
};

struct LowPass {
  float y = 0;
  float step(float x, float freq) {
    float a = 1 - std::exp(-2 * kPi * freq / kSr);
    y += a * (x - y);
    return y;
  }
};

// A softened square: a few odd harmonics, so it reads as "game" without buzz.
float soft_square(float phase) { return std::sin(phase) + std::sin(3 * phase) / 3.5f + std::sin(5 * phase) / 7.0f; }

std::vector<float> pop() {
  auto s = buffer(0.16f);
  Noise n(7);
  float ph = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    float t = i / kSr;
    float f = 300 + 900 * std::exp(-t * 40);
    // The pitch changes every sample, so phase is summed step by step; sin(2 * pi * f * t) with a
    // moving f would bend the pitch wrongly.
    ph += 2 * kPi * f / kSr;
    s[i] = std::sin(ph) * std::exp(-t * 22) + n.next() * 0.5f * std::exp(-t * 180);
  }
  return s;
}

std::vector<float> bell(const std::vector<std::pair<float, float>>& partials, float seconds, float decay, float click) {
  auto s = buffer(seconds);
  Noise n(11);
  for (size_t i = 0; i < s.size(); ++i) {
    float t = i / kSr, v = 0;
    int k = 0;
    // Each later partial dies faster, as struck metal does: with decay 22 the rates are 22, 30.8,
    // 39.6 and so on.
    for (auto [f, a] : partials) v += a * std::sin(2 * kPi * f * t) * std::exp(-t * decay * (1 + 0.4f * k++));
    s[i] = v + click * n.next() * std::exp(-t * 400);
  }
  return s;
}

std::vector<float> shot() { return bell({{1180, 1}, {1975, .7f}, {2890, .5f}, {4130, .35f}}, 0.22f, 22, 0.8f); }

std::vector<float> metalhit() {
  return bell({{523, 1}, {1247, .8f}, {1873, .6f}, {2741, .4f}, {3650, .25f}}, 0.45f, 9, 0.6f);
}

std::vector<float> hook() {
  auto s = buffer(0.45f);
  Noise n(3);
  BandPass bp;
  float ph = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    float t = i / kSr;
    float f = 500 + 2600 * (t / 0.45f);
    // The tone under the noise follows the band's centre an octave lower, from 250 Hz up to about
    // 1550 Hz.
    ph += 2 * kPi * (f * 0.5f) / kSr;
    float env = smoothstep(0, 0.04f, t);
    s[i] = env * (bp.step(n.next(), f, 4) * 6 + 0.15f * std::sin(ph));
  }
  return s;
}

std::vector<float> notes(const std::vector<float>& freqs, float each, float last, float tone) {
  // The last note may ring longer than the others. levelclear has four notes: 3 * 0.09 + 0.21 =
  // 0.48 s. freqs must not be empty, because size() - 1 is unsigned.
  float total = each * (freqs.size() - 1) + last;
  auto s = buffer(total);
  for (size_t k = 0; k < freqs.size(); ++k) {
    size_t start = size_t(k * each * kSr);
    float len = k + 1 == freqs.size() ? last : each;
    for (size_t i = 0; i < size_t(len * kSr) && start + i < s.size(); ++i) {
      float t = i / kSr;
      // The final note decays half as fast as those before it, and the short rise keeps each
      // note's start from clicking.
      float env = smoothstep(0, 0.004f, t) * std::exp(-t * (k + 1 == freqs.size() ? 7 : 14));
      float ph = 2 * kPi * freqs[k] * t;
      s[start + i] += env * (tone * soft_square(ph) + (1 - tone) * std::sin(ph));
    }
  }
  return s;
}

std::vector<float> coin() {
  // A bright two-partial chime a fourth apart, the classic pick-up shape.
  auto s = notes({1976, 2637}, 0.07f, 0.3f, 0.0f);
  for (size_t i = 0; i < s.size(); ++i)
    s[i] += 0.3f * std::sin(2 * kPi * 5274 * i / kSr) * std::exp(-float(i) / kSr * 18);
  return s;
}

std::vector<float> bonus() { return notes({523.25f, 783.99f}, 0.13f, 0.3f, 0.6f); }

std::vector<float> levelclear() { return notes({523.25f, 659.25f, 783.99f, 1046.5f}, 0.09f, 0.21f, 0.55f); }

std::vector<float> brickbreak() {
  auto s = buffer(0.3f);
  Noise n(5);
  LowPass lp;
  // A handful of grains at irregular times make a crunch instead of a hiss.
  const float grains[] = {0.0f, 0.025f, 0.06f, 0.085f, 0.13f, 0.17f};
  for (size_t i = 0; i < s.size(); ++i) {
    float t = i / kSr, env = 0;
    for (float g : grains)
      if (t >= g) env += std::exp(-(t - g) * 60) * (1 - g * 3);
    // Grains overlap and add up, each one weaker: the first has weight 1, the one at 0.17 s has
    // 0.49.
    s[i] = lp.step(n.next(), 1800) * env * 3 + 0.3f * std::sin(2 * kPi * 140 * t) * std::exp(-t * 25);
  }
  return s;
}

std::vector<float> slide() {
  auto s = buffer(0.32f);
  Noise n(9);
  BandPass bp;
  for (size_t i = 0; i < s.size(); ++i) {
    float t = i / kSr;
    float env = smoothstep(0, 0.03f, t) * (1 - smoothstep(0.18f, 0.32f, t));
    s[i] = bp.step(n.next(), 1400 - 900 * t / 0.32f, 3) * env;
  }
  return s;
}

std::vector<float> bomb() {
  auto s = buffer(0.45f);
  Noise n(13);
  LowPass lp, lp2;
  float ph = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    float t = i / kSr;
    ph += 2 * kPi * (40 + 90 * std::exp(-t * 18)) / kSr;
    // Two low-passes in a row cut the noise more steeply than one; the factor 4 makes up for the
    // level they take away.
    s[i] = std::sin(ph) * std::exp(-t * 7) + lp2.step(lp.step(n.next(), 500), 500) * 4 * std::exp(-t * 12);
  }
  return s;
}

std::vector<float> click() {
  auto s = buffer(0.06f);
  for (size_t i = 0; i < s.size(); ++i) {
    float t = i / kSr;
    s[i] = std::sin(2 * kPi * 1600 * t) * std::exp(-t * 110) + 0.5f * std::sin(2 * kPi * 800 * t) * std::exp(-t * 60);
  }
  return s;
}

std::vector<float> death() {
  auto s = buffer(0.48f);
  float ph = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    float t = i / kSr;
    // Falling in steps, with a wobble: a cartoon "you're out".
    float step = std::floor(t / 0.06f);
    // Eight steps of 0.06 s fill the sound, each 0.84 times the pitch before: 880, 739, 621 Hz,
    // down to about 260 Hz.
    float f = 880 * std::pow(0.84f, step) * (1 + 0.03f * std::sin(2 * kPi * 30 * t));
    ph += 2 * kPi * f / kSr;
    float env = 1 - smoothstep(0.3f, 0.48f, t);
    // The cosine restarts with each pitch step: gain 1 at its start, 0.4 in its middle.
    s[i] = soft_square(ph) * env * (0.7f + 0.3f * std::cos(2 * kPi * t / 0.06f));
  }
  return s;
}

}  // namespace

std::vector<int16_t> finish_sound(const std::string& name, std::vector<float> s) {
  const size_t fin = size_t(0.002f * kSr), fout = size_t(0.012f * kSr);
  for (size_t i = 0; i < s.size(); ++i) {
    float g = 1;
    if (i < fin) g *= smoothstep(0, 1, float(i) / fin);
    // Written as a sum because s.size() - fout would wrap round for a sound shorter than the fade.
    // The last sample gets gain 0.
    if (i + fout > s.size()) g *= smoothstep(0, 1, float(s.size() - 1 - i) / fout);
    s[i] *= g;
  }
  set_loudness(s, 1, kSampleRate, effect_target_lufs(name), false);
  std::vector<int16_t> out(s.size());
  // The clamp must come before the cast, since a value beyond 16 bits would not survive it. Full
  // scale is 32767 either way, so -32768 does not occur.
  for (size_t i = 0; i < s.size(); ++i) out[i] = int16_t(std::lround(std::clamp(s[i], -1.0f, 1.0f) * 32767));
  return out;
}

std::vector<SoundDef> sound_catalogue() {
  return {{"pop_sound", pop},
          {"shot_sound", shot},
          {"hook_sound", hook},
          {"coin_sound", coin},
          {"bonus_sound", bonus},
          {"brickbreak_sound", brickbreak},
          {"slide_sound", slide},
          {"metalhit_sound", metalhit},
          {"bomb_sound", bomb},
          {"click_sound", click},
          {"levelclear_sound", levelclear},
          {"death_sound", death}};
}

}  // namespace assetgen
