/*
 * Sums every playing piece into a cleared buffer, then scales the sum by one master gain made of
 * level, duck and volume. Calls from the game set targets and per-frame steps under the mutex; the
 * mix holds the same mutex while it moves each gain a step per frame. A replaced piece stays in
 * the list until its gain reaches zero, so a crossfade is two entries ramping in opposite
 * directions.
 */
#include "music_mixer.h"

#include <algorithm>
#include <cmath>

namespace hp {

struct MusicMixer::Playing {
  std::unique_ptr<MusicPiece> piece;
  float gain = 0, target = 1, step = 1;
  long position = 0;  // frames since the piece's start, for the bar lines
  int layer = 0, pending = 0;
  std::vector<float> layer_gain;
  bool dead = false;
};

MusicMixer::MusicMixer(int rate) : rate_(rate) {}
MusicMixer::~MusicMixer() = default;

void MusicMixer::play(std::unique_ptr<MusicPiece> piece, double fade) {
  // The step is sized for a full 0 to 1 ramp: at 48000 Hz a 2 second fade gives 1/96000 per frame,
  // so a piece caught at gain 0.5 is gone after one second.
  const float step = fade > 0 ? float(1.0 / (fade * rate_)) : 1.0f;
  std::lock_guard<std::mutex> lock(m_);
  for (auto& p : playing_) {
    p->target = 0;
    p->step = step;
  }
  current_name_ = piece ? piece->name : "";
  if (!piece || piece->layers.empty()) return;
  auto p = std::make_unique<Playing>();
  // layer_ keeps the wanted layer unclamped: 5 plays layer 2 of a three-layer piece, yet still
  // counts in full for a later piece with more.
  p->layer = p->pending = std::clamp(layer_, 0, int(piece->layers.size()) - 1);
  p->layer_gain.assign(piece->layers.size(), 0.0f);
  p->layer_gain[p->layer] = 1;
  p->piece = std::move(piece);
  p->step = step;
  playing_.push_back(std::move(p));
}

void MusicMixer::set_layer(int layer) {
  std::lock_guard<std::mutex> lock(m_);
  layer_ = layer;
  if (!playing_.empty() && playing_.back()->target > 0) {
    Playing& p = *playing_.back();
    p.pending = std::clamp(layer, 0, int(p.piece->layers.size()) - 1);
  }
}

void MusicMixer::set_level(double level, double seconds) {
  std::lock_guard<std::mutex> lock(m_);
  level_target_ = float(std::clamp(level, 0.0, 1.0));
  level_step_ = seconds > 0 ? float(1.0 / (seconds * rate_)) : 1.0f;
}

void MusicMixer::duck(double level, double hold, double release) {
  std::lock_guard<std::mutex> lock(m_);
  duck_target_ = float(std::clamp(level, 0.0, 1.0));
  duck_down_step_ = float(1.0 / (0.04 * rate_));
  duck_up_step_ = release > 0 ? float(1.0 / (release * rate_)) : 1.0f;
  // The hold counts from this call, so the way down is part of it.
  duck_hold_ = long(hold * rate_);
}

void MusicMixer::set_volume(double v) {
  std::lock_guard<std::mutex> lock(m_);
  volume_ = float(std::clamp(v, 0.0, 1.0));
}

namespace {
float toward(float v, float target, float step) {
  return v < target ? std::min(target, v + step) : std::max(target, v - step);
}
}  // namespace

void MusicMixer::render(Playing& p, float* out, size_t frames) {
  const size_t n = p.piece->layers.size();
  scratch_.resize(frames * 2 * n);
  // Every layer is read, heard or not, so all stay on the same frame.
  for (size_t k = 0; k < n; ++k) {
    MusicStream& s = *p.piece->layers[k];
    float* buf = scratch_.data() + k * frames * 2;
    size_t got = 0;
    int empty_reads = 0;
    // A read of 0 frames rewinds the source and tries again; a second 0 in a row marks the piece
    // dead, or an empty source would keep this loop running forever.
    while (got < frames) {
      const size_t r = s.read(buf + 2 * got, frames - got);
      got += r;
      if (r > 0) {
        empty_reads = 0;
      } else if (++empty_reads > 1 || !s.rewind()) {  // a broken or empty source goes quiet
        std::fill(buf + 2 * got, buf + 2 * frames, 0.0f);
        p.dead = true;
        break;
      }
    }
  }
  const float layer_step = 1.0f / (0.03f * rate_);
  for (size_t i = 0; i < frames; ++i, ++p.position) {
    // With bars of 96000 frames, a change asked for at position 100000 waits until 192000, where
    // the 30 ms layer ramp begins. With bar_frames 0 it is never taken up.
    if (p.pending != p.layer && p.piece->bar_frames > 0 && p.position % p.piece->bar_frames == 0) p.layer = p.pending;
    p.gain = toward(p.gain, p.target, p.step);
    float l = 0, r = 0;
    for (size_t k = 0; k < n; ++k) {
      const float g = p.layer_gain[k] = toward(p.layer_gain[k], k == size_t(p.layer) ? 1.0f : 0.0f, layer_step);
      l += scratch_[k * frames * 2 + 2 * i] * g;
      r += scratch_[k * frames * 2 + 2 * i + 1] * g;
    }
    out[2 * i] += l * p.gain;
    out[2 * i + 1] += r * p.gain;
  }
}

void MusicMixer::mix(float* out, size_t frames) {
  std::fill(out, out + frames * 2, 0.0f);
  std::lock_guard<std::mutex> lock(m_);
  for (auto& p : playing_) render(*p, out, frames);
  playing_.erase(
      std::remove_if(playing_.begin(), playing_.end(),
                     [](const std::unique_ptr<Playing>& p) { return p->dead || (p->target == 0 && p->gain == 0); }),
      playing_.end());
  for (size_t i = 0; i < frames; ++i) {
    level_ = toward(level_, level_target_, level_step_);
    if (duck_hold_ > 0) {
      duck_ = toward(duck_, duck_target_, duck_down_step_);
      --duck_hold_;
    } else {
      duck_ = toward(duck_, 1.0f, duck_up_step_);
    }
    const float g = level_ * duck_ * volume_;
    out[2 * i] *= g;
    out[2 * i + 1] *= g;
  }
}

}  // namespace hp
