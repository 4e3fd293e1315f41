// The game-over screen laid over the frozen play scene: it stops play, asks
// for advertisements, shows the score and offers the menu (left) and retry
// (right) buttons. `deathgamemode2` is the campaign's death handler.
#pragma once
#include "runtime/engine/entity.h"

namespace hp {

class p1;

class game_over : public Entity {
 public:
  void on_create() override;
  void on_input() override;
  void on_draw() override;

  // The button areas below its position, bounds exclusive.
  bool in_menu_area(double px, double py) const;
  bool in_retry_area(double px, double py) const;

  // Which area the keys and the pad have focused: retry first, so a death is
  // one key away from trying again.
  enum Area { menu_area, retry_area };
  Area focused() const { return focus_; }
  // Frames from its creation before Enter or Space count (a second): a player still
  // firing when the run ends sees the score instead of a retry at once.
  static constexpr long key_settle = 60;

 private:
  void act(Area a);
  Area focus_ = retry_area;
  long created_ = 0;
};

// Campaign: no spare lives, so every death ends the play.
void deathgamemode2(p1& player);

}  // namespace hp
