#include "campaign.h"

#include <algorithm>
#include <cmath>

#include "focus.h"
#include "play/play_state.h"
#include "runtime/engine/det_math.h"
#include "runtime/engine/files.h"
#include "runtime/engine/ini.h"
#include "runtime/engine/runtime.h"
#include "runtime/engine/value.h"
#include "scene_names.h"
#include "score_client.h"
#include "screen_text.h"

namespace hp {

int clamp_world(double stored) {
  if (!std::isfinite(stored)) return 1;
  if (stored < 1) return 1;
  if (stored > world_count) return world_count;
  return static_cast<int>(std::floor(stored));
}

namespace {
constexpr const char* progress_file = "gamestatus.ini";
}

void loadlevel() {
  IniFile ini(data_path(rt().data_dir(), progress_file));
  ps().world = clamp_world(ini.read_real("game", "world", 1));
}

void savegame() {
  PlayState& s = ps();
  if (rt().replaying()) return;  // a replay's run never touches the player's saves
  {
    // Progress only rises: another game on this data folder may have opened
    // more worlds since this one read the file, and a run started at a later
    // scene must not lower what is stored. The lock keeps the read and the
    // write of two games from interleaving.
    const std::string path = data_path(rt().data_dir(), progress_file);
    FileLock lock(path + ".lock");
    IniFile ini(path);
    const int stored = ini.key_exists("game", "world") ? clamp_world(ini.read_real("game", "world", 1)) : 0;
    if (stored > s.world) s.world = stored;
    if (stored != s.world) {
      ini.write_real("game", "world", s.world);
      if (!ini.close()) rt().debug().message("cannot write " + path);
    }
  }
  score_client().submit(2, s.playername, s.world, 2);
}

// ------------------------------------------------------------ select_control

void select_control::on_create() {
  ps().lives = 0;
  ps().coins = 0;
  // A world just cleared: its successor is greeted once, here.
  opened = ps().just_opened;
  ps().just_opened = 0;
  if (opened > 0) timer[0] = greet_frames;
}

void select_control::on_timer(int t) {
  if (t == 0) opened = 0;
}

void select_control::on_step() {
  if (note_frames > 0 && --note_frames == 0) note.clear();
}

void select_control::say(const std::string& text) {
  opened = 0;  // the answer takes the greeting's place
  note = text;
  note_frames = 150;
}

void select_control::on_draw() {
  rt().draw().rect(280, 20, 520, 56, c_black, 0.4);  // light text on the light sky needs a plate
  centred_text(400, 38, "font0", 0xF8F4EC, "Choose a world");
  centred_text(400, 462, "font1", 0xE0E0E0,
               "Click an open world to play it    " + rt().binding_name(Action::back, 1) + ": title");
  Draw& d = rt().draw();
  if (opened > 0) {
    // The moment of its own: a banner, and a ring that pulses round the new button.
    // In the gap between the third and the last row of buttons.
    d.rect(230, 342, 570, 374, c_black, 0.6);
    centred_text(400, 358, "font0", 0x7CFC8A, "World " + std::to_string(opened) + " is open!");
    for (world_button* b : rt().all<world_button>()) {
      if (b->n != opened) continue;
      const double grow = 48 + 4 * std::sin(timer[0] * 0.15);
      for (double g : {grow, grow + 1, grow + 2}) d.rect(b->x - g, b->y - g, b->x + g, b->y + g, 0x7CFC8A, 0.9, true);
    }
  }
  if (!note.empty()) {
    d.rect(170, 344, 630, 372, c_black, 0.6);
    centred_text(400, 358, "font1", 0xFFE08A, note);
  }
}

// ------------------------------------------------------------ world_button

void world_button::on_create() {
  i = 0;
  image_speed = 0;
  show_lock_state();
}

// The world number arrives with the scene's field values.
void world_button::on_placed() { show_lock_state(); }

void world_button::show_lock_state() { image_index = ps().world >= n ? 1 : 0; }

void world_button::on_step() {
  if (i < 2) {
    i += 0.05;
    image_xscale = image_yscale = dmath::sin(i);
  }
}

namespace {
// The world-selection screen's buttons in creation order; the focus starts on
// the furthest world that is open.
std::vector<Entity*> select_buttons(const Entity*& preferred) {
  Runtime& r = rt();
  std::vector<Entity*> all = r.all(kind_of<world_button>());
  preferred = nullptr;
  for (Entity* e : all)
    if (static_cast<world_button*>(e)->open()) preferred = e;
  for (Entity* e : r.all(kind_of<back_button>())) all.push_back(e);
  std::sort(all.begin(), all.end(), [](Entity* a, Entity* b) { return a->serial() < b->serial(); });
  return all;
}
}  // namespace

void world_button::on_input() {
  Input& in = rt().input();
  const Entity* preferred;
  const auto buttons = select_buttons(preferred);
  const bool picked = focus_step(*this, buttons, preferred);
  if (in.key_held(key::back)) {
    rt().goto_scene(title_scene);
    return;
  }
  if (!picked && !in.pointer_released_over(*this)) return;
  if (open() && timer[0] < 1) {
    image_xscale = image_yscale = 1.3;
    timer[0] = 40;
  } else if (!open()) {
    // A locked world answers: what opens it.
    if (select_control* c = rt().first<select_control>())
      c->say("World " + std::to_string(n) + " opens when you clear world " + std::to_string(n - 1));
  }
}

void world_button::on_timer(int t) {
  if (t == 0) rt().goto_scene(levelgoto);
}

void world_button::on_draw() {
  draw_self();
  draw_focus(*this);
  if (grown() && open()) centred_text(x, y, "font0", c_black, Value::number_text(n));
}

// ------------------------------------------------------------ back_button

void back_button::on_create() { image_speed = 0; }

void back_button::on_input() {
  const Entity* preferred;
  const auto buttons = select_buttons(preferred);
  const bool picked = focus_step(*this, buttons, preferred);
  if ((picked || rt().input().pointer_released_over(*this)) && timer[0] < 1) {
    image_index = 1;
    timer[0] = 40;
  }
}

void back_button::on_draw() {
  draw_self();
  draw_focus(*this);
}

void back_button::on_timer(int t) {
  if (t == 0) rt().goto_scene(title_scene);
}

// ------------------------------------------------------------ end scenes

void world_end::on_placed() {
  PlayState& s = ps();
  if (n >= 1 && n < world_count) {
    int opened = n + 1;
    if (opened > s.world) {
      s.world = opened;
      if (!rt().replaying()) s.just_opened = opened;
    }
    savegame();
  }
  rt().goto_scene(world_select_scene);
}

void finale::on_create() {
  ps().playermove = 0;
  timer[0] = 360;
}

void finale::on_input() {
  Input& in = rt().input();
  if (timer[0] < 300 && (in.pointer_released() || in.key_pressed(key::space) || in.key_pressed(key::enter)))
    rt().goto_scene(world_select_scene);
  else if (in.key_held(key::back))
    rt().goto_scene(title_scene);
}

void finale::on_timer(int t) {
  if (t == 0) rt().goto_scene(world_select_scene);
}

void finale::on_draw() {
  // The plate ends above the head of the figure standing on the floor.
  rt().draw().rect(170, 100, 630, 310, c_black, 0.45);
  centred_text(400, 140, "font0", 0x66D8FF, "Every world is cleared!");
  const std::string& name = ps().playername;
  centred_text(400, 185, "font1", 0xF0F0F0,
               name.empty() ? "Thank you for playing!" : "Thank you for playing, " + name + "!");
  centred_text(400, 220, "font1", 0xF0F0F0, "score - " + Value::number_text(ps().coins));
  if (timer[0] < 300)
    centred_text(400, 285, "font1", 0xD0D0D0,
                 "Click or press " + rt().binding_name(Action::fire, 1) + " to choose a world");
}

}  // namespace hp
