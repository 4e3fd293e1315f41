/*
 * Keeps one button of a group focused through a shared record that must be renewed every frame.
 * The group's first member renews it in focus_step, after applying any arrow presses; the other
 * members only compare themselves with it, so the first has to run before them. Once the renewing
 * stops, the record lapses by itself and no reset call is needed.
 */
#include "focus.h"

#include <cmath>
#include <limits>

#include "runtime/engine/current.h"
#include "runtime/engine/runtime.h"

namespace hp {

namespace {

// A stamp made in frame 10 holds in frames 10 and 11 and has lapsed in 12. The serial must match
// as well as the ref, and a stamp from a later frame fails.
bool holds(const Entity& e) {
  Runtime& r = rt();
  const FocusState& g_focus = Current<FocusState>::get();
  return g_focus.runtime == &r && g_focus.ref == e.ref() && g_focus.serial == e.serial() &&
         r.frame() - g_focus.frame <= 1 && r.frame() >= g_focus.frame;
}

void give(const Entity& e) {
  FocusState& g_focus = Current<FocusState>::get();
  g_focus.runtime = &rt();
  g_focus.ref = e.ref();
  g_focus.serial = e.serial();
  g_focus.frame = rt().frame();
}

// The nearest member in the arrow's direction, straight lines preferred.
const Entity* nearest(const Entity& from, const std::vector<Entity*>& group, int dx, int dy) {
  const Entity* best = nullptr;
  double best_score = std::numeric_limits<double>::max();
  for (const Entity* e : group) {
    if (e == &from || !e->alive()) continue;
    double ax = e->x - from.x, ay = e->y - from.y;
    double along = ax * dx + ay * dy, across = std::fabs(ax * dy) + std::fabs(ay * dx);
    if (along <= 1) continue;
    // Sideways distance counts double: for the right arrow, a button 100 right and 40 down scores
    // 180 and loses to one 150 straight right.
    double score = along + 2 * across;
    if (score < best_score) {
      best_score = score;
      best = e;
    }
  }
  return best;
}
}  // namespace

bool has_focus(const Entity& e) { return holds(e); }

bool focus_step(Entity& self, const std::vector<Entity*>& group, const Entity* preferred) {
  if (group.empty()) return false;
  Input& in = rt().input();
  if (&self == group.front()) {
    const Entity* cur = nullptr;
    for (const Entity* e : group)
      if (holds(*e)) cur = e;
    if (!cur) cur = preferred ? preferred : group.front();
    const int moves[4][3] = {{key::left, -1, 0}, {key::right, 1, 0}, {key::up, 0, -1}, {key::down, 0, 1}};
    for (auto& m : moves)
      if (in.key_pressed(m[0]))
        if (const Entity* n = nearest(*cur, group, m[1], m[2])) cur = n;
    // Done even when no arrow was pressed, since an unrenewed stamp lapses.
    give(*cur);
  }
  // Tested after the move, so an arrow and Enter in the same frame press the newly focused button.
  return holds(self) && (in.key_pressed(key::enter) || in.key_pressed(key::space));
}

void draw_focus_box(double l, double t, double r, double b) {
  Draw& d = rt().draw();
  // Two rims, dark inside bright, so the ring reads on any background.
  d.rect(l - 5, t - 5, r + 5, b + 5, 0xFFD040, 1, true);
  d.rect(l - 4, t - 4, r + 4, b + 4, 0xFFD040, 1, true);
  d.rect(l - 3, t - 3, r + 3, b + 3, 0x302010, 1, true);
}

void draw_focus(const Entity& e) {
  if (!holds(e)) return;
  Runtime& r = rt();
  if (e.sprite == no_sprite || !r.sprites().exists(e.sprite)) {
    draw_focus_box(e.x - 20, e.y - 20, e.x + 20, e.y + 20);
    return;
  }
  const Sprite& s = r.sprites().get(e.sprite);
  const double xs = std::fabs(e.image_xscale), ys = std::fabs(e.image_yscale);
  draw_focus_box(e.x - s.xorigin * xs, e.y - s.yorigin * ys, e.x + (s.width - s.xorigin) * xs,
                 e.y + (s.height - s.yorigin) * ys);
}

}  // namespace hp
