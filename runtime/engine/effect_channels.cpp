/*
 * Mixes a fixed set of clip slots into a float buffer. A slot is free exactly when it holds no
 * clip: play fills the first free one, and halting or reaching the end empties it again. One mutex
 * guards the slots and the volume, so each public call sees them whole, and a long mix holds the
 * other callers up.
 */
#include "effect_channels.h"

#include <algorithm>
#include <cfloat>

namespace hp {

EffectChannels::EffectChannels(int count, int channels)
    : channels_(std::max(1, channels)), slots_(static_cast<size_t>(std::max(0, count))) {}

int EffectChannels::play(std::shared_ptr<const Clip> clip) {
  // A clip must hold at least one whole frame, one sample for each output channel.
  if (!clip || clip->size() < static_cast<size_t>(channels_)) return -1;
  std::lock_guard<std::mutex> lock(m_);
  for (size_t i = 0; i < slots_.size(); ++i)
    if (!slots_[i].clip) {
      // The new slot starts unpaused, even while others are held by pause_all.
      slots_[i] = {std::move(clip), 0, false};
      return static_cast<int>(i);
    }
  return -1;
}

void EffectChannels::halt(int channel) {
  std::lock_guard<std::mutex> lock(m_);
  // Clearing the slot also drops its share of the clip. Out-of-range numbers are ignored, so the
  // -1 of a failed play can be passed here.
  if (channel >= 0 && channel < static_cast<int>(slots_.size())) slots_[static_cast<size_t>(channel)] = {};
}

void EffectChannels::halt_all() {
  std::lock_guard<std::mutex> lock(m_);
  for (Channel& c : slots_) c = {};
}

bool EffectChannels::playing(int channel) const {
  std::lock_guard<std::mutex> lock(m_);
  return channel >= 0 && channel < static_cast<int>(slots_.size()) && slots_[static_cast<size_t>(channel)].clip;
}

int EffectChannels::playing_count() const {
  std::lock_guard<std::mutex> lock(m_);
  return static_cast<int>(std::count_if(slots_.begin(), slots_.end(), [](const Channel& c) { return c.clip; }));
}

void EffectChannels::pause_all() {
  std::lock_guard<std::mutex> lock(m_);
  for (Channel& c : slots_)
    if (c.clip) c.paused = true;
}

void EffectChannels::resume_all() {
  std::lock_guard<std::mutex> lock(m_);
  for (Channel& c : slots_) c.paused = false;
}

int EffectChannels::paused_count() const {
  std::lock_guard<std::mutex> lock(m_);
  return static_cast<int>(
      std::count_if(slots_.begin(), slots_.end(), [](const Channel& c) { return c.clip && c.paused; }));
}

void EffectChannels::set_volume(int volume) {
  std::lock_guard<std::mutex> lock(m_);
  volume_ = std::clamp(volume, 0, max_volume);
}

int EffectChannels::volume() const {
  std::lock_guard<std::mutex> lock(m_);
  return volume_;
}

void EffectChannels::mix(float* out, size_t frames) {
  std::lock_guard<std::mutex> lock(m_);
  // Counts samples, not frames: 512 frames on 2 channels are 1024 samples.
  const size_t want = frames * static_cast<size_t>(channels_);
  // The sum in double, kept finite but not clipped: the limiter after this
  // decides how loud the bus may get.
  const float gain = static_cast<float>(volume_);
  constexpr float per_step = 1.0f / max_volume;
  for (Channel& c : slots_) {
    if (!c.clip || c.paused) continue;
    const Clip& clip = *c.clip;
    // The position never passes the clip's end, as finished slots are reset below, so the
    // subtraction cannot wrap.
    const size_t n = std::min(want, clip.size() - c.at);
    // At volume 0 nothing is added, but the position still advances, so a muted clip ends on time.
    if (volume_ > 0)
      for (size_t i = 0; i < n; ++i) {
        // At volume 64 a sample of 0.5 adds 0.5 * 64 / 128 = 0.25.
        const double sum = static_cast<double>(clip[c.at + i] * gain * per_step) + static_cast<double>(out[i]);
        out[i] = static_cast<float>(std::clamp(sum, -static_cast<double>(FLT_MAX), static_cast<double>(FLT_MAX)));
      }
    c.at += n;
    // The reference clip may dangle after this reset, so it has to stay the last step.
    if (c.at >= clip.size()) c = {};  // played out: the channel is free again
  }
}

}  // namespace hp
