// The game's own pieces that the engine's backends read: the action
// bindings (walk, fire, back, pause), the options kept in settings.ini, and
// the replay file with its coins and lives.
#pragma once
#include "runtime/game/bindings.h"
#include "runtime/game/replay_file.h"
#include "runtime/game/settings.h"
