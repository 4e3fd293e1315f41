#include "player.h"

#include <algorithm>

#include "balls.h"
#include "hazards.h"
#include "hits.h"
#include "items.h"
#include "pickups.h"
#include "play_state.h"
#include "runtime/engine/current.h"
#include "runtime/engine/runtime.h"
#include "walls.h"

namespace hp {

namespace {
constexpr double walk_speed = 4;
constexpr double hook_rise = 8;
constexpr double hook_half_width = 4;
constexpr double hook_tip_height = 16;
}  // namespace

void set_death_handler(int gamemode, DeathHandler h) {
  if (gamemode >= 1 && gamemode <= 2) Current<PlayHooks>::get().death[gamemode] = h;
}

bool may_fire(int playershoot, int hooks_in_flight) {
  switch (playershoot) {
    case 1:
      return hooks_in_flight < 1;
    case 2:
      return hooks_in_flight < 2;
    case 3:
      return hooks_in_flight < 3;
    case 4:
      return true;
    default:
      return false;
  }
}

// ------------------------------------------------------------ p1

void p1::on_create() {
  death = 0;
  image_speed = 0.4;
}

void p1::on_step() {
  PlayState& s = ps();
  if (s.playermove != 1) return;  // the death pause: no walking, shooting or clamp
  Input& in = rt().input();
  // Walk; left wins when both are held.
  if (in.key_held(key::left)) {
    x -= walk_speed;
    set_sprite("p1_left");
  } else if (in.key_held(key::right)) {
    x += walk_speed;
    set_sprite("p1_right");
  } else {
    set_sprite("p1_still");
  }
  if (in.key_pressed(key::space) && may_fire(s.playershoot, rt().count<hook>())) shoot();
  // A touch sets the flag; it takes effect here, in the update after it.
  if (death == 1) {
    s.playermove = 0;
    timer[0] = 100;
    set_sprite("p1death");
  }
  x = std::clamp(x, 0.0, 800.0);
}

void p1::shoot() {
  rt().create<hook>(x, y - 32);
  set_sprite("p1_still");
}

void p1::on_timer(int n) {
  if (n != 0) return;
  int mode = ps().gamemode;
  if (mode == 1 || mode == 2) {
    if (DeathHandler h = Current<PlayHooks>::get().death[mode]) h(*this);
  }
}

void p1::touch_coin(coin& c) {
  rt().audio().play("coin_sound");
  ps().coins += c.value;
  c.destroy();
}

void p1::touch_pickup(pickup_parent& p) {
  Runtime& r = rt();
  // The effect is that of the first kind the player overlaps, in this order,
  // whatever the kind of the pick-up touched; the pick-up that gave it is
  // the one used up. Repeated until the touched one is used too, so that two
  // pick-ups under the player give both their effects whichever contact
  // comes first (the touched pick-up once went, leaving a second effect of
  // the first kind and no effect of its own).
  using Effect = void (*)(p1&);
  struct Rule {
    KindId kind;
    Effect apply;
  };
  const Rule rules[] = {
      {kind_of<freeze_pickup>(), [](p1&) { apply_freeze(); }},
      {kind_of<doublehook_pickup>(), [](p1&) { apply_hook_upgrade(); }},
      {kind_of<bomb_pickup>(), [](p1& me) { apply_bomb(me.x, me.y); }},
      {kind_of<shield_pickup>(), [](p1& me) { apply_shield(me.x, me.y); }},
      {kind_of<pet_pickup>(), [](p1& me) { apply_pet(me.x, me.y); }},
  };
  while (p.alive()) {
    r.audio().play("bonus_sound");
    Entity* used = &p;
    for (const Rule& rule : rules) {
      if (Entity* o = r.place_meeting(*this, x, y, rule.kind)) {
        rule.apply(*this);
        used = o;
        break;
      }
    }
    used->destroy();
  }
}

void p1::touch_ball(ball_parent& b) {
  // Once the level-cleared banner shows, nothing can take the level away.
  if (ps().playercollision != 1 || play_over()) return;
  death = 1;
  b.destroy();  // no pop: no sound, coins, split or drops
}

// A chaser is as deadly as a ball, and as harmless during a freeze. Chasers
// fly through the countdown, where the balls stand still: one that reaches the
// player then passes harmlessly, so that the countdown never kills.
void p1::touch_chaser(sperm& s) {
  if (ps().playercollision != 1 || play_over() || countdown_running()) return;
  death = 1;
  s.destroy();
}

// ------------------------------------------------------------ hook

void hook::on_create() {
  rt().audio().play("shot_sound");
  rt().audio().play("hook_sound");
  image_speed = 0;
  fit_mask();
}

void hook::fit_mask() {
  double chain = std::max(hook_tip_height, ystart - y);
  set_mask_rect(-hook_half_width, 0, hook_half_width, chain);
}

void hook::on_step() {
  y -= hook_rise;
  if (y < 0) {
    destroy();  // leaves the field; its sound plays out
    return;
  }
  fit_mask();
}

void hook::on_draw() {
  Draw& d = rt().draw();
  static const std::string chain = "hook_chain";
  // A dark rope under the links keeps the line readable on light skies;
  // links from just under the tip down to where it was fired, tip on top.
  d.line(x, y + hook_tip_height - 4, x, ystart, 0x303030, 2);
  for (double ly = y + hook_tip_height - 4; ly < ystart; ly += 8) d.sprite(chain, 0, x, ly);
  draw_self();
}

void hook::touch_wall(wall_parent& w) {
  destroy();
  Runtime& r = rt();
  const KindId k = w.kind();
  if (k == kind_of<wall1>()) {
    r.audio().play("brickbreak_sound");
    const double wx = w.x, wy = w.y;
    r.create<wall_bit>(wx - 8, wy - 8);
    r.create<wall_bit>(wx - 8, wy + 8);
    r.create<wall_bit>(wx + 8, wy - 8);
    r.create<wall_bit>(wx + 8, wy + 8);
    w.destroy();
  } else if (k == kind_of<wall_moving>()) {
    if (r.place_empty(w, w.x, w.y - 8)) {
      w.y -= 8;
      w.image_index = 9;
      r.audio().play("slide_sound");
    }
  } else if (k == kind_of<wall_steel>()) {
    r.audio().play("metalhit_sound");
  }
}

void hook::touch_chaser(sperm& s) {
  Runtime& r = rt();
  r.audio().stop("hook_sound");
  r.audio().play("pop_sound");
  ps().coins += 1;
  make_burst(x, y, 1);
  s.destroy();
  destroy();
}

// Shooting a bug down is worth more than a chaser: it is what keeps them coming.
void hook::touch_bug(bug& b) {
  Runtime& r = rt();
  r.audio().stop("hook_sound");
  r.audio().play("pop_sound");
  ps().coins += 5;
  make_burst(b.x, b.y, 2);
  b.destroy();
  destroy();
}

void hook::touch_ball(ball_parent& b) {
  ball_hit(*this, b);
  rt().audio().stop("hook_sound");
  destroy();
}

}  // namespace hp
