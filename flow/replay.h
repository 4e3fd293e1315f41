// Recording and playing back scenes as replays (runtime/game/replay_file.h has the
// format). A take is one stay in a play scene: it starts at the scene's entry
// with the play stream's state and the play state carried in, gathers the
// input of each frame, notes when the level-cleared banner or the game-over
// screen appears and a digest of the play every `check_every` frames, and ends
// when the scene is left.
#pragma once
#include <cstdint>
#include <functional>
#include <string>

#include "runtime/engine/runtime.h"
#include "runtime/game/replay_file.h"

namespace hp {

constexpr long check_every = 250;

// The play state and every entity of the scene's position, folded into one
// number (a drift anywhere changes it).
std::uint64_t play_digest(Runtime& r);

class ReplayTaker {
 public:
  // Called with a finished take: at the scene's end (left_scene true, `next`
  // set), or when the game-over screen of an endless run appears.
  using Sink = std::function<void(const ReplayFile&, bool left_scene)>;
  // Becomes r's scene-entry, input and frame listener.
  ReplayTaker(Runtime& r, Sink sink);
  ~ReplayTaker();
  bool active() const { return active_; }
  const ReplayFile& current() const { return take_; }

 private:
  void on_enter(int index);
  void on_input(const std::vector<InputEvent>& events);
  void on_frame_end();
  Runtime& r_;
  Sink sink_;
  ReplayFile take_;
  bool active_ = false;
  bool endless_ = false;
  bool sent_ = false;
  long base_ = 0;  // the runtime frame before the take's first
};

// Makes r play the replay's scene from its start: the stream, the play state
// and the scene as recorded. False with a message when it cannot (another
// rules version, a scene that is not there or has another title).
bool begin_playback(Runtime& r, const ReplayFile& f, std::string& error);
// What a played take does differently from the recorded one; empty when the
// two agree on every outcome and digest.
std::string compare_takes(const ReplayFile& recorded, const ReplayFile& played);
// True once playing on cannot change what compare_takes says of the take in
// progress: a digest has drifted, or an outcome came other than recorded (or
// its recorded frame passed without it). A check stops there instead of
// running to whatever frame count the file claims.
bool playback_decided(const ReplayFile& recorded, const ReplayFile& playing, long frame);

// Writes the game's own takes into DATA/replays: every cleared level (up to
// its next scene) and every endless run (up to its game over).
class ReplayArchive {
 public:
  explicit ReplayArchive(Runtime& r);

 private:
  void store(const ReplayFile& f, bool left_scene);
  Runtime& r_;
  ReplayTaker taker_;
};

}  // namespace hp
