// The play-state globals every entity reads each frame.
#pragma once
#include <string>

#include "runtime/engine/entity.h"

namespace hp {

struct PlayState {
  double coins = 0;    // score of the current run
  int lives = 2;       // spare lives
  int playermove = 1;  // the player may move and shoot
  // A scene without controllers (a bare scene file) plays at once; play
  // scenes set these from their controllers.
  int playershoot = 1;      // hooks allowed: 0 none, 1..3 at once, 4 no limit
  int ballmove = 1;         // balls, seeds and the boss advance
  int playercollision = 1;  // ball contact kills; shield and pet pop
  int gamemode = 2;         // 1 endless, 2 campaign
  int world = 1;            // highest open world
  std::string playername;
  // The world a world's end scene has just opened, for world selection to
  // greet once (0 for none). Not a rule's value: neither dumped nor digested.
  int just_opened = 0;

  void fields(FieldVisitor& v) {
    v.field("coins", coins);
    v.field("lives", lives);
    v.field("playermove", playermove);
    v.field("playershoot", playershoot);
    v.field("ballmove", ballmove);
    v.field("playercollision", playercollision);
    v.field("gamemode", gamemode);
    v.field("world", world);
    v.field("playername", playername);
  }
};

// True while the level-cleared banner or the game-over screen shows: play is
// over and nothing on the field may still change its outcome. (Those kinds
// belong to the game flow; they are looked up by name.)
bool play_over();

// True while a play scene's countdown banner shows.
bool countdown_running();

// The play state of the game running on this thread (runtime/engine/current.h).
PlayState& ps();
void reset_play_state();

}  // namespace hp

namespace hp {
// The version of the play rules. A recorded replay holds only under the rules
// it was made with: raise this with every change that alters how a run plays.
constexpr int rules_version = 4;
}  // namespace hp
