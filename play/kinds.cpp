#include "kinds.h"

#include "balls.h"
#include "items.h"
#include "walls.h"

namespace hp {

void register_play_kinds(KindRegistry& reg) {
  reg.add<ball_parent>("ball_parent", "ball1");
  reg.add<ball1, ball_parent>("ball1", "ball1");
  reg.add<ball2, ball_parent>("ball2", "ball2");
  reg.add<ball3, ball_parent>("ball3", "ball3");
  reg.add<goldball, ball_parent>("goldball", "goldball");
  reg.add<blueball, ball_parent>("blueball", "blueball");
  reg.add<purplebig, ball_parent>("purplebig", "purplebig");
  reg.add<purplesmall, ball_parent>("purplesmall", "purplesmall");
  reg.add<egg, ball_parent>("egg", "egg");
  reg.add<monster1, ball_parent>("monster1", "monster1");
  reg.add<jitterball, ball_parent>("jitterball", "jitterball");

  reg.add<wall_parent>("wall_parent", "wall_parent");
  reg.add<wall1, wall_parent>("wall1", "wall1");
  reg.add<wall_moving, wall_parent>("wall_moving", "wall_moving");
  reg.add<wall_steel, wall_parent>("wall_steel", "wall_steel");

  reg.add<coin>("coin", "coin");
  reg.add<fruit, coin>("fruit", "fruit");
}

}  // namespace hp
