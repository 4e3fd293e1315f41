#include "shell.h"

#include <cmath>

#include "flow/board.h"
#include "flow/scene_names.h"
#include "flow/title.h"
#include "runtime/engine/backend.h"
#include "runtime/engine/files.h"
#include "runtime/engine/ini.h"
#include "runtime/engine/runtime.h"
#include "runtime/media/source_names.h"

namespace hp {

Shell::Shell(Runtime& r, Backend& b, Clock& clock) : r_(r), b_(b), clock_(clock) {}

void Shell::start() {
  std::string note;
  settings_ = load_settings(r_.data_dir(), note, known_source);
  // One message per line the file could not use.
  for (size_t at = 0; at < note.size();) {
    size_t nl = note.find('\n', at);
    if (nl == std::string::npos) nl = note.size();
    r_.debug().message(note.substr(at, nl - at));
    at = nl + 1;
  }
  best_endless_ = IniFile(data_path(r_.data_dir(), "gamestatus.ini")).read_real("endless", "best", 0);
  b_.apply_settings(settings_);
  r_.set_bindings(settings_.bindings);
}

void Shell::set_settings(const Settings& s) {
  settings_ = s;
  b_.apply_settings(settings_);
  r_.set_bindings(settings_.bindings);
  save();
}

// A new window size moves the field under a resting pointer: the motion that
// follows is the window's, and must not move the menu's focus.
void Shell::change_display(const Settings& n) {
  set_settings(n);
  hover_settle_ = 20;
}

void Shell::save() {
  if (!save_settings(r_.data_dir(), settings_))
    r_.debug().message("cannot write " + data_path(r_.data_dir(), settings_file) + "; options last this session");
}

bool Shell::in_play() const { return is_play(r_.scene_role()); }

void Shell::pause() {
  if (paused()) return;
  b_.pause_audio(true);
  b_.set_music_level(overlay_music_level);
  show(Screen::pause);
}

void Shell::open_options() {
  if (!paused()) {
    b_.pause_audio(true);
    b_.set_music_level(overlay_music_level);
  }
  options_return_ = Screen::none;
  show(Screen::options);
}

void Shell::resume() { resume_now(true); }

void Shell::resume_now(bool count_down) {
  if (!paused()) return;
  b_.set_capture(false);
  screen_ = Screen::none;
  // A play does not move the moment the menu goes: the player gets a count
  // to find the field again. The logic waits through it as through the pause.
  countdown_ = count_down && in_play() ? resume_countdown_frames : 0;
  if (countdown_ == 0) b_.pause_audio(false);
  b_.set_music_level(1.0);
  clock_.reset();  // the time spent paused is not owed to the play
}

// The same question and rule as at the first start; an empty or cancelled
// answer keeps the name there was.
void Shell::change_nickname() {
  std::string answer;
  if (!b_.prompt(nickname_question, ps().playername, answer, nickname_from_answer)) return;
  const std::string name = nickname_from_answer(answer);
  if (name.empty()) return;
  ps().playername = name;
  write_nickname(name);
  for (Entity* e : r_.all(kind_of<highscore_board>())) static_cast<highscore_board*>(e)->playername = name;
  clock_.reset();  // the prompt held the loop
}

void Shell::ask(Confirm c) {
  c.back_to = screen_;
  c.back_focus = menu_.focus;
  confirm_ = std::move(c);
  show(Screen::confirm);
  menu_.focus = 0;  // the safe answer first: Enter twice by mistake keeps the run
}

void Shell::quit_game() {
  quit_ = true;
  resume_now(false);
}

// The window's close button. Out of a play the game ends at once; in one it
// asks first (a second close does not ask again). Either way a run ends as
// the back key ends it: no score is sent for a run left half-way.
void Shell::window_closed() {
  if (!in_play() || screen_ == Screen::confirm) {
    quit_ = true;
    return;
  }
  if (!paused()) pause();
  ask({"Quit the game?", "The run so far is lost.", "Quit game", Icon::quit, [this] { quit_game(); }});
}

void Shell::show(Screen s) {
  if (s == Screen::options && screen_ != Screen::controls && screen_ != Screen::capture && screen_ != Screen::options)
    options_return_ = screen_;
  screen_ = s;
  menu_.focus = 0;
  build_menu();
}

void Shell::back() {
  switch (screen_) {
    case Screen::pause:
      resume();
      break;
    case Screen::options:
      if (options_return_ == Screen::none)
        resume();
      else
        show(options_return_);
      break;
    case Screen::controls:
      show(Screen::options);
      menu_.focus = 8;
      break;
    case Screen::capture:
      b_.set_capture(false);
      show(Screen::controls);
      menu_.focus = capture_action_;
      break;
    case Screen::confirm:
      show(confirm_.back_to);
      menu_.focus = confirm_.back_focus;  // on the row that asked
      break;
    case Screen::none:
      break;
  }
}

void Shell::restart_level() {
  if (entry_ == r_.scene_entries()) ps() = entry_state_;
  r_.restart_scene();
  resume_now(false);
}

// What holding the back key does in a play: the title, the run ended without
// a score (an endless run's score is sent only at its game over).
void Shell::quit_to_title() {
  if (r_.find_scene(title_scene) >= 0)
    r_.goto_scene(title_scene);
  else
    quit_ = true;
  resume_now(false);
}

namespace {
std::string percent(double v) { return std::to_string(static_cast<int>(std::lround(v * 100))) + "%"; }
std::string on_off(bool v) { return v ? "on" : "off"; }

// "key:Left" reads "Left", "pad:dpleft" reads "pad dpleft".
std::string sources_text(const Bindings& b, Action a, bool pad) {
  std::string out;
  for (auto& s : b.sources(a)) {
    bool is_pad = s.rfind("pad:", 0) == 0;
    if (is_pad != pad) continue;
    out += (out.empty() ? "" : ", ") + s.substr(4);
  }
  return out.empty() ? "-" : out;
}
}  // namespace

void Shell::build_menu() {
  menu_.items.clear();
  menu_.footer.clear();
  Settings& s = settings_;
  auto toggle = [&](const char* label, Icon icon, bool Settings::*field) {
    MenuItem it = button(label, icon, nullptr);
    it.change = [this, field](int) {
      Settings n = settings_;
      n.*field = !(n.*field);
      set_settings(n);
    };
    it.value = [this, field] { return on_off(settings_.*field); };
    menu_.items.push_back(std::move(it));
  };
  auto volume = [&](const char* label, Icon icon, double Settings::*field) {
    MenuItem it = button(label, icon, nullptr);
    it.change = [this, field](int dir) {
      Settings n = settings_;
      n.*field = std::clamp(std::round((n.*field + dir * 0.1) * 10) / 10, 0.0, 1.0);
      set_settings(n);
    };
    it.value = [this, field] { return percent(settings_.*field); };
    menu_.items.push_back(std::move(it));
  };
  switch (screen_) {
    case Screen::none:
      break;
    case Screen::pause:
      menu_.title = "Paused";
      menu_.items.push_back(button("Resume", Icon::play, [this] { resume(); }));
      menu_.items.push_back(button("Options", Icon::gear, [this] { show(Screen::options); }));
      if (in_play()) {
        const bool endless = r_.scene_role() == SceneRole::endless;
        menu_.items.push_back(button("Restart", Icon::restart, [this, endless] {
          ask({endless ? "Restart the run?" : "Restart the level?",
               endless ? "This run ends without a score." : "The level starts again from its beginning.", "Restart",
               Icon::restart, [this] { restart_level(); }});
        }));
        menu_.items.push_back(button("Quit to title", Icon::home, [this, endless] {
          ask({"Quit to the title?", endless ? "This run ends without a score." : "This level's play is lost.",
               "Quit to title", Icon::home, [this] { quit_to_title(); }});
        }));
      } else {
        menu_.items.push_back(button("Quit game", Icon::quit, [this] {
          ask({"Quit the game?", "Your progress is saved.", "Quit game", Icon::quit, [this] { quit_game(); }});
        }));
      }
      break;
    case Screen::confirm:
      menu_.title = confirm_.title;
      menu_.footer = confirm_.detail;
      menu_.items.push_back(button("No, go back", Icon::play, [this] { back(); }));
      menu_.items.push_back(button("Yes: " + confirm_.yes, confirm_.icon, [this] {
        auto act = confirm_.act;  // it may build another menu
        if (act) act();
      }));
      break;
    case Screen::options:
      menu_.title = "Options";
      volume("Music volume", Icon::music, &Settings::music_volume);
      volume("Effects volume", Icon::effects, &Settings::effects_volume);
      toggle("Mute", Icon::mute, &Settings::mute);
      {
        MenuItem it = button("Fullscreen", Icon::screen, nullptr);
        it.change = [this](int) {
          Settings n = settings_;
          n.fullscreen = !n.fullscreen;
          change_display(n);
        };
        it.value = [this] { return on_off(settings_.fullscreen); };
        menu_.items.push_back(std::move(it));
      }
      {
        MenuItem it = button("Scaling", Icon::scale, nullptr);
        it.change = [this](int) {
          Settings n = settings_;
          n.integer_scaling = !n.integer_scaling;
          change_display(n);
        };
        it.value = [this] { return std::string(settings_.integer_scaling ? "whole steps" : "fit"); };
        menu_.items.push_back(std::move(it));
      }
      toggle("Vsync", Icon::vsync, &Settings::vsync);
      toggle("Screen shake", Icon::shake, &Settings::shake);
      toggle("Flashes", Icon::flash, &Settings::flashes);
      menu_.items.push_back(button("Controls", Icon::pad, [this] { show(Screen::controls); }));
      {
        MenuItem it = button("Nickname", Icon::none, [this] { change_nickname(); });
        it.value = [] { return ps().playername.empty() ? std::string("-") : ps().playername; };
        menu_.items.push_back(std::move(it));
      }
      menu_.items.push_back(button("Back", Icon::none, [this] { back(); }));
      break;
    case Screen::controls:
      menu_.title = "Controls";
      menu_.footer = "Enter: new key   Right: new pad button   Back: done";
      for (int i = 0; i < remappable_actions; ++i) {
        Action a = static_cast<Action>(i);
        std::string label = action_name(a);
        label[0] = static_cast<char>(std::toupper(label[0]));
        MenuItem it = button(label, Icon::none, nullptr);
        it.pick = [this, i] {
          capture_action_ = i;
          capture_pad_ = false;
          show(Screen::capture);
        };
        it.change = [this, i](int dir) {
          capture_action_ = i;
          capture_pad_ = dir > 0;
          show(Screen::capture);
        };
        it.value = [this, a] {
          return sources_text(settings_.bindings, a, false) + "  |  " + sources_text(settings_.bindings, a, true);
        };
        menu_.items.push_back(std::move(it));
      }
      menu_.items.push_back(button("Restore defaults", Icon::restart, [this] {
        Settings n = settings_;
        n.bindings = Bindings::defaults();
        set_settings(n);
      }));
      menu_.items.push_back(button("Back", Icon::none, [this] { back(); }));
      break;
    case Screen::capture: {
      std::string name = action_name(static_cast<Action>(capture_action_));
      menu_.title = std::string(capture_pad_ ? "Press a pad button for " : "Press a key for ") + name;
      menu_.footer = "It replaces the " + std::string(capture_pad_ ? "pad buttons" : "keys") + " of " + name;
      menu_.items.push_back(button("Cancel", Icon::quit, [this] { back(); }));
      b_.set_capture(true);
      break;
    }
  }
  (void)s;
}

namespace {
// The options button the title shows in its top-right corner, for the pointer.
constexpr double gear_l = 752, gear_t = 8, gear_r = 792, gear_b = 48;
bool on_gear(const InputEvent& e) { return e.x >= gear_l && e.x < gear_r && e.y >= gear_t && e.y < gear_b; }
}  // namespace

bool Shell::on_title() const { return r_.scene_role() == SceneRole::title; }

void Shell::handle(const InputEvent& e) {
  if (!paused() && on_title() && (e.type == InputEvent::pointer_down || e.type == InputEvent::pointer_up) &&
      on_gear(e)) {
    if (e.type == InputEvent::pointer_up) open_options();
    return;  // the title's own buttons never see it
  }
  if (!paused()) {
    if (e.type == InputEvent::key_down && e.code == key::pause) {
      pause();
      return;
    }
    if (e.type == InputEvent::key_up && e.code == key::pause) return;
    r_.push_event(e);
    return;
  }
  // Paused: the menu takes presses; releases still reach the game, so nothing
  // let go during the pause stays held in it.
  switch (e.type) {
    case InputEvent::key_down:
      if (e.code == key::pause) {
        // Escape, P or Start: out of the pause menu, or one screen back.
        if (screen_ == Screen::pause)
          resume();
        else
          back();
        return;
      }
      if (e.code == key::back) {
        back();
        return;
      }
      menu_.key(e.code);
      return;
    case InputEvent::pointer_down:
      menu_.hover(e.x, e.y);
      return;
    case InputEvent::pointer_up:
      menu_.click(e.x, e.y);
      r_.push_event(e);
      return;
    case InputEvent::pointer_move:
      if (hover_settle_ == 0) menu_.hover(e.x, e.y);
      r_.push_event(e);
      return;
    case InputEvent::key_up:
    case InputEvent::text:
      r_.push_event(e);
      return;
    case InputEvent::wheel:
      return;  // the menu does not scroll, and the field behind it waits
  }
}

void Shell::track_scene() {
  // The state as the level came in, taken in its first frame.
  if (r_.scene_entries() != entry_) {
    entry_ = r_.scene_entries();
    entry_state_ = ps();
  }
  Soundtrack::Cue cue = soundtrack_.observe(r_, best_endless_);
  b_.play_music(cue.music);
  b_.set_music_layer(cue.layer);
  for (const std::string& s : cue.stingers) b_.play_stinger(s);
  if (cue.game_over && ps().gamemode == 1 && cue.score > best_endless_) {
    best_endless_ = cue.score;
    // A scripted (headless) run leaves the player's records alone.
    if (!b_.headless()) {
      IniFile ini(data_path(r_.data_dir(), "gamestatus.ini"));
      ini.write_real("endless", "best", best_endless_);
      if (!ini.close()) r_.debug().message("cannot write gamestatus.ini");
    }
  }
}

// 3, 2, 1 over a dimmed field, on the countdown's own banner, with a bar
// that empties as the play nears.
void Shell::draw_countdown(Renderer& out) const {
  const int step = resume_countdown_frames / 3;
  const int n = (countdown_ + step - 1) / step;  // 3, 2, 1
  out.rect(0, 0, gui_width, gui_height, c_black, 0.1 + 0.1 * n, false);
  out.text("font0", "Get ready", gui_width / 2.0, 150, HAlign::center, VAlign::middle, c_white, 1);
  const SpriteId banner = r_.sprites().find("level_start");
  if (banner != no_sprite)
    out.sprite(banner, 3 - n, gui_width / 2.0, 240, 1, 1, 0, 1, c_white);
  else
    out.text("font0", std::to_string(n), gui_width / 2.0, 240, HAlign::center, VAlign::middle, c_white, 1);
  const double left = gui_width / 2.0 - 100;
  out.rect(left, 300, left + 200 * (static_cast<double>(countdown_) / resume_countdown_frames), 308, 0x30B5FF, 0.95,
           false);
}

void Shell::draw(double blend) {
  int dx = 0, dy = 0;
  feedback_.shake(settings_, dx, dy);
  b_.set_view_offset(dx, dy);
  r_.draw_blended(paused() ? 1.0 : blend);
  Renderer& out = b_.renderer();
  feedback_.draw(out, paused() ? 0.0 : blend, settings_);
  b_.set_view_offset(0, 0);
  if (!paused() && on_title()) {
    out.rect(gear_l, gear_t, gear_r, gear_b, c_black, 0.4, false);
    draw_icon(out, Icon::gear, (gear_l + gear_r) / 2, (gear_t + gear_b) / 2, c_white);
  }
  if (paused()) menu_.draw(out);
  if (!paused() && countdown_ > 0) draw_countdown(out);
  out.end_frame();
}

void Shell::drive_scripted(std::function<void(long)> before_frame) {
  scripted_ = true;
  before_frame_ = std::move(before_frame);
}

// A scripted run's pass: the frame's events as the script has them, the
// frame, its picture drawn as it ran (a backend that renders nothing draws
// nothing). The same frames, in the same order, as a person's pass runs.
bool Shell::logic_frame(long frame_limit) {
  if (frame_limit >= 0 && r_.frame() >= frame_limit) return true;
  const long frame = r_.frame() + 1;
  events_.clear();
  const bool open = b_.poll(frame, events_);
  for (auto& e : events_) r_.push_event(e);
  if (!open) return false;
  if (before_frame_) before_frame_(frame);
  r_.run_frame(true);
  return true;
}

bool Shell::step(long frame_limit) {
  if (quit_) {
    r_.game_end();
    return true;
  }
  if (scripted_) return logic_frame(frame_limit);
  auto limit_reached = [&] { return frame_limit >= 0 && r_.frame() >= frame_limit; };
  bool open = true;
  auto poll = [&](long frame) {
    events_.clear();
    if (!b_.poll(frame, events_)) {
      window_closed();
      if (quit_) open = false;
    }
    for (auto& e : events_) handle(e);
    if (b_.take_fullscreen_toggle()) {
      // F11 is the options' full-screen row by another way: shown and kept.
      Settings n = settings_;
      n.fullscreen = !n.fullscreen;
      change_display(n);
    }
    // A run with a frame limit is scripted: a window manager moving the
    // focus must not hold it forever.
    if (b_.take_focus_lost() && !b_.headless() && frame_limit < 0) pause();
  };
  if (screen_ == Screen::capture) {
    std::string src = b_.take_captured();
    if (!src.empty()) {
      Settings n = settings_;
      const Action a = static_cast<Action>(capture_action_);
      const bool pad = src.rfind("pad:", 0) == 0;
      // The new source replaces what the action had on that device.
      std::vector<std::string> keep;
      for (auto& old : n.bindings.sources(a))
        if ((old.rfind("pad:", 0) == 0) != pad) keep.push_back(old);
      n.bindings.clear(a);
      for (auto& k : keep) n.bindings.bind(a, k);
      n.bindings.bind(a, src);
      set_settings(n);
      back();
    }
  }

  if (hover_settle_ > 0) --hover_settle_;
  int due = 0;
  if (b_.headless()) {
    due = paused() || limit_reached() ? 0 : 1;
  } else {
    due = clock_.advance(r_.scene_speed());
  }
  if (countdown_ > 0 && !paused()) {
    // The count runs on the logic's clock, a step a frame due, but no logic
    // frame runs until it is over.
    countdown_ = std::max(0, countdown_ - due);
    if (countdown_ == 0) b_.pause_audio(false);
    due = 0;
  }
  if (due == 0 || frozen()) poll(-1);  // events only: script lines belong to logic frames
  for (int i = 0; i < due && open && !frozen() && !quit_ && !r_.quitting() && !limit_reached(); ++i) {
    poll(r_.frame() + 1);
    if (!open || frozen() || quit_) break;
    r_.run_frame(false);
    feedback_.observe(r_);
    track_scene();
  }
  if (!open) return false;
  draw(clock_.blend());
  b_.present();
  if (!b_.headless()) {
    // With vsync the present has waited already; this only keeps a display
    // that ignores vsync from drawing as fast as the machine goes.
    const double hz = b_.refresh_rate();
    clock_.wait_for_refresh(b_.vsync() ? hz * 1.25 : hz);
  }
  return true;
}

}  // namespace hp
