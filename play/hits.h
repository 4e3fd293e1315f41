// What a hit does: `ball_hit` pops, splits, hatches, sheds coins or wears a
// ball down, then rolls the coin and pick-up drops at the hitter's position.
// `bit2` is the burst a pop leaves; `bit` a spark kind nothing creates yet.
#pragma once
#include "runtime/engine/entity.h"

namespace hp {

class ball_parent;

// Run from a hitter's contact with a ball; the hitter decides its own fate.
void ball_hit(Entity& hitter, ball_parent& ball);

// The two drop rolls of every hit, made at (x, y).
void drop_coin(double x, double y);
void drop_pickup(double x, double y);

class bit2 : public Entity {
 public:
  double size = 1;     // scale on both axes; grows 1 % a frame
  double draw_dy = 0;  // drawn this far above its position (a ball's middle lies above its base)
  void on_create() override;
  void on_step() override;
  void on_timer(int n) override;
  void on_draw() override;
  void fields(FieldVisitor& v) override { v.field("size", size); }
};

// Create a burst of the given size at (x, y).
bit2* make_burst(double x, double y, double size, double draw_dy = 0);

class bit : public Entity {
 public:
  void on_create() override;
  void on_timer(int n) override;
};

}  // namespace hp
