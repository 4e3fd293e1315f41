// The controllers of a play scene: `main_control` (play-state defaults, touch
// regions, gold-ball and fruit spawns, back key), `level_start` (countdown),
// `control` (campaign clear check), `level_end` (cleared banner), `gui` (HUD),
// and `ad_control`, which takes interstitial requests through `showad`.
#pragma once
#include "runtime/entity.h"

namespace hp {

class main_control : public Entity {
 public:
  void on_create() override;
  void on_timer(int n) override;
  void on_input() override;
  void on_draw() override {}
};

class level_start : public Entity {
 public:
  void on_create() override;
  void on_timer(int n) override;
  void on_draw() override;
};

class control : public Entity {
 public:
  void on_create() override;
  void on_timer(int n) override;
  void on_draw() override {}

 private:
  void end_level();
};

class level_end : public Entity {
 public:
  void on_create() override;
  void on_timer(int n) override;
};

class gui : public Entity {
 public:
  void on_draw() override;
};

class ad_control : public Entity {
 public:
  int showad = 0;    // set to 1 by others to ask for an interstitial
  int requests = 0;  // interstitial requests taken so far
  void on_step() override;
  void on_draw() override {}
  void fields(FieldVisitor& v) override {
    v.field("showad", showad);
    v.field("requests", requests);
  }
};

// Ask the advertising controller for an interstitial; lost when none exists.
void request_interstitial();
// True while any of the kinds that keep a campaign level running exists.
bool level_balls_left();

}  // namespace hp
