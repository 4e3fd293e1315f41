// What the music does as the play goes on: the title's theme on the title,
// each world's own theme in its levels, the boss theme from the moment a
// boss is on the field until the scene ends, the endless theme in endless
// runs (a layer more intense as the spawner speeds up), and a stinger at a
// cleared level, a cleared world, a game over and a new best endless score.
// It reads the field after each logic frame and never writes to it.
#pragma once
#include <string>
#include <vector>

namespace hp {

class Runtime;

// The theme named for a scene's background: "music_worldN" for bg_worldN
// (1..19), the title's for everything else.
std::string music_for_background(const std::string& background);

// The endless theme's layer for the spawner's interval (450 frames at the
// start of a run, never below 100): 0, 1 or 2.
int endless_layer(int spawn_interval);

class Soundtrack {
 public:
  struct Cue {
    std::string music;                  // the piece that should play now
    int layer = 0;                      // its layer, for a piece in layers
    std::vector<std::string> stingers;  // to start this frame
    bool game_over = false;             // the run ended this frame
    double score = 0;                   // with this score
  };
  // After each logic frame. best_endless is the best endless score so far;
  // a higher one at an endless game over asks for the new-best stinger.
  Cue observe(Runtime& r, double best_endless);

 private:
  long entry_ = -1;  // the scene entry the flags below belong to
  bool boss_seen_ = false, cleared_ = false, over_ = false;
};

}  // namespace hp
