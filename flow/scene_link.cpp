/*
 * Shows an optional line of text and moves on to the target scene, either by timer 0 when a delay
 * is set or by a key or pointer release when it is zero. Timer 1 fires first and opens both ways.
 */
#include "scene_link.h"

#include "play/play_state.h"
#include "runtime/runtime.h"

namespace hp {

void scene_link::fields(FieldVisitor& v) {
  v.field("target", target);
  v.field("delay", delay);
  v.field("quit_on_back", quit_on_back);
  v.field("text", text);
  v.field("set_coins", set_coins);
  v.field("set_lives", set_lives);
}

// Zero is a real value here; only a negative one leaves the carried-in coins or lives alone.
void scene_link::on_placed() {
  if (set_coins >= 0) ps().coins = set_coins;
  if (set_lives >= 0) ps().lives = set_lives;
}

void scene_link::on_create() { timer[1] = 1; }

void scene_link::on_timer(int n) {
  // Field values arrive after creation, so the delay starts one frame later.
  if (n == 1 && delay > 0) timer[0] = delay;
  // Until this is set, on_input ignores everything, the back key included.
  if (n == 1) armed_ = true;
  if (n == 0) rt().goto_scene(target);
}

void scene_link::on_input() {
  Input& in = rt().input();
  if (!armed_) return;
  if (quit_on_back && in.key_pressed(key::back)) {
    rt().game_end();
    return;
  }
  if (delay == 0 && (in.key_pressed(key::space) || in.key_pressed(key::enter) || in.pointer_released()))
    rt().goto_scene(target);
}

void scene_link::on_draw() {
  if (text.empty()) return;
  Draw& d = rt().draw();
  d.set_font("font0");
  d.set_halign(HAlign::center);
  d.set_valign(VAlign::middle);
  d.set_colour(c_black);
  d.text(400, 240, text);
}

}  // namespace hp
