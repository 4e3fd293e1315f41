#include "play_state.h"

#include "runtime/runtime.h"

namespace hp {

namespace {
PlayState g_state;
}

PlayState& ps() { return g_state; }
void reset_play_state() { g_state = PlayState{}; }

bool play_over() {
  Runtime& r = rt();
  for (const char* k : {"level_end", "game_over"}) {
    KindId id = r.kinds().find(k);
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
