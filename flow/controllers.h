// The controllers of a play scene: `main_control` (play-state defaults, touch
// regions, gold-ball and fruit spawns, back key), `level_start` (countdown),
// `control` (campaign clear check), `level_end` (cleared banner) and `gui`
// (HUD). The advertising controller every play scene holds is in ads.h.
#pragma once
#include <string>
#include <vector>

#include "ads.h"
#include "runtime/engine/entity.h"

namespace hp {

class main_control : public Entity {
 public:
  void on_create() override;
  void on_timer(int n) override;
  void on_input() override;
  void on_draw() override {}
};

// The title the countdown card shows for the scene running.
std::string start_card_title();

class level_start : public Entity {
 public:
  void on_create() override;
  void on_timer(int n) override;
  void on_draw() override;

 private:
  void start_play();
};

class control : public Entity {
 public:
  void on_create() override;
  void on_timer(int n) override;
  void on_draw() override {}

 private:
  void end_level();
};

class level_end : public Entity {
 public:
  void on_create() override;
  void on_timer(int n) override;
};

class gui : public Entity {
 public:
  void on_draw() override;
};

// The first level's lesson: how to walk and fire, with the keys the player
// has bound now, shown through the countdown and the first seconds of play.
class controls_hint : public Entity {
 public:
  void on_create() override;
  void on_step() override;
  void on_draw() override;
  const std::vector<std::string>& lines() const { return lines_; }

 private:
  void read_bindings();
  std::vector<std::string> lines_;
  int age_ = 0;
};

// "Left / A": the keyboard keys among an action's sources, for a person to read.
std::string keys_text(const std::vector<std::string>& sources);

// True while any of the kinds that keep a campaign level running exists.
bool level_balls_left();

}  // namespace hp
