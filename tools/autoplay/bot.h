// The autoplay bot: clears a level of the headless game by its input alone.
// It looks at the field as a player does (what stands where, and of what
// kind; speeds it works out from one frame to the next), walks clear of
// what would hit it, walks under a target and fires. When it dies or runs out
// of time it uses the core's determinism to try again: the run is re-played
// from the start with the same inputs up to some frames before the fault, and
// goes on from there with its choices shaken up. A level it cannot clear
// within its budget of frames is given up, with the furthest it got.
//
// In its human mode it plays as a person does instead: it acts on what it saw
// some frames ago, stops a little off where it meant to, fires a little late
// and never goes back; each try from the start either clears or fails, which
// is what the campaign's curve is measured by.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "app/setup.h"
#include "flow/score_client.h"
#include "runtime/engine/runtime.h"
#include "runtime/game/replay_file.h"

namespace hp::autoplay {

struct Budget {
  long frames = 4'000'000;    // game frames it may play over all attempts
  long level_frames = 40000;  // frames one attempt may take before it counts as stuck
  int decide_every = 1;       // endless: frames between the bot's choices (a person's pace)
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

// A person's limits.
struct Human {
  int delay = 15;       // frames between seeing and acting (a person: 12 to 15)
  int stop_error = 12;  // it stops up to this many pixels either side of where it aims
  int fire_late = 6;    // a shot it decides on is fired 0 to this many frames later
};

struct Try {
  bool cleared = false;
  long frames = 0;  // to the banner when cleared, else to the death or the end of time
  bool died = false;
  int shots = 0;
};

// One try at scene `index` from `seed`, played from the start to its end
// without going back. `budget.level_frames` bounds it.
Try human_try(Runtime& r, int index, std::uint64_t seed, const Human& human, const Budget& budget);

// Plays scene `index` of r's scene order from `seed`. r holds the game's
// kinds, sprites and scenes.
Outcome clear_level(Runtime& r, int index, std::uint64_t seed, const Budget& budget);

// An endless run under a service's ticket that stays alive for `frames`
// frames and then stops playing until its game over: a long honest run, as a
// verifying service is sent one. Each attempt is a game of its own on this
// thread (the ticket seeds its stream at the endless scene's entry, as a
// real run's ticket does); what it saves goes to `data_dir`. `budget.frames`
// bounds the frames over all attempts. `replay` is the take up to the game
// over; `lasted` says the run stayed alive as long as asked.
struct Endless {
  bool lasted = false;
  ReplayFile replay;
  double coins = 0;
  long frames_played = 0;
  int attempts = 0;
  long furthest = 0;
  std::string why;
};
Endless survive_endless(const std::shared_ptr<const GameData>& data, const RunTicket& ticket, long frames,
                        const Budget& budget, const std::string& data_dir);

}  // namespace hp::autoplay
