#include "game_over.h"

#include "score_client.h"

#include "controllers.h"
#include "focus.h"
#include "play/play_state.h"
#include "play/player.h"
#include "runtime/engine/runtime.h"
#include "runtime/engine/value.h"
#include "scene_names.h"

namespace hp {

void game_over::on_create() {
  Runtime& r = rt();
  created_ = r.frame();
  depth = -1000;  // over everything that goes on behind it
  Draw& d = r.draw();
  d.set_font("font0");
  add_banner();  // only where ads are shown
  d.set_halign(HAlign::center);
  d.set_colour(c_black);
  PlayState& s = ps();
  s.playercollision = 0;
  s.ballmove = 0;
  s.playershoot = 0;
  s.playermove = 0;
  // The endless spawner belongs to another mode; looked up by name so the
  // campaign builds without it.
  KindId spawner = r.kinds().find("control_b");
  if (spawner >= 0)
    for (Entity* e : r.all(spawner)) e->destroy();
  if (s.gamemode == 1) {
    // A ticket for the retry, which may come at once.
    score_client().ask_run_ticket(1, s.playername);
    request_interstitial();
  } else if (s.gamemode == 2 && r.random().rand_int(3) == 1)
    request_interstitial();
}

bool game_over::in_menu_area(double px, double py) const { return x - 150 < px && px < x && y < py && py < y + 85; }

bool game_over::in_retry_area(double px, double py) const { return x < px && px < x + 150 && y < py && py < y + 85; }

void game_over::on_input() {
  Runtime& r = rt();
  Input& in = r.input();
  if (in.key_held(key::back)) {
    r.goto_scene(title_scene);
    return;
  }
  if (in.key_pressed(key::left)) focus_ = menu_area;
  if (in.key_pressed(key::right)) focus_ = retry_area;
  if ((in.key_pressed(key::enter) || in.key_pressed(key::space)) && r.frame() - created_ >= key_settle) {
    act(focus_);
    return;
  }
  // A held button acts, so sliding into an area counts in its first frame.
  if (!in.pointer_held_over(*this)) return;
  const double px = in.pointer_x(), py = in.pointer_y();
  if (in_menu_area(px, py))
    act(menu_area);
  else if (in_retry_area(px, py))
    act(retry_area);
}

void game_over::act(Area a) {
  Runtime& r = rt();
  if (a == menu_area) {
    r.goto_scene(title_scene);  // the banner stays; the title scene resets the run
    return;
  }
  PlayState& s = ps();
  if (s.gamemode == 1) {
    s.coins = 0;
    s.lives = 2;
  } else if (s.gamemode == 2) {
    s.coins = 0;
  } else {
    return;
  }
  remove_banner();
  r.restart_scene();
}

void game_over::on_draw() {
  draw_self();
  Draw& d = rt().draw();
  // Other entities change the shared draw state during the frame.
  d.set_font("font0");
  d.set_halign(HAlign::center);
  d.set_valign(VAlign::middle);
  d.set_colour(c_black);
  d.text(x, y - 15, "score - " + Value::number_text(ps().coins));
  if (focus_ == menu_area)
    draw_focus_box(x - 150, y, x, y + 85);
  else
    draw_focus_box(x, y, x + 150, y + 85);
}

void deathgamemode2(p1& player) {
  rt().create<game_over>(400, 240);
  player.destroy();
}

}  // namespace hp
