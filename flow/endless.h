// The endless mode: the spawner `control_b`, which drops ball seeds at an
// interval shrinking from 450 frames to 100 and forces a drop soon after the
// field runs empty, and the mode's death handler `deathgamemode1`: a spare
// life clears the player's surroundings, the last death reports the score.
#pragma once
#include "flow/score_client.h"
#include "runtime/engine/entity.h"

namespace hp {

class p1;

class control_b : public Entity {
 public:
  int level = 450;  // the spawn interval in frames, never below 100
  void on_create() override;
  void on_timer(int n) override;
  void on_draw() override {}
  void fields(FieldVisitor& v) override { v.field("level", level); }
};

// The interval that follows `level` after one spawn draw.
int shrink_spawn_interval(int level);

// Radius of the circle around the player that a spent life clears.
constexpr double revive_clear_radius = 200;

// Whether an entity's bounding box reaches into the circle.
bool box_meets_circle(const Entity& e, double cx, double cy, double r);

void deathgamemode1(p1& player);

// Called as the endless scene is entered, before anything in it draws: a
// ticket held from the service seeds the run's stream (so the service can
// play it again from the same seed) and is handed back; none leaves the
// stream as it was, a local seed. Under a fixed seed (--seed) no ticket is
// taken.
class Runtime;
RunTicket arm_endless_run(Runtime& r);

}  // namespace hp
