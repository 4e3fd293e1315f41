// Walls: balls rebound from any kind based on `wall_parent`; hooks tell the
// brick, moving and steel walls apart by exact kind. `wall_bit` is the debris
// of a broken brick.
#pragma once
#include "runtime/engine/entity.h"

namespace hp {

class wall_parent : public Entity {};
class wall1 : public wall_parent {};
class wall_steel : public wall_parent {};
class wall_moving : public wall_parent {
 public:
  void on_create() override;
  void on_step() override;  // steps its flash back from frame 9 to 0
};

class wall_bit : public Entity {
 public:
  double yy = 0;  // vertical speed, grows 0.3 a frame
  double xx = 0;  // horizontal speed
  double r = 0;   // spin, degrees a frame
  void on_create() override;
  void on_step() override;
  void on_timer(int n) override;
  void fields(FieldVisitor& v) override;
};

}  // namespace hp
