#include "title.h"

#include "score_client.h"

#include <algorithm>

#include "ads.h"
#include "campaign.h"
#include "focus.h"
#include "play/play_state.h"
#include "runtime/engine/backend.h"
#include "runtime/engine/files.h"
#include "runtime/engine/ini.h"
#include "runtime/engine/runtime.h"
#include "scene_names.h"
#include "screen_text.h"

namespace hp {

const char* const nickname_question = "Enter a nickname(Only standard english letters and digits) ?";

std::string nickname_from_answer(const std::string& answer) {
  // The cut counts characters, not bytes, and comes before the filter, so
  // fewer than 12 may remain.
  std::string cut;
  int chars = 0;
  for (size_t i = 0; i < answer.size(); ++i) {
    unsigned char b = static_cast<unsigned char>(answer[i]);
    if ((b & 0xC0) != 0x80 && ++chars > 12) break;
    cut += answer[i];
  }
  std::string out;
  for (char ch : cut)
    if ((ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9')) out += ch;
  return out;
}

std::string read_nickname() {
  IniFile ini(data_path(rt().data_dir(), "name.ini"));
  // A file edited or damaged by hand may hold anything: what is read goes
  // through the same rule as a typed answer.
  return nickname_from_answer(ini.read_string("player", "name", ""));
}

void write_nickname(const std::string& name) {
  IniFile ini(data_path(rt().data_dir(), "name.ini"));
  ini.write_string("player", "name", name);
  if (!ini.close()) rt().debug().message("cannot write name.ini");
}

namespace {

// The modal line prompt of the platform; without a backend (tests) the
// scripted answers are taken directly. A cancelled prompt answers empty.
std::string ask_line(const std::string& question, const std::string& def) {
  Runtime& r = rt();
  std::string answer;
  if (r.backend()) {
    if (!r.backend()->prompt(question, def, answer, nickname_from_answer)) return "";
    return answer;
  }
  auto& pending = r.input().pending_text();
  if (pending.empty()) return "";
  answer = pending.front();
  pending.erase(pending.begin());
  return answer;
}

}  // namespace

// ------------------------------------------------------------ name_prompt

void name_prompt::on_create() {
  ps().playername = read_nickname();
  timer[0] = 120;
}

void name_prompt::on_timer(int n) {
  if (n != 0) return;
  PlayState& s = ps();
  if (!s.playername.empty()) {
    destroy();
    rt().goto_scene(title_scene);
    return;
  }
  s.playername = nickname_from_answer(ask_line(nickname_question, s.playername));
  if (!s.playername.empty()) {
    write_nickname(s.playername);
    destroy();
    rt().goto_scene(title_scene);
    return;
  }
  rt().restart_scene();  // asks again 120 frames later
}

// ------------------------------------------------------------ boot_control

void boot_control::on_create() { loadlevel(); }

void boot_control::on_draw() {
  draw_self();  // the game's name
  centred_text(400, 318, "font1", 0x503828, "loading...");
}

// ------------------------------------------------------------ title_control

namespace {
// The walking keys as pairs: "Arrows or A / D" for the defaults.
std::string walk_hint() {
  const Bindings& b = rt().bindings();
  std::vector<std::string> left, right;
  for (auto& s : b.sources(Action::left))
    if (s.rfind("key:", 0) == 0) left.push_back(s.substr(4));
  for (auto& s : b.sources(Action::right))
    if (s.rfind("key:", 0) == 0) right.push_back(s.substr(4));
  if (left.empty() || right.empty())
    return rt().binding_name(Action::left, 1) + " / " + rt().binding_name(Action::right, 1);
  std::string out;
  for (size_t i = 0; i < 2 && i < left.size() && i < right.size(); ++i) {
    const std::string pair = left[i] == "Left" && right[i] == "Right" ? "Arrows" : left[i] + " / " + right[i];
    out += (i ? " or " : "") + pair;
  }
  return out;
}
}  // namespace

void title_control::on_create() {
  PlayState& s = ps();
  s.lives = 2;
  s.coins = 0;
  request_interstitial();
  add_banner();
}

void title_control::on_draw() {
  draw_self();  // the game's name
  Draw& d = rt().draw();
  // Light text on a dark glass plate reads over sky and hills alike.
  const std::string& name = ps().playername;
  if (!name.empty()) {
    // As wide as the controls' plate: it holds the widest twelve-letter name.
    d.rect(440, 145, 760, 171, c_black, 0.4);
    centred_text(600, 158, "font1", c_white, "Playing as " + name);
  }
  d.rect(440, 362, 760, 418, c_black, 0.4);
  centred_text(600, 377, "font1", c_white, walk_hint() + ": walk    " + rt().binding_name(Action::fire, 1) + ": fire");
  centred_text(600, 403, "font1", c_white,
               rt().binding_name(Action::pause) + ": pause    " + rt().binding_name(Action::back, 1) + ": quit");
}

// ------------------------------------------------------------ title buttons

void title_button::on_create() {
  image_speed = 0;
  image_index = 0;
}

void title_button::on_input() {
  Input& in = rt().input();
  // The two kinds of title button, in creation order.
  auto buttons = rt().all(kind_of<start>());
  for (Entity* e : rt().all(kind_of<startlevel>())) buttons.push_back(e);
  std::sort(buttons.begin(), buttons.end(), [](Entity* a, Entity* b) { return a->serial() < b->serial(); });
  const bool picked = focus_step(*this, buttons);
  // Only a new press: a back key still held from the scene before does not quit.
  if (in.key_pressed(key::back)) {
    rt().game_end();
    return;
  }
  if ((picked || in.pointer_released_over(*this)) && timer[0] < 1) {
    image_index = 1;
    timer[0] = 40;
    // The endless run starts in 40 frames: time for the service's ticket.
    if (dynamic_cast<start*>(this)) score_client().ask_run_ticket(1, ps().playername);
  }
}

void title_button::on_draw() {
  draw_self();
  draw_focus(*this);
}

void title_button::on_timer(int n) {
  if (n == 0) leave();
}

void start::leave() {
  remove_banner();
  rt().goto_scene(endless_scene);
}

void startlevel::leave() {
  remove_banner();
  ps().lives = 0;
  rt().goto_scene(world_select_scene);
}

// ------------------------------------------------------------ decoration

void promo_coin::on_create() { image_speed = rt().random().rand_real(0.5) + 0.1; }

void promo_ball::on_step() {
  Random& rnd = rt().random();
  y -= rise();
  if (rnd.rand_int(4) == 1) x -= 0.1;
  if (rnd.rand_int(4) == 1) x += 0.1;
  if (y < -60) {
    x = rnd.rand_real(800);
    y = 550;
  }
}

}  // namespace hp
