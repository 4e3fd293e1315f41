// The master bus's last stage: a look-ahead peak limiter that turns the gain
// down just before a peak over its threshold and lets it back up slowly,
// followed by a soft clipper, so no mix of effects and music reaches full
// scale however many sounds play at once. Works on interleaved floats.
#pragma once
#include <cstddef>
#include <vector>

namespace hp {

class Limiter {
 public:
  // Samples stay strictly under `ceiling`; the gain starts to act at `threshold`.
  Limiter(int rate, int channels, float threshold = 0.85f, float ceiling = 0.98f);
  void process(float* frames, size_t count);
  float gain() const { return gain_; }

 private:
  int channels_;
  size_t look_;                // look-ahead in frames
  std::vector<float> delay_;   // look_ frames, interleaved
  std::vector<float> needed_;  // the gain each delayed frame needs
  size_t at_ = 0;
  float threshold_, ceiling_, gain_ = 1, release_;
};

}  // namespace hp
