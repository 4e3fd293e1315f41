#include "controllers.h"

#include <algorithm>

#include "play/balls.h"
#include "play/hazards.h"
#include "play/items.h"
#include "play/pickups.h"
#include "play/play_state.h"
#include "runtime/engine/runtime.h"
#include "runtime/engine/value.h"
#include "runtime/game/settings.h"
#include "scene_names.h"

namespace hp {

// ------------------------------------------------------------ main_control

void main_control::on_create() {
  Runtime& r = rt();
  r.random().randomize();
  PlayState& s = ps();
  s.playercollision = 1;
  s.ballmove = 0;
  s.playershoot = 0;
  s.playermove = 1;
  r.input().clear_touch_regions();
  r.input().add_touch_region({0, 0, 118, 480, key::left});
  r.input().add_touch_region({118, 0, 118, 480, key::right});
  r.input().add_touch_region({585, 0, 215, 480, key::space});
  timer[0] = 50;
}

void main_control::on_timer(int n) {
  if (n != 0) return;
  timer[0] = 500;
  if (ps().ballmove != 1) return;  // nothing is sent in during a freeze or after play
  Random& rnd = rt().random();
  if (rnd.rand_real(100) < 2) rt().create<goldball>(-50, 50);
  if (rnd.rand_real(100) > 80) {
    double fx = rnd.rand_real(800);
    double fy = rnd.rand_real(1000) - 1000;  // above the top edge
    rt().create<fruit>(fx, fy);
  }
}

void main_control::on_input() {
  if (rt().input().key_held(key::back)) rt().goto_scene(title_scene);
}

// ------------------------------------------------------------ banners

namespace {
// Both banners stop the balls and the shooting, let the player walk, and show
// a still image at the middle of the field.
void hold_play_under_banner(Entity& banner) {
  PlayState& s = ps();
  s.ballmove = 0;
  s.playermove = 1;
  s.playershoot = 0;
  banner.image_speed = 0;
  banner.x = 400;
  banner.y = 240;
  banner.depth = -500;  // over the balls and walls, under the game-over screen
}
}  // namespace

void level_start::on_create() {
  hold_play_under_banner(*this);
  timer[0] = 50;
}

void level_start::on_timer(int n) {
  if (n != 0) return;
  image_index += 1;
  if (image_index > 3) {
    start_play();
    destroy();
  } else {
    timer[0] = 50;
  }
}

// The countdown's end starts what the countdown held, and only that: a clear
// or a game over during it keeps the field stopped, a freeze taken during it
// keeps the balls until it runs out, and a hook power keeps its count.
void level_start::start_play() {
  PlayState& s = ps();
  if (play_over()) return;
  if (!rt().exists<freeze>()) s.ballmove = 1;
  if (s.playershoot == 0) s.playershoot = 1;
}

void level_start::on_draw() {
  draw_self();
  Draw& d = rt().draw();
  d.set_font("font0");
  d.set_halign(HAlign::center);
  d.set_valign(VAlign::middle);
  d.set_colour(c_black);
  d.text(400, 150, start_card_title());
}

// The endless scene's name is the code's; its card shows the mode as the
// title screen calls it. A level shows its own title.
std::string start_card_title() { return rt().scene_role() == SceneRole::endless ? "Endless mode" : rt().scene_name(); }

// ------------------------------------------------------------ control

bool level_balls_left() {
  Runtime& r = rt();
  if (r.exists<boss1>()) return true;
  for (const BallKind& b : ball_kinds())
    if (b.counts_for_clear && r.exists(r.kinds().find(b.name))) return true;
  return false;
}

void control::on_create() {
  ps().gamemode = 2;
  timer[0] = 50;
}

void control::end_level() {
  PlayState& s = ps();
  s.playershoot = 0;
  s.playermove = 1;
  s.ballmove = 0;
  rt().create<level_end>(40, 240);
  destroy();
}

void control::on_timer(int n) {
  if (n != 0) return;
  if (ps().playermove == 1) {
    if (!level_balls_left() && !rt().exists<level_end>()) end_level();
    if (rt().input().key_held(key::w) && !rt().exists<level_end>()) end_level();
  }
  timer[0] = 50;
}

// ------------------------------------------------------------ level_end

void level_end::on_create() {
  hold_play_under_banner(*this);
  timer[0] = 200;
  if (rt().random().rand_int(5) == 1) request_interstitial();
}

void level_end::on_timer(int n) {
  if (n != 0) return;
  // A scene started from a file (--scene-file) has no place in the scene
  // order and so no next scene: its level end returns to the title.
  if (rt().scene_index() < 0)
    rt().goto_scene("main");
  else
    rt().next_scene();
}

// ------------------------------------------------------------ gui

void gui::on_draw() {
  draw_self();
  Draw& d = rt().draw();
  d.set_valign(VAlign::middle);
  d.set_halign(HAlign::center);
  d.set_colour(c_black);
  d.set_font("font0");
  d.text(x + 600, y + 65, Value::number_text(ps().coins));
  // A row of heads while it fits; past that one head and the count, so a
  // large number costs one sprite, not one per life.
  constexpr int row = 6;
  if (ps().lives <= row) {
    for (int i = 0; i < ps().lives; ++i) d.sprite("p1lives", 0, x + 280 + 20 * i, y + 70);
  } else {
    d.sprite("p1lives", 0, x + 280, y + 70);
    d.set_halign(HAlign::left);
    d.text(x + 294, y + 70, "x " + Value::number_text(ps().lives));
  }
}

// ------------------------------------------------------------ controls hint

namespace {
constexpr int hint_frames = 560;  // the countdown and about six seconds of play
constexpr int hint_fade = 60;
}  // namespace

std::string keys_text(const std::vector<std::string>& sources) {
  std::string out;
  for (const std::string& s : sources) {
    if (s.rfind("key:", 0) != 0) continue;
    if (!out.empty()) out += " / ";
    out += s.substr(4);
  }
  return out.empty() ? "(no key)" : out;
}

void controls_hint::read_bindings() {
  // The bindings as settings.ini holds them now: the options screen saves
  // there, so a key changed before this level is the key named.
  std::string note;
  const Bindings b = load_settings(rt().data_dir(), note).bindings;
  lines_ = {"Walk: " + keys_text(b.sources(Action::left)) + "  |  " + keys_text(b.sources(Action::right)),
            "Fire the hook: " + keys_text(b.sources(Action::fire))};
}

void controls_hint::on_create() { read_bindings(); }

void controls_hint::on_step() {
  if (++age_ >= hint_frames) destroy();
}

void controls_hint::on_draw() {
  const double alpha = std::clamp((hint_frames - age_) / static_cast<double>(hint_fade), 0.0, 1.0);
  Draw& d = rt().draw();
  d.rect(x - 240, y - 30, x + 240, y + 30, 0xF4F0E8, 0.85 * alpha);
  d.rect(x - 240, y - 30, x + 240, y + 30, 0x302820, alpha, true);
  d.set_font("font0");
  d.set_halign(HAlign::center);
  d.set_valign(VAlign::middle);
  d.set_colour(c_black);
  d.set_alpha(alpha);
  for (size_t i = 0; i < lines_.size(); ++i) d.text(x, y - 13 + 26 * static_cast<double>(i), lines_[i]);
  d.set_alpha(1);
}

}  // namespace hp
