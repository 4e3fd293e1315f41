// The desktop shell around the play: it paces the fixed logic step against
// the display (blended drawing, sleeping between pictures), pauses on Escape,
// P, Start or a lost window focus with an overlay whose entries follow the
// scene's role (a play: resume, options, restart, quit to title; the title
// and world selection: resume, options, quit game), asks before anything
// throws a run away or ends the program, counts down before a play moves
// again, runs the options and controls screens, keeps settings.ini, plays the
// music the soundtrack asks for and draws the feedback layer. While paused or
// counting down no logic frame runs at all, so every timer, motion and spawn
// waits exactly where it was (and replays are unchanged by a pause).
#pragma once
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/feedback.h"
#include "app/menu.h"
#include "app/soundtrack.h"
#include "play/play_state.h"
#include "runtime/engine/frame_clock.h"
#include "runtime/game/settings.h"

namespace hp {

class Runtime;
class Backend;

class Shell {
 public:
  Shell(Runtime& r, Backend& b, Clock& clock = system_clock());
  // Reads settings.ini (a damaged one is reported on the debug channel) and
  // hands the options to the backend.
  void start();
  // One pass of the game's frame loop: events, the logic frames due, a
  // picture. frame_limit (when 0 or more) is the last logic frame to run.
  // False when the window closed. Two drivers share it: a person at the
  // window (frames paced by the clock, the overlay on P, blended pictures),
  // and a scripted run (below).
  bool step(long frame_limit = -1);
  // Drives the loop as a scripted run: one logic frame a pass as fast as the
  // machine goes, every event straight to the game (no one is there to pause
  // it), the picture drawn as the frame ran. before_frame (may be empty) is
  // called with each frame's number just before it runs.
  void drive_scripted(std::function<void(long frame)> before_frame);

  // Pictures of the count from 3 to 1 shown before a resumed play moves.
  static constexpr int resume_countdown_frames = 72;

  bool paused() const { return screen_ != Screen::none; }
  // A menu on show, or the count before the play moves again.
  bool frozen() const { return paused() || countdown_ > 0; }
  int countdown() const { return countdown_; }
  void pause();
  // Back to the play; a play scene counts down first.
  void resume();
  // The options screen on its own (from the title's options button).
  void open_options();
  const Settings& settings() const { return settings_; }
  void set_settings(const Settings& s);  // applies and saves
  const Feedback& feedback() const { return feedback_; }
  // The music's level while an overlay is up: lowered, not stopped.
  static constexpr double overlay_music_level = 0.35;
  // The menu on show, or null.
  const Menu* menu() const { return screen_ == Screen::none ? nullptr : &menu_; }
  // Takes one event as if it had come from the backend.
  void handle(const InputEvent& e);

 private:
  enum class Screen { none, pause, options, controls, capture, confirm };
  // A question before something that cannot be undone.
  struct Confirm {
    std::string title, detail, yes;
    Icon icon = Icon::quit;
    std::function<void()> act;
    Screen back_to = Screen::pause;
    int back_focus = 0;
  };
  void ask(Confirm c);
  void resume_now(bool count_down);
  void quit_game();
  void window_closed();
  void change_display(const Settings& n);
  void change_nickname();
  void show(Screen s);
  void build_menu();
  void back();
  void save();
  void restart_level();
  void quit_to_title();
  bool in_play() const;
  bool on_title() const;
  void track_scene();
  void draw(double blend);
  void draw_countdown(Renderer& out) const;
  bool logic_frame(long frame_limit);

  Runtime& r_;
  Backend& b_;
  FrameClock clock_;
  Settings settings_;
  Feedback feedback_;
  Soundtrack soundtrack_;
  double best_endless_ = 0;  // the best endless score on this machine
  Menu menu_;
  Screen screen_ = Screen::none;
  Screen options_return_ = Screen::none;  // where Back leads from the options
  int capture_action_ = 0;
  bool capture_pad_ = false;
  bool quit_ = false;
  Confirm confirm_;
  int countdown_ = 0;     // pictures left before the play moves again
  int hover_settle_ = 0;  // pictures in which pointer motion is a window's change, not the player's
  // The play state as a level began, so a restart from the overlay starts it
  // as it was entered rather than with what was won since.
  PlayState entry_state_;
  long entry_ = -1;  // the scene entry it belongs to
  std::vector<InputEvent> events_;
  bool scripted_ = false;
  std::function<void(long)> before_frame_;
};

}  // namespace hp
