// The player `p1`, who walks the floor, fires hooks, collects items and dies
// on a ball's touch, and the `hook` it fires, which rises and pops the first
// ball, chaser or bug it meets.
#pragma once
#include "runtime/engine/entity.h"

namespace hp {

class ball_parent;
class coin;
class pickup_parent;
class wall_parent;
class sperm;
class bug;

class p1 : public Entity {
 public:
  int death = 0;  // 1 from a fatal touch until a revive

  void on_create() override;
  void on_step() override;
  void on_timer(int n) override;
  void fields(FieldVisitor& v) override { v.field("death", death); }

  void touch_coin(coin& c);
  void touch_pickup(pickup_parent& p);
  void touch_ball(ball_parent& b);
  void touch_chaser(sperm& s);

 private:
  void shoot();
};

class hook : public Entity {
 public:
  void on_create() override;
  void on_step() override;
  void on_draw() override;

  void touch_wall(wall_parent& w);
  void touch_chaser(sperm& s);
  void touch_bug(bug& b);
  void touch_ball(ball_parent& b);

 private:
  void fit_mask();  // the mask covers the tip and the chain down to where it was fired
};

// The death handler of each game mode, run on the player 100 frames after its
// death. The flow layer installs them; a mode without one leaves the player
// lying where it fell.
using DeathHandler = void (*)(p1& player);
void set_death_handler(int gamemode, DeathHandler h);
// The handlers a game's flow installed, by game mode.
struct PlayHooks {
  DeathHandler death[3] = {nullptr, nullptr, nullptr};
};

// Whether the hooks allowed by `playershoot` leave room for one more.
bool may_fire(int playershoot, int hooks_in_flight);

}  // namespace hp
