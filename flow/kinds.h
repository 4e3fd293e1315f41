// The game flow's rows of the kind table, and the whole game's table.
#pragma once
#include "runtime/engine/kinds.h"

namespace hp {
void register_flow_kinds(KindRegistry& reg);
// Play field and game flow together.
void register_game_kinds(KindRegistry& reg);
}  // namespace hp
