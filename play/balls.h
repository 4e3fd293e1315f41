// The ten ball kinds. A ball moves itself once per frame while `ballmove` is 1:
// `ball_step` (gravity arcs) or `ball_step2` (the straight zig-zag of
// `purplesmall`), each ending in a wall rebound, `bounce` or `bounce2`.
#pragma once
#include <string>

#include "runtime/entity.h"

namespace hp {

class ball_parent : public Entity {
 public:
  std::string type;  // the kind as the motion and hit routines know it
  int dir = 1;       // 1 right, 2 left; anything else holds the ball still
  double yy = 0;     // vertical speed, positive downward
  int hp = 0;        // hits taken (blue ball)

  void on_step() override;
  void on_draw() override;
  void fields(FieldVisitor& v) override;

 protected:
  // Heading at creation, by x.
  void heading_rule_a();  // x > 399 heads left
  void heading_rule_b();  // x > 400 heads left
  void heading_rule_c();  // x < 400 right, x > 400 left, no default
  void heading_rule_d();  // x < 400 right, x > 399 left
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

// The floor rebound speed of a ball type; false when the type has none.
bool floor_rebound(ball_parent& b, double& yy);

}  // namespace hp
