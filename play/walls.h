// Walls: balls rebound from any kind based on `wall_parent`; hooks tell the
// brick, moving and steel walls apart by exact kind.
#pragma once
#include "runtime/entity.h"

namespace hp {

class wall_parent : public Entity {};
class wall1 : public wall_parent {};
class wall_steel : public wall_parent {};
class wall_moving : public wall_parent {
 public:
  void on_create() override;
  void on_step() override;  // steps its flash back from frame 9 to 0
};

}  // namespace hp
