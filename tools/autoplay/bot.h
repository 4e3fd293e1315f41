// The autoplay bot: clears a level of the headless game by its input alone.
// It looks at the field as a player does (what stands where, and of what
// kind; speeds it works out from one frame to the next), walks clear of
// what would hit it, walks under a target and fires. When it dies or runs out
// of time it uses the core's determinism to try again: the run is re-played
// from the start with the same inputs up to some frames before the fault, and
// goes on from there with its choices shaken up. A level it cannot clear
// within its budget of frames is given up, with the furthest it got.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "runtime/engine/runtime.h"
#include "runtime/game/replay_file.h"

namespace hp::autoplay {

struct Budget {
  long frames = 4'000'000;    // game frames it may play over all attempts
  long level_frames = 40000;  // frames one attempt may take before it counts as stuck
};

struct Outcome {
  bool cleared = false;
  ReplayFile replay;       // the winning take (cleared, up to the next scene)
  long frames_played = 0;  // over every attempt
  int attempts = 0;
  int shots = 0;      // hooks fired in the winning run
  long furthest = 0;  // the latest frame any attempt reached alive
  std::string why;    // when not cleared
};

// Plays scene `index` of r's scene order from `seed`. r holds the game's
// kinds, sprites and scenes.
Outcome clear_level(Runtime& r, int index, std::uint64_t seed, const Budget& budget);

}  // namespace hp::autoplay
