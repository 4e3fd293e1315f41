/*
 * Gives access to the current game's play state and tells from the entities present whether a
 * banner or end screen shows.
 */
#include "play_state.h"

#include "runtime/engine/current.h"
#include "runtime/engine/runtime.h"

namespace hp {

PlayState& ps() { return Current<PlayState>::get(); }
void reset_play_state() { ps() = PlayState{}; }

bool play_over() {
  Runtime& r = rt();
  for (const char* k : {"level_end", "game_over"}) {
    KindId id = r.kinds().find(k);
    // A negative id counts as not showing.
    if (id >= 0 && r.exists(id)) return true;
  }
  return false;
}

bool countdown_running() {
  Runtime& r = rt();
  KindId id = r.kinds().find("level_start");
  return id >= 0 && r.exists(id);
}

}  // namespace hp
