#include "runtime.h"

#include <algorithm>
#include <cmath>

#include "backend.h"

namespace hp {

template <class F>
void Runtime::for_each_live(F&& f) {
  // Entities made during this phase wait for the next phase.
  const size_t n = order_.size();
  for (size_t i = 0; i < n && !pending_; ++i) {
    Entity* e = order_[i];
    if (e->alive_) f(*e);
  }
}

void Runtime::step_motion(Entity& e) {
  if (e.gravity != 0) e.motion_add(e.gravity_direction, e.gravity);
  e.x += e.hspeed;
  e.y += e.vspeed;
  if (e.image_speed != 0 && e.sprite != no_sprite && sprites_.exists(e.sprite)) {
    int n = sprites_.get(e.sprite).frames;
    e.image_index += e.image_speed;
    if (e.image_index >= n) e.image_index -= n * std::floor(e.image_index / n);
    if (e.image_index < 0) e.image_index += n * std::ceil(-e.image_index / n);
  }
}

// The phases of a frame, in order. A scene change asked for in any phase cuts
// the frame's later handler phases short; the scene is entered at the end.
void Runtime::run_frame(bool draw) {
  ++frame_;
  remember_places();
  apply_input();
  deliver_replies();
  ++phase_;
  timer_phase();
  ++phase_;
  if (!pending_) for_each_live([&](Entity& e) { e.on_input(); });
  ++phase_;
  if (!pending_) for_each_live([&](Entity& e) { e.on_step(); });
  if (!pending_) for_each_live([&](Entity& e) { step_motion(e); });
  ++phase_;
  if (!pending_) contact_events();
  ++phase_;
  // The frame's play is done; a scene asked for comes after it.
  if (frame_listener_) frame_listener_();
  end_of_phase();
  if (draw) {
    draw_frame();
    if (Renderer* r = backend_ ? &backend_->renderer() : nullptr) r->end_frame();
  }
  end_of_phase();
}

void Runtime::remember_places() {
  previous_.resize(slots_.size());
  for (Entity* e : order_)
    if (e->alive_) previous_[e->ref_.slot] = {e->serial_, e->x, e->y};
}

void Runtime::apply_input() {
  // The frame's input is in place before its first handler, replies and
  // timers included, so every handler of a frame sees the same keys.
  input_.begin_frame(events_);
  if (input_listener_) input_listener_(events_);
  events_.clear();
}

void Runtime::deliver_replies() {
  for (auto& p : pollers_) p();
  entering_at_frame_start_ = true;
  if (pending_) apply_pending_scene();
  entering_at_frame_start_ = false;
}

void Runtime::timer_phase() {
  // Entity by entity in creation order. All of an entity's countdowns step
  // first, then the ones that reached zero fire, lowest first: a count that a
  // handler sets now is not counted down until the next frame, and one that
  // an earlier handler re-armed waits for it.
  for_each_live([&](Entity& e) {
    std::uint32_t due = 0;
    for (int n = 0; n < timer_count; ++n)
      if (e.timer[n] > 0 && --e.timer[n] == 0) due |= 1u << n;
    for (int n = 0; n < timer_count && due && e.alive_ && !pending_; ++n)
      if ((due & (1u << n)) && e.timer[n] == 0) e.on_timer(n);
  });
}

void Runtime::end_of_phase() {
  if (pending_) apply_pending_scene();
  compact();
}

void Runtime::draw_blended(double blend) {
  draw_frame(std::clamp(blend, 0.0, 1.0));
  end_of_phase();
}

void Runtime::draw_frame(double blend) {
  draw_.begin_frame();
  Renderer* r = backend_ ? &backend_->renderer() : nullptr;
  if (r) r->begin_frame(0x201810);
  if (!current_.background.empty()) {
    SpriteId bg = sprites_.find(current_.background);
    if (bg != no_sprite) draw_.sprite(bg, 0, 0, 0);
  }
  // Higher depth draws first (further back); ties in creation order.
  std::vector<Entity*> list;
  list.reserve(order_.size());
  for (Entity* e : order_)
    if (e->alive_ && e->visible) list.push_back(e);
  std::stable_sort(list.begin(), list.end(), [](Entity* a, Entity* b) { return a->depth > b->depth; });
  // A jump further than this is a teleport (a wrap, a respawn), drawn where it landed.
  constexpr double max_blend_step = 48;
  for (Entity* e : list) {
    if (pending_) break;
    if (!e->alive_) continue;
    const Previous* p = blend < 1 && e->ref_.slot < previous_.size() ? &previous_[e->ref_.slot] : nullptr;
    if (!p || p->serial != e->serial_ || std::fabs(e->x - p->x) > max_blend_step ||
        std::fabs(e->y - p->y) > max_blend_step) {
      e->on_draw();
      continue;
    }
    const double x = e->x, y = e->y;
    e->x = p->x + (x - p->x) * blend;
    e->y = p->y + (y - p->y) * blend;
    e->on_draw();
    // Drawing must not move anything; whatever it did, the logic's place comes back.
    e->x = x;
    e->y = y;
  }
}

void Runtime::run_game_end() {
  if (game_end_done_) return;
  game_end_done_ = true;
  for (Entity* e : std::vector<Entity*>(order_))
    if (e->alive_) e->on_game_end();
}

}  // namespace hp
