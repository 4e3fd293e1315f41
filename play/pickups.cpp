#include "pickups.h"

#include <algorithm>

#include "balls.h"
#include "hits.h"
#include "play_state.h"
#include "player.h"
#include "runtime/engine/runtime.h"

namespace hp {

namespace {
constexpr double item_floor = 364;
constexpr int freeze_frames = 300;
constexpr int hook_frames = 1800;
}  // namespace

// ------------------------------------------------------------ pick-ups

void pickup_parent::start_life(int frames) {
  image_speed = 0;
  timer[0] = frames;
}

void pickup_parent::on_step() {
  if (y < item_floor) y += 3;
  if (timer[0] < 50) image_speed = 0.1;
}

void pickup_parent::on_timer(int n) {
  if (n == 0) destroy();
}

void freeze_pickup::on_create() { start_life(200); }
// The hook upgrade is the commonest drop: a short life keeps it a thing to run for.
void doublehook_pickup::on_create() { start_life(200); }
void bomb_pickup::on_create() { start_life(200); }
// The shield is rare and defensive: it waits as long as the pet does.
void shield_pickup::on_create() { start_life(1000); }
void pet_pickup::on_create() { start_life(1000); }

// ------------------------------------------------------------ indicators

void indicator::on_step() {
  if (timer[0] < 100) image_speed = 0.1;
}

void indicator::on_draw() {
  draw_self();
  // A bar under the icon empties as the power runs out.
  double frac = std::clamp(timer[0] / static_cast<double>(life_), 0.0, 1.0);
  Draw& d = rt().draw();
  d.rect(x - 16, y + 18, x + 16, y + 22, 0x202020, 0.6);
  d.rect(x - 15, y + 19, x - 15 + 30 * frac, y + 21, timer[0] < 100 ? 0x3030E0 : 0x40D040);
}

void freeze::on_create() {
  ps().ballmove = 0;
  ps().playercollision = 0;
  image_speed = 0;
  timer[0] = life_ = freeze_frames;
}

void freeze::on_timer(int n) {
  if (n != 0) return;
  // Written whatever the play state is by now: a freeze never restores.
  ps().ballmove = 1;
  ps().playercollision = 1;
  destroy();
}

void hook_indicator::start(int shots) {
  shots_ = shots;
  ps().playershoot = shots;
  image_speed = 0;
  timer[0] = life_ = hook_frames;
}

void hook_indicator::on_timer(int n) {
  if (n != 0) return;
  ps().playershoot = 1;  // always back to one hook, not to the level before
  destroy();
}

void hook_indicator::on_draw() {
  if (ps().playershoot == shots_) indicator::on_draw();
}

void double_hook::on_create() { start(2); }
void triple_hook::on_create() { start(3); }
void multi_hook::on_create() { start(4); }

// ------------------------------------------------------------ effects

void apply_freeze() {
  Runtime& r = rt();
  // The old ones go without their expiry, so the values stay 0 throughout.
  r.each<freeze>([](freeze& f) { f.destroy(); });
  r.create<freeze>(600, 25);
}

void apply_hook_upgrade() {
  Runtime& r = rt();
  auto replace = [&](KindId k) {
    for (Entity* e : r.all(k))
      if (e->kind() == k) e->destroy();
  };
  if (r.count_exact(kind_of<multi_hook>()) > 0) {
    replace(kind_of<multi_hook>());
    r.create<multi_hook>(550, 25);
  } else if (r.count_exact(kind_of<triple_hook>()) > 0) {
    replace(kind_of<triple_hook>());
    r.create<multi_hook>(550, 25);
  } else if (r.count_exact(kind_of<double_hook>()) > 0) {
    replace(kind_of<double_hook>());
    r.create<triple_hook>(550, 25);
  } else {
    r.create<double_hook>(550, 25);
  }
}

void apply_bomb(double x, double y) {
  Runtime& r = rt();
  r.audio().play("bomb_sound");
  for (int d = 0; d <= 180; d += 9) {
    bomb_piece* p = r.create<bomb_piece>(x, y);
    p->set_direction(d);
    p->image_angle = d;
  }
}

void apply_shield(double x, double y) {
  if (!rt().exists<shield>()) rt().create<shield>(x, y);
}

void apply_pet(double x, double y) { rt().create<pet>(x - 10, y); }

// ------------------------------------------------------------ bomb piece

void bomb_piece::on_create() {
  set_speed(8);
  image_angle = direction();
  timer[0] = 100;
}

void bomb_piece::on_step() { image_angle = direction(); }

void bomb_piece::on_timer(int n) {
  if (n == 0) destroy();
}

void bomb_piece::touch_ball(ball_parent& b) {
  ball_hit(*this, b);
  destroy();
}

// ------------------------------------------------------------ shield

void shield::on_step() {
  if (p1* p = rt().first<p1>()) {
    x = p->x;
    y = p->y;
  }
}

void shield::touch_ball(ball_parent& b) {
  if (ps().playercollision != 1 || ps().ballmove != 1) return;
  ball_hit(*this, b);
  destroy();
}

// ------------------------------------------------------------ pet

void pet::on_create() {
  image_speed = 0.4;
  timer[0] = 2000 + rt().random().rand_int(1000);
}

void pet::on_step() {
  image_angle = direction();
  p1* p = rt().first<p1>();
  if (!p || ps().playermove != 1) return;  // drifts on at its last velocity
  Random& rnd = rt().random();
  // Four fresh draws: the point it swarms around jitters beside and above the player.
  if (x < p->x - 20 + rnd.rand_real(40)) hspeed += 0.5;
  if (x > p->x - 20 + rnd.rand_real(40)) hspeed -= 0.5;
  if (y < p->y - rnd.rand_real(40)) vspeed += 0.5;
  if (y > p->y - rnd.rand_real(40)) vspeed -= 0.5;
  cap_speed(10);
}

void pet::on_timer(int n) {
  if (n == 0) destroy();
}

void pet::touch_ball(ball_parent& b) {
  if (ps().playercollision == 1) ball_hit(*this, b);
}

}  // namespace hp
