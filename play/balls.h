// The ten ball kinds. A ball moves itself once per frame while `ballmove` is 1:
// `ball_step` (gravity arcs) or `ball_step2` (the straight zig-zag of
// `purplesmall`), each ending in a wall rebound, `bounce` or `bounce2`.
#pragma once
#include <string>
#include <vector>

#include "runtime/engine/entity.h"

namespace hp {

class KindRegistry;
struct BallKind;

class ball_parent : public Entity {
 public:
  std::string type;  // the kind as the motion and hit routines know it
  int dir = 1;       // 1 right, 2 left; anything else holds the ball still
  double yy = 0;     // vertical speed, positive downward
  int hp = 0;        // hits taken (blue ball)

  void on_step() override;
  void on_draw() override;
  void fields(FieldVisitor& v) override;
  // The row that answers for this ball's `type` now; null for a type of no row.
  const BallKind* rules() const;

 protected:
  // Heading at creation, by x.
  void heading_rule_a();  // x > 399 heads left
  void heading_rule_b();  // x > 400 heads left
  void heading_rule_c();  // x < 400 right, x > 400 left, no default
  void heading_rule_d();  // x < 400 right, x > 399 left

 private:
  mutable const BallKind* rules_ = nullptr;
  mutable std::string rules_type_;
};

class ball1 : public ball_parent {
 public:
  void on_create() override;
};
class ball2 : public ball_parent {
 public:
  void on_create() override;
};
class ball3 : public ball_parent {
 public:
  void on_create() override;
};
class goldball : public ball_parent {
 public:
  void on_create() override;
};
class blueball : public ball_parent {
 public:
  void on_create() override;
  void on_placed() override { image_index = hp; }  // a scene may place it worn
};
class purplebig : public ball_parent {
 public:
  void on_create() override;
};
class purplesmall : public ball_parent {
 public:
  void on_create() override;
  void on_step() override;
};
class egg : public ball_parent {
 public:
  void on_create() override;
};
class monster1 : public ball_parent {
 public:
  void on_create() override;
};
class jitterball : public ball_parent {
 public:
  void on_create() override;
  void on_timer(int n) override;
};

// Motion routines acting on the ball given.
void ball_step(ball_parent& b);
void ball_step2(ball_parent& b);
void bounce(ball_parent& b);
void bounce2(ball_parent& b);

// The sprite a ball kind is drawn with (of its own name): its frame size and
// frame count. Every ball stands on its bottom centre and collides as the
// ellipse of its frame; a round one is drawn as a full disc.
struct BallSprite {
  int width, height, frames;
  bool round;
};

// What a ball kind is and does, one row per kind (balls.cpp holds the table);
// the bot, the asset generator's test and the campaign test read these rows.
// The motion and the hit follow a ball's `type`, which a scene file may set to
// another kind's name: a row answers for the type of its own name. The level
// clear counts by kind. Adding a ball kind: its class above, its row, its
// sprite in the asset generator.
struct BallKind {
  const char* name;                              // the kind's name in scene files and dumps
  void (*add)(KindRegistry&, const char* name);  // registers the kind on ball_parent
  const char* type;       // the `type` its create handler gives (its name, but the jitter ball's)
  bool counts_for_clear;  // the level is not cleared while one is left
  // The `yy` a floor bounce gives, or no_rebound. Where the rule draws the
  // bounce at random, this is the usual one and draw_rebound the rule.
  double rebound;
  double (*draw_rebound)();
  bool walks_in_low_zone;           // false: below the low zone it only falls (monster1)
  bool leaves_at_right;             // goes at the right edge instead of turning (goldball)
  double coins, burst;              // what a hit adds to `coins`, and the size of its burst
  bool (*after_hit)(ball_parent&);  // splits, sheds or wears; true when the ball is spent. Null: spent
  BallSprite sprite;
};
constexpr double no_rebound = 0;
const std::vector<BallKind>& ball_kinds();
// The row that answers for a type; null for a type of no row.
const BallKind* ball_kind_of_type(const std::string& type);
void register_ball_kinds(KindRegistry& reg);

// The floor rebound speed of a ball type; false when the type has none.
bool floor_rebound(ball_parent& b, double& yy);

}  // namespace hp
