// Hazards: the ball seed `createball`, which sinks and hatches a big ball; the
// boss `boss1`, which wanders, sheds balls and breaks into five after its
// sixteenth hit; the `bug`, which hovers above the player and gives birth to
// chasers (`sperm`) that home in on the player.
#pragma once
#include <string>

#include "runtime/engine/entity.h"

namespace hp {

class hook;
class bomb_piece;
class wall_parent;

class createball : public Entity {
 public:
  int t = 0;  // frames it has sunk
  void on_step() override;
  void fields(FieldVisitor& v) override { v.field("t", t); }
  void touch_hook(hook& h);
  void touch_bomb(bomb_piece& b);  // a blast hatches seeds as a hook does

 private:
  void hatch();
};

class boss1 : public Entity {
 public:
  double sx = 0;    // home x
  int energy = 15;  // breaks when it falls below 0
  double xx = 0;    // target x
  void on_create() override;
  void on_timer(int n) override;
  void on_step() override;
  void fields(FieldVisitor& v) override;
  void touch_hook(hook& h);
};

// Bug and chaser share their steering toward the target point (xx, yy). No
// play-state value stops them: they fly on through the countdown, a freeze and
// the banners, which hold only the balls, seeds and the boss.
class flyer : public Entity {
 public:
  double xx = 0, yy = 0;
  std::string type = "sperm";
  void fields(FieldVisitor& v) override;

 protected:
  void steer(double rotation);
};

class bug : public flyer {
 public:
  void on_create() override;
  void on_timer(int n) override;
  void on_step() override;
};

class sperm : public flyer {
 public:
  void on_create() override;
  void on_timer(int n) override;
  void on_step() override;
  void touch_wall(wall_parent& w);
};

}  // namespace hp
