/*
 * Finds what happened by comparing each frame's field with the one before. observe ages the
 * running effects, then checks the stored balls, bosses and bomb pieces against the present ones
 * and starts an effect for what has gone or appeared. It keeps the present state for the next
 * comparison, so it has to run once per logic frame. draw and shake turn the particles and
 * counters it leaves into a picture and an offset.
 */
#include "feedback.h"

#include <cmath>

#include "play/balls.h"
#include "play/hazards.h"
#include "play/pickups.h"
#include "play/player.h"
#include "runtime/engine/runtime.h"
#include "runtime/game/settings.h"

namespace hp {

namespace {
constexpr int flash_length = 12, shake_length = 14, hit_length = 45;
Colour colour_of(const std::string& sprite) {
  if (sprite.rfind("gold", 0) == 0) return 0x30C8F0;
  if (sprite.rfind("blue", 0) == 0) return 0xF0A040;
  if (sprite.rfind("purple", 0) == 0) return 0xD050A0;
  if (sprite == "egg") return 0xC0E0F0;
  if (sprite == "monster1") return 0x50C060;
  return 0x4040F0;
}
}  // namespace

Feedback::Feedback() : rng_(std::random_device{}()) {}

void Feedback::burst(double x, double y, double size, Colour c, int n) {
  for (int i = 0; i < n && parts_.size() < 600; ++i) {
    double a = uniform(0, 2 * M_PI), v = uniform(1, 2.5 + size / 20);
    int life = static_cast<int>(uniform(18, 34));
    // A ball's y is taken as its lower edge, so the burst starts half a size higher. The cap of
    // 600 is shared by all bursts and cuts a late one short.
    parts_.push_back({x + uniform(-size / 4, size / 4), y - size / 2 + uniform(-size / 4, size / 4), std::cos(a) * v,
                      std::sin(a) * v - 1, life, life, i % 3 == 0 ? c_white : c});
  }
}

void Feedback::observe(Runtime& r) {
  for (Part& p : parts_) {
    p.x += p.vx;
    p.y += p.vy;
    p.vy += 0.12;
    --p.life;
  }
  std::erase_if(parts_, [](const Part& p) { return p.life <= 0; });
  if (flash_ > 0) --flash_;
  if (shake_ > 0) --shake_;
  if (hit_frames_ > 0) --hit_frames_;

  // A new scene: everything left the field at once, and that is no pop.
  const bool fresh = r.scene_entries() != scene_entry_ || r.frame() != scene_frame_ + 1;
  // Stored on fresh frames too. A skipped frame counts as fresh: 10 stored and 12 now is not 11,
  // so nothing pops.
  scene_entry_ = r.scene_entries();
  scene_frame_ = r.frame();

  p1* player = r.first<p1>();
  const bool dead = player && player->death == 1;
  const bool died_now = dead && !player_dead_ && !fresh;
  player_dead_ = dead;

  std::unordered_map<std::uint64_t, Ball> now;
  for (ball_parent* b : r.all<ball_parent>()) {
    // The name is copied now because the ball itself is gone by the time its pop is noticed.
    std::string sprite = b->sprite != no_sprite && r.sprites().exists(b->sprite) ? r.sprites().get(b->sprite).name : "";
    double size = sprite.empty() ? 24 : r.sprites().get(b->sprite).width * std::fabs(b->image_xscale);
    now[b->serial()] = {b->x, b->y, size, sprite, b->sprite, b->image_frame()};
  }
  if (!fresh) {
    for (auto& [serial, b] : balls_) {
      // A ball last seen more than 20 pixels beyond a side does not burst.
      if (now.count(serial) || b.x < -20 || b.x > gui_width + 20) continue;
      // The ball the player ran into leaves without a pop: it is shown, not burst.
      if (died_now && player && std::fabs(b.x - player->x) < 40 + b.size / 2 &&
          std::fabs(b.y - player->y) < 60 + b.size / 2) {
        // A ball of size 60 counts when it was within 70 pixels across and 90 up or down. If
        // several qualify, the last one visited is kept.
        hit_ = b;
        hit_frames_ = hit_length;
        continue;
      }
      burst(b.x, b.y, b.size, colour_of(b.sprite), 10 + static_cast<int>(b.size / 4));
    }
    if (died_now) flash_ = flash_length;
  }
  balls_ = std::move(now);

  std::unordered_map<std::uint64_t, bool> bosses;
  for (boss1* b : r.all<boss1>()) bosses[b->serial()] = true;
  if (!fresh)
    for (auto& [serial, on] : bosses_)
      if (!bosses.count(serial)) shake_ = shake_length;
  bosses_ = std::move(bosses);
  const int pieces = r.count<bomb_piece>();
  // More pieces while some are still there do not start the shake again.
  if (!fresh && pieces > 0 && bomb_pieces_ == 0) shake_ = shake_length;
  bomb_pieces_ = pieces;
}

void Feedback::draw(Renderer& out, double blend, const Settings& s) const {
  for (const Part& p : parts_) {
    double a = static_cast<double>(p.life) / p.max_life;
    double x = p.x + p.vx * blend, y = p.y + p.vy * blend, h = 1.5 + 2 * a;
    out.rect(x - h, y - h, x + h, y + h, p.c, a, false);
  }
  if (hit_frames_ > 0) {
    // The ball that touched, as it was, ringed and blinking.
    const Ball& b = hit_;
    // Six frames on, six off: 41 to 36 divide to 6, which is even and shows the rings; 35 to 30
    // give 5 and hide them.
    if ((hit_frames_ / 6) % 2 == 0) {
      double half = b.size / 2 + 6;
      double cy = b.y - b.size / 2;
      out.rect(b.x - half, cy - half, b.x + half, cy + half, 0x2020F0, 1, true);
      out.rect(b.x - half - 1, cy - half - 1, b.x + half + 1, cy + half + 1, c_white, 1, true);
    }
    if (b.id != no_sprite) out.sprite(b.id, b.frame, b.x, b.y, 1, 1, 0, 0.85, c_white);
  }
  if (flash_ > 0 && s.flashes) out.rect(0, 0, gui_width, gui_height, c_white, 0.7 * flash_ / flash_length, false);
}

void Feedback::shake(const Settings& s, int& dx, int& dy) {
  dx = dy = 0;
  if (shake_ <= 0 || !s.shake) return;
  // Fades in a straight line: up to 5 pixels with all 14 frames left, 2.5 with 7.
  const double amp = 5.0 * shake_ / shake_length;
  dx = static_cast<int>(std::lround(uniform(-amp, amp)));
  dy = static_cast<int>(std::lround(uniform(-amp, amp)));
}

}  // namespace hp
