// The road through the whole game as recorded runs: a first start that
// answers the nickname prompt and goes on to the title, then either the
// campaign (world 1's first level cleared, then the back key twice to quit)
// or the endless mode (three lives lost, the game-over menu back to the
// title). A pilot clicks what the scenes show and plays the level.
#pragma once
#include <functional>
#include <vector>

#include "runtime/engine/input.h"
#include "runtime/engine/runtime.h"

namespace hp::replay {

enum class Road { campaign, endless };

// The nickname the recorded first starts answer with, and what is stored.
constexpr const char* road_answer = "Ace Pilot 2000";
constexpr const char* road_name = "AcePilot20";
// Frames the endless run stays on the title after its return.
constexpr long road_title_tail = 120;

// The pilot for one run, to hand to run() as its `decide`.
std::function<void(Runtime&, long, std::vector<InputEvent>&)> road_pilot(Road road);

}  // namespace hp::replay
