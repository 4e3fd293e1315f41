// A replay: everything needed to play one scene again exactly, as a small
// text file that any editor shows and any tool writes.
//
//   hookpop-replay 1             format version (first line)
//   rules 1                      the version of the play rules it was made under
//   scene 4 First Steps          scene index in the order, then its title
//   random 2a 0 9e37... ...      the play stream at the scene's entry (root, fresh-seed count, 4 words)
//   coins 0                      play state carried in from the scene before
//   lives 0
//   frames 1212                  how many frames it spans, from the scene's first
//   cleared 985                  outcome: the frame the level-cleared banner appeared ...
//   gameover 640                 ... or the frame the game-over screen appeared
//   next 5                       the scene entered at the end of the last frame (-1: none)
//   ticket 812                   an endless run's service ticket (its seed came with it) ...
//   player Alice                 ... and the name its score went under
//   check 250 5f1c0a3e9b7d2201   a digest of the play state after that frame
//   201 key-down 32              input: FRAME EVENT, as --input takes it, frames from 1
//
// Lines may come in any order after the first; '#' starts a comment.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "runtime/engine/input.h"

namespace hp {

struct ReplayFile {
  static constexpr int format_version = 1;
  // What a header may claim: a run of ten hours, more lives and coins than
  // any run gathers, an index that is a scene number.
  static constexpr long max_frames = 10L * 3600 * 60;
  static constexpr long max_lives = 999;
  static constexpr double max_coins = 1e12;
  static constexpr long max_scene_index = 1000000;
  int rules = 0;
  int scene = -1;
  std::string title;
  std::string random_state;
  double coins = 0;
  int lives = 0;
  long frames = 0;
  long cleared = -1;
  long gameover = -1;
  int next = -1;
  long ticket = 0;  // 0: played on a local seed
  std::string player;
  std::vector<std::pair<long, std::uint64_t>> checks;
  std::vector<ScriptedEvent> input;
};

// On a fault returns false with "ORIGIN:LINE: why".
bool parse_replay(const std::string& text, const std::string& origin, ReplayFile& out, std::string& error);
bool load_replay(const std::string& path, ReplayFile& out, std::string& error);
std::string replay_text(const ReplayFile& r);
std::string input_event_text(const ScriptedEvent& e);

}  // namespace hp
