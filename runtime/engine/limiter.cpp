#include "limiter.h"

#include <algorithm>
#include <cmath>

namespace hp {

Limiter::Limiter(int rate, int channels, float threshold, float ceiling)
    : channels_(channels),
      look_(std::max<size_t>(1, size_t(rate * 0.0015))),
      delay_(look_ * channels, 0.0f),
      needed_(look_, 1.0f),
      threshold_(threshold),
      ceiling_(ceiling),
      release_(1.0f / (0.12f * rate)) {}

void Limiter::process(float* x, size_t count) {
  const float knee = threshold_, room = ceiling_ - threshold_;
  for (size_t i = 0; i < count; ++i) {
    float* frame = x + i * channels_;
    float peak = 0;
    for (int c = 0; c < channels_; ++c) peak = std::max(peak, std::fabs(frame[c]));
    needed_[at_] = peak > threshold_ ? threshold_ / peak : 1.0f;
    // The lowest gain any frame in the look-ahead needs; the gain falls
    // towards it within the look-ahead and rises back over 120 ms.
    float want = 1;
    for (float n : needed_) want = std::min(want, n);
    if (want < gain_)
      gain_ = std::max(want, gain_ - (gain_ - want) * 4.0f / float(look_));
    else
      gain_ = std::min(want, gain_ + release_);
    for (int c = 0; c < channels_; ++c) {
      float out = delay_[at_ * channels_ + c] * gain_;
      delay_[at_ * channels_ + c] = frame[c];
      // Whatever the gain missed is rounded off under the ceiling.
      const float a = std::fabs(out);
      if (a > knee) out = std::copysign(knee + room * std::tanh((a - knee) / room), out);
      frame[c] = out;
    }
    at_ = (at_ + 1) % look_;
  }
}

}  // namespace hp
