#include "play_state.h"

namespace hp {

namespace {
PlayState g_state;
}

PlayState& ps() { return g_state; }
void reset_play_state() { g_state = PlayState{}; }

}  // namespace hp
