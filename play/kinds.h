// The play field's rows of the kind table.
#pragma once
#include "runtime/engine/kinds.h"

namespace hp {
void register_play_kinds(KindRegistry& reg);
}
