// Pick-ups and the powers they give. A pick-up falls to the floor, blinks
// near the end of its life and is used up by the player's touch, which applies
// the effect of the first pick-up kind the player overlaps. The effects are
// entities: the timed indicators (`freeze`, `double_hook`, `triple_hook`,
// `multi_hook`), the radial `bomb_piece`s, the `shield` and the `pet`.
#pragma once
#include "runtime/engine/entity.h"

namespace hp {

class ball_parent;
class createball;

class pickup_parent : public Entity {
 public:
  void on_step() override;  // falls 3 px a frame to the floor; blinks in its last 50 frames
  void on_timer(int n) override;
  // "life": the frames left; a scene may give a placed pick-up a longer one,
  // since its life would otherwise run out during the countdown.
  void fields(FieldVisitor& v) override { v.field("life", timer[0]); }

 protected:
  void start_life(int frames);
};

class freeze_pickup : public pickup_parent {
 public:
  void on_create() override;
};
class doublehook_pickup : public pickup_parent {
 public:
  void on_create() override;
};
class bomb_pickup : public pickup_parent {
 public:
  void on_create() override;
};
class shield_pickup : public pickup_parent {
 public:
  void on_create() override;
};
class pet_pickup : public pickup_parent {
 public:
  void on_create() override;
};

// The indicators stand at the top of the field and write the play state when
// they start and when they run out; they show their time left as a bar and
// blink in their last 100 frames.
class indicator : public Entity {
 public:
  void on_step() override;
  void on_draw() override;

 protected:
  int life_ = 1;
};

class freeze : public indicator {
 public:
  void on_create() override;
  void on_timer(int n) override;
};

class hook_indicator : public indicator {
 public:
  void on_timer(int n) override;
  // Shown only while the rules allow its hooks: the countdown's start or end,
  // or a cleared level, may hold `playershoot` elsewhere meanwhile.
  void on_draw() override;
  int shots() const { return shots_; }

 protected:
  void start(int shots);
  int shots_ = 1;
};
class double_hook : public hook_indicator {
 public:
  void on_create() override;
};
class triple_hook : public hook_indicator {
 public:
  void on_create() override;
};
class multi_hook : public hook_indicator {
 public:
  void on_create() override;
};

class bomb_piece : public Entity {
 public:
  void on_create() override;
  void on_step() override;
  void on_timer(int n) override;
  void touch_ball(ball_parent& b);
};

class shield : public Entity {
 public:
  void on_step() override;
  void touch_ball(ball_parent& b);
};

class pet : public Entity {
 public:
  void on_create() override;
  void on_step() override;
  void on_timer(int n) override;
  void touch_ball(ball_parent& b);
};

// The five effects, applied at the player's position.
void apply_freeze();
void apply_hook_upgrade();
void apply_bomb(double x, double y);
void apply_shield(double x, double y);
void apply_pet(double x, double y);

}  // namespace hp
