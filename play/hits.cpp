#include "hits.h"

#include <algorithm>

#include "balls.h"
#include "items.h"
#include "pickups.h"
#include "play_state.h"
#include "runtime/engine/runtime.h"

namespace hp {

namespace {

// How far above its origin a ball's drawn middle lies, so the burst covers it.
double middle_above_origin(const Entity& e) {
  const SpriteBank& bank = rt().sprites();
  if (!bank.exists(e.sprite)) return 0;
  const Sprite& s = bank.get(e.sprite);
  return (s.yorigin - s.height / 2.0) * e.image_yscale;
}

// Act on the ball by its type's row; false when the type has no row.
bool act_on_ball(ball_parent& b) {
  const BallKind* k = b.rules();
  if (!k) return false;
  ps().coins += k->coins;
  make_burst(b.x, b.y, k->burst, middle_above_origin(b));
  if (!k->after_hit || k->after_hit(b)) b.destroy();
  return true;
}

}  // namespace

void drop_coin(double x, double y) {
  if (rt().random().rand_real(100) > 80) rt().create<coin>(x, y);
}

void drop_pickup(double x, double y) {
  Runtime& r = rt();
  Random& rnd = r.random();
  // Every step draws afresh, so the later pick-ups are rarer than their
  // thresholds alone suggest.
  if (rnd.rand_real(200) < 2)
    r.create<freeze_pickup>(x, y);
  else if (rnd.rand_real(200) < 6)
    r.create<doublehook_pickup>(x, y);
  else if (rnd.rand_real(200) < 3)
    r.create<bomb_pickup>(x, y);
  else if (rnd.rand_real(200) < 2)
    r.create<shield_pickup>(x, y);
  else if (rnd.rand_real(200) < 2)
    r.create<pet_pickup>(x, y);
}

void ball_hit(Entity& hitter, ball_parent& ball) {
  rt().audio().play("pop_sound");
  // The drops start where the hitter is now, not where the ball was.
  const double hx = hitter.x, hy = hitter.y;
  act_on_ball(ball);
  drop_coin(hx, hy);
  drop_pickup(hx, hy);
}

// ------------------------------------------------------------ bit2

bit2* make_burst(double x, double y, double size, double draw_dy) {
  bit2* b = rt().create<bit2>(x, y);
  b->size = size;
  b->draw_dy = draw_dy;
  return b;
}

void bit2::on_create() {
  size = 1;
  timer[0] = 20;
  image_speed = 0.5;
  depth = -100;  // in front of the balls it leaves behind
}

void bit2::on_step() {
  image_xscale = image_yscale = size;
  size += size / 100;
}

void bit2::on_timer(int n) {
  if (n == 0) destroy();
}

void bit2::on_draw() {
  if (sprite == no_sprite) return;
  // Fades over its last frames so the pop reads as a flash, not a sticker.
  double alpha = std::clamp(timer[0] / 10.0, 0.0, 1.0);
  // Drawn at its size from the first frame, before its update has scaled it.
  rt().draw().sprite(sprite, image_frame(), x, y - draw_dy, size, size, image_angle, alpha);
}

// ------------------------------------------------------------ bit

void bit::on_create() {
  Random& rnd = rt().random();
  set_direction(rnd.rand_real(90) + 45);
  set_speed(rnd.rand_real(2) + 4);
  gravity = 0.1;
  gravity_direction = 270;
  image_speed = 0.5;
  timer[0] = 20;
}

void bit::on_timer(int n) {
  if (n == 0) destroy();
}

}  // namespace hp
