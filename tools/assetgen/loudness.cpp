/*
 * Brings interleaved float audio to a target loudness while holding its peaks under a ceiling.
 * set_loudness measures through libebur128, applies one gain, limits peaks when needed and
 * measures again, since limiting can lower the loudness just set.
 */
#include "loudness.h"

#include <ebur128.h>

#include <algorithm>
#include <cmath>

namespace assetgen {

double effect_target_lufs(const std::string& effect) {
  for (const char* f : {"pop_sound", "shot_sound", "hook_sound", "click_sound"})
    if (effect == f) return kFrequentLufs;
  for (const char* r : {"bonus_sound", "bomb_sound", "levelclear_sound", "death_sound"})
    if (effect == r) return kRareLufs;
  return kCommonLufs;  // coin, bricks, slide, steel
}

double integrated_loudness(const std::vector<float>& frames, int channels, int rate) {
  ebur128_state* st = ebur128_init(unsigned(channels), unsigned(rate), EBUR128_MODE_I);
  if (!st) return -HUGE_VAL;
  // Counts mono as if played from two speakers, which reads about 3 dB louder than one channel
  // alone.
  if (channels == 1) ebur128_set_channel(st, 0, EBUR128_DUAL_MONO);
  const size_t n = frames.size() / channels, block = size_t(rate) * 4 / 10;
  ebur128_add_frames_float(st, frames.data(), n);
  // Integrated loudness needs at least one full 400 ms block, 17640 frames at 44100 Hz, so shorter
  // sounds are padded with silence.
  if (n < block) {
    std::vector<float> pad((block - n) * channels, 0.0f);
    ebur128_add_frames_float(st, pad.data(), block - n);
  }
  double out = -HUGE_VAL;
  if (ebur128_loudness_global(st, &out) != EBUR128_SUCCESS) out = -HUGE_VAL;
  ebur128_destroy(&st);
  return out;
}

namespace {

// Gain per frame that keeps every sample under the ceiling, reached 2 ms
// ahead of each peak and let go over 80 ms, so the limiter itself never steps.
void limit_peaks(std::vector<float>& x, int channels, int rate, float ceiling, bool cyclic) {
  const size_t n = x.size() / channels;
  if (n == 0) return;
  std::vector<float> g(n, 1.0f);
  for (size_t i = 0; i < n; ++i) {
    float p = 0;
    for (int c = 0; c < channels; ++c) p = std::max(p, std::fabs(x[i * channels + c]));
    // A peak of 1.2 under a ceiling of 0.9 needs gain 0.75.
    if (p > ceiling) g[i] = ceiling / p;
  }
  const float attack = 1.0f / (0.002f * rate), release = 1.0f / (0.08f * rate);
  // A loop needs a second round so that a gain change near the join carries across it.
  const int rounds = cyclic ? 2 : 1;
  for (int r = 0; r < rounds; ++r)
    for (size_t k = 0; k < n; ++k) {
      const size_t i = k, before = (i + n - 1) % n;
      if (i == 0 && !cyclic) continue;
      // Limits how fast gain recovers after a peak; the backward pass below does the same for the
      // drop before one. Taking the minimum keeps every frame at or under the gain its own peak
      // needs.
      g[i] = std::min(g[i], g[before] + release);
    }
  for (int r = 0; r < rounds; ++r)
    for (size_t k = n; k-- > 0;) {
      const size_t i = k, after = (i + 1) % n;
      if (i + 1 == n && !cyclic) continue;
      g[i] = std::min(g[i], g[after] + attack);
    }
  for (size_t i = 0; i < n; ++i)
    for (int c = 0; c < channels; ++c) x[i * channels + c] *= g[i];
}

float peak_of(const std::vector<float>& x) {
  float p = 0;
  for (float v : x) p = std::max(p, std::fabs(v));
  return p;
}

}  // namespace

void set_loudness(std::vector<float>& frames, int channels, int rate, double target_lufs, bool cyclic) {
  for (int round = 0; round < 6; ++round) {
    const double now = integrated_loudness(frames, channels, rate);
    // Silence measures as minus infinity and is left as it is.
    if (!std::isfinite(now)) return;
    // Going from -20 to -14 LUFS is 6 dB, a gain of about 2.
    const float gain = float(std::pow(10.0, (target_lufs - now) / 20.0));
    for (float& v : frames) v *= gain;
    // A hair under the ceiling, so the coded file's small overshoots stay under it too.
    if (peak_of(frames) > kAssetCeiling * 0.94f) limit_peaks(frames, channels, rate, kAssetCeiling * 0.94f, cyclic);
    if (std::fabs(integrated_loudness(frames, channels, rate) - target_lufs) < 0.05) return;
  }
}

}  // namespace assetgen
