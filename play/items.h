// Items a hit or the play-scene controller leaves: the coin, and the fruit,
// which is scored like a coin.
#pragma once
#include "runtime/engine/entity.h"

namespace hp {

class coin : public Entity {
 public:
  double value = 10;  // added to `coins` when collected
  double yy = 0;
  int dir = 1;
  void on_create() override;
  void on_step() override;
  void on_timer(int n) override;
  void fields(FieldVisitor& v) override;
};

class fruit : public coin {
 public:
  void on_create() override;
  void on_step() override;
  void on_timer(int n) override;
};

}  // namespace hp
