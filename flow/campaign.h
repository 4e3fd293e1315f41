// The campaign's progress and world selection: `loadlevel` and `savegame`
// (gamestatus.ini, section game, key world), the world-selection scene's
// creation (`select_control`), the 19 `world_button`s, a `back_button` for
// the pointer, the end scene of each world (`world_end`) and the `finale`
// after world 19's last level.
#pragma once
#include <string>
#include "runtime/engine/entity.h"

namespace hp {

constexpr int world_count = 19;

// Scene index of world n's first level scene: each world owns six indices.
constexpr int first_level_index(int n) { return 4 + 6 * (n - 1); }

// A stored progress as the buttons read it: whole, 1 to 19; anything that is
// not a number reads as 1.
int clamp_world(double stored);
void loadlevel();
void savegame();

// World selection's own controller: the hint, the greeting of a world just
// opened, and the answer a locked world gives.
class select_control : public Entity {
 public:
  static constexpr int greet_frames = 240;
  int opened = 0;  // the world greeted, 0 once the greeting is over
  std::string note;
  int note_frames = 0;
  void on_create() override;
  void on_step() override;
  void on_timer(int t) override;
  void on_draw() override;
  // Shows a line at the foot of the screen for a few seconds.
  void say(const std::string& text);
};

class world_button : public Entity {
 public:
  int n = 1;          // the world
  int levelgoto = 4;  // its first level scene
  double i = 0;       // grow-in phase, 0 to 2
  void on_create() override;
  void on_placed() override;
  void on_step() override;
  void on_input() override;
  void on_timer(int t) override;
  void on_draw() override;
  void fields(FieldVisitor& v) override {
    v.field("n", n);
    v.field("levelgoto", levelgoto);
    v.field("i", i);
  }
  bool open() const { return image_frame() == 1; }
  bool grown() const { return i >= 2; }

 private:
  void show_lock_state();
};

// Leads back to the title scene, 40 frames after a release over it.
class back_button : public Entity {
 public:
  void on_create() override;
  void on_input() override;
  void on_timer(int t) override;
  void on_draw() override;
};

// World n's end scene: opens world n + 1, stores and reports it, and goes
// back to world selection. Progress never goes down: finishing an early
// world again keeps what later worlds opened.
class world_end : public Entity {
 public:
  int n = 0;
  void on_placed() override;
  void on_draw() override {}
  void fields(FieldVisitor& v) override { v.field("n", n); }
};

// After the last world: a short farewell, then back to world selection.
class finale : public Entity {
 public:
  void on_create() override;
  void on_input() override;
  void on_timer(int t) override;
  void on_draw() override;
};

}  // namespace hp
