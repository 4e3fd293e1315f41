#include "hazards.h"

#include "balls.h"
#include "hits.h"
#include "play_state.h"
#include "player.h"
#include "runtime/engine/runtime.h"

namespace hp {

// ------------------------------------------------------------ seed

void createball::on_step() {
  if (ps().ballmove == 1) {
    y += 0.25;
    t += 1;
  }
  if (t > 200) hatch();
}

void createball::hatch() {
  rt().create<ball3>(x, y);
  destroy();
}

void createball::touch_hook(hook&) { hatch(); }  // the hook flies on
void createball::touch_bomb(bomb_piece&) { hatch(); }

// ------------------------------------------------------------ boss

void boss1::fields(FieldVisitor& v) {
  v.field("sx", sx);
  v.field("energy", energy);
  v.field("xx", xx);
}

void boss1::on_create() {
  sx = x;
  energy = 15;
  xx = rt().random().rand_real(800);
  timer[0] = 100;
  image_speed = 0;
}

void boss1::on_timer(int n) {
  if (n != 0) return;
  Random& rnd = rt().random();
  xx = rnd.rand_int(800);
  image_xscale = image_yscale = 1;
  // A fraction of a frame is dropped: the next pick comes 100 to 109 frames on.
  timer[0] = static_cast<int>(rnd.rand_real(10) + 100);
  image_index = rnd.rand_int(3);
}

void boss1::on_step() {
  if (ps().ballmove != 1) return;
  if (x < xx) x += 2;
  if (x > xx) x -= 2;  // sees the x after the first test
  if (rt().random().rand_int(200) == 1) rt().create<ball2>(x, y);
}

void boss1::touch_hook(hook& h) {
  Runtime& r = rt();
  r.audio().play("pop_sound");
  image_xscale = image_yscale = 1.1;
  xx = sx;
  energy -= 1;
  image_index = 4;
  timer[0] = 30;
  h.destroy();
  if (energy < 0) {
    make_burst(x, y, 10);
    Random& rnd = r.random();
    for (int i = 0; i < 5; ++i) {
      double bx = x - 32 + rnd.rand_real(62);
      double by = y - 32 + rnd.rand_real(64);
      ball3* b = r.create<ball3>(bx, by);
      b->yy = -rnd.rand_real(20);
    }
    destroy();
  }
}

// ------------------------------------------------------------ bug and chaser

void flyer::fields(FieldVisitor& v) {
  v.field("xx", xx);
  v.field("yy", yy);
  v.field("type", type);
}

void flyer::steer(double rotation) {
  // The cap comes first, so a frame's steering may overshoot it until the next.
  cap_speed(2);
  image_angle = rotation;
  if (x > xx) motion_add(180, 0.05);
  if (x < xx) motion_add(0, 0.05);
  if (y > yy) motion_add(90, 0.05);
  if (y < yy) motion_add(270, 0.05);
}

void bug::on_create() {
  Random& rnd = rt().random();
  image_speed = 0.4;
  timer[0] = rnd.rand_int(200);
  timer[1] = 400 + rnd.rand_int(400);
}

void bug::on_timer(int n) {
  Runtime& r = rt();
  Random& rnd = r.random();
  if (n == 0) {
    if (p1* p = r.first<p1>()) {
      xx = p->x - 30 + rnd.rand_int(60);
      yy = p->y - rnd.rand_int(160) - 180;
    }
    timer[0] = 10 + rnd.rand_int(40);
  } else if (n == 1) {
    timer[1] = 400 + rnd.rand_int(400);
    set_sprite("spr_bug_birth");
    image_speed = 0.1;
    timer[2] = 50;
  } else if (n == 2) {
    set_sprite("spr_bug");
    image_speed = 0.5;
    // Births go on through a freeze, a banner or the game-over screen, as the
    // flight does: at most one chaser per 400 frames.
    r.create<sperm>(x, y);
  }
}

void bug::on_step() { steer(direction() / 8 - 20); }

void sperm::on_create() {
  set_direction(270);
  set_speed(0);
  image_speed = 0.4;
  timer[0] = 10;
}

void sperm::on_timer(int n) {
  if (n != 0) return;
  Runtime& r = rt();
  Random& rnd = r.random();
  if (p1* p = r.first<p1>()) {
    xx = p->x - 30 + rnd.rand_int(60);
    yy = p->y - rnd.rand_int(60);
  }
  timer[0] = 10 + rnd.rand_int(40);
}

void sperm::on_step() { steer(direction()); }

void sperm::touch_wall(wall_parent&) {
  set_speed(0.2);
  set_direction(direction() - 10 + rt().random().rand_int(20));
}

}  // namespace hp
