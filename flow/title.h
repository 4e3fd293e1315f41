// Start-up and title: the nickname check `name_prompt` and the progress read
// of the start-up scene (`boot_control`), the title scene's own creation
// (`title_control`), its two buttons `start` (endless) and `startlevel`
// (campaign), and the decoration kinds that only move or animate.
#pragma once
#include <string>

#include "runtime/engine/entity.h"

namespace hp {

extern const char* const nickname_question;

// The answer as stored: its first 12 characters, then only the letters
// A-Z, a-z and digits of those.
std::string nickname_from_answer(const std::string& answer);
// name.ini, section player, key name; empty when missing.
std::string read_nickname();
void write_nickname(const std::string& name);

class name_prompt : public Entity {
 public:
  void on_create() override;
  void on_timer(int n) override;
  void on_draw() override {}
};

// The start-up scene's creation code: reads the stored progress.
class boot_control : public Entity {
 public:
  void on_create() override;
  void on_draw() override;
};

// The title scene's creation code: resets the run, asks for an interstitial
// and, where ads are shown, a banner. Draws the nickname and the controls.
class title_control : public Entity {
 public:
  void on_create() override;
  void on_draw() override;
};

// A title button: acts on the first release over it, shows its pressed frame
// and leaves 40 frames later. A new press of the back key ends the program.
class title_button : public Entity {
 public:
  void on_create() override;
  void on_input() override;
  void on_timer(int n) override;
  void on_draw() override;

 protected:
  virtual void leave() = 0;
};

class start : public title_button {
 protected:
  void leave() override;
};

class startlevel : public title_button {
 protected:
  void leave() override;
};

class laoding : public Entity {
 public:
  void on_create() override { image_speed = 0.2; }
};

class promo_p1 : public Entity {
 public:
  void on_create() override { image_speed = 0.1; }
};

class promo_coin : public Entity {
 public:
  void on_create() override;
};

// A ball rising behind the title, drifting sideways by a random walk and
// coming back in from below once it has left at the top.
class promo_ball : public Entity {
 public:
  void on_create() override { image_alpha = 0.55; }
  void on_step() override;

 protected:
  virtual double rise() const { return 0.2; }
};

class promo_ball1 : public promo_ball {
 protected:
  double rise() const override { return 0.4; }
};

class promo_ball2 : public promo_ball {
 protected:
  double rise() const override { return 0.6; }
};

}  // namespace hp
