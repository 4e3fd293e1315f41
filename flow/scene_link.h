// A stand-in for screens not built yet: shows a line of text and leads on to
// a scene, after a delay or when the player presses fire or clicks.
#pragma once
#include <string>

#include "runtime/entity.h"

namespace hp {

class scene_link : public Entity {
 public:
  int target = 4;        // scene index to go to
  int delay = 0;         // frames; 0 waits for the player
  int quit_on_back = 0;  // the back key ends the program (title scene)
  int set_coins = -1;    // when 0 or more, the run's coins on entering
  int set_lives = -1;    // when 0 or more, the spare lives on entering
  std::string text;
  void on_placed() override;
  void on_create() override;
  void on_input() override;
  void on_timer(int n) override;
  void on_draw() override;
  void fields(FieldVisitor& v) override;

 private:
  bool armed_ = false;
};

}  // namespace hp
