#include "endless.h"

#include <algorithm>

#include "game_over.h"
#include "play/balls.h"
#include "play/hazards.h"
#include "play/play_state.h"
#include "play/player.h"
#include "runtime/engine/runtime.h"
#include "score_client.h"

namespace hp {

int shrink_spawn_interval(int level) {
  if (level > 300) return level - 4;
  if (level > 200) return level - 3;
  if (level > 150) return level - 2;
  if (level > 100) return level - 1;
  return level;
}

void control_b::on_create() {
  rt().random().randomize();
  level = 450;
  timer[0] = 50;
  timer[1] = 60;
  ps().gamemode = 1;
}

void control_b::on_timer(int n) {
  Runtime& r = rt();
  if (n == 0) {
    timer[0] = level;
    if (r.random().rand_real(100) < 95) {
      double sx = r.random().rand_real(800);
      r.create<createball>(sx, 10);
    }
    level = shrink_spawn_interval(level);
  } else if (n == 1) {
    // A gold ball, fruit or anything else does not keep the field from
    // counting as empty.
    if (!r.exists<ball1>() && !r.exists<ball2>() && !r.exists<ball3>() && !r.exists<createball>()) timer[0] = 1;
    timer[1] = 60;
  }
}

bool box_meets_circle(const Entity& e, double cx, double cy, double radius) {
  Runtime& r = rt();
  if (e.sprite == no_sprite || !r.sprites().exists(e.sprite)) return false;
  const Sprite& s = r.sprites().get(e.sprite);
  double x1 = e.x + (s.mask.left - s.xorigin) * e.image_xscale;
  double x2 = e.x + (s.mask.right - s.xorigin) * e.image_xscale;
  double y1 = e.y + (s.mask.top - s.yorigin) * e.image_yscale;
  double y2 = e.y + (s.mask.bottom - s.yorigin) * e.image_yscale;
  // The box's point nearest the centre decides.
  double nx = std::clamp(cx, std::min(x1, x2), std::max(x1, x2));
  double ny = std::clamp(cy, std::min(y1, y2), std::max(y1, y2));
  return (nx - cx) * (nx - cx) + (ny - cy) * (ny - cy) < radius * radius;
}

namespace {

// Destroys entities of kind T whose box reaches into the circle, one at a
// time, as long as one is found. A destroy is not a hit: nothing splits or drops.
template <class T>
void clear_around(double cx, double cy) {
  for (;;) {
    T* found = nullptr;
    for (T* e : rt().all<T>())
      if (e->alive() && box_meets_circle(*e, cx, cy, revive_clear_radius)) {
        found = e;
        break;
      }
    if (!found) return;
    found->destroy();
  }
}

}  // namespace

void deathgamemode1(p1& player) {
  PlayState& s = ps();
  if (s.lives > 0) {
    s.lives -= 1;
    clear_around<ball1>(player.x, player.y);
    clear_around<ball2>(player.x, player.y);
    clear_around<ball3>(player.x, player.y);
    clear_around<goldball>(player.x, player.y);
    player.set_sprite("p1_still");
    s.playermove = 1;
    player.death = 0;
    return;
  }
  if (!rt().replaying()) score_client().submit(1, s.playername, s.coins, 2);
  rt().create<game_over>(400, 240);
  player.destroy();
}

RunTicket arm_endless_run(Runtime& r) {
  // A seed given on the command line rules the stream: the run then depends
  // on it and the input alone, never on whether a ticket came in time.
  if (r.random().fixed()) return {};
  RunTicket t = score_client().take_run_ticket();
  if (t.id > 0) r.random().set_fixed_seed(t.seed);
  return t;
}

}  // namespace hp
