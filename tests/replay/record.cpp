// Records a replay case: an autopilot plays the scene from a fixed seed, and
// its key presses, the case and the per-frame trace are written as data.
//   replay_record DIR NAME SCENE SEED FRAMES clear|die_retry
#include <cmath>
#include <cstdio>
#include <fstream>
#include <string>

#include "flow/game_over.h"
#include "play/balls.h"
#include "play/play_state.h"
#include "play/player.h"
#include "replay.h"

using namespace hp;

namespace {

// replay::run calls this once before each frame, so it sees the state the previous frame left. The
// key flags mirror what has already been sent and must change only through key(), or presses and
// releases stop pairing up.
struct Autopilot {
  bool die = false;  // walk into a ball after the first pop
  bool left = false, right = false, space = false, pointer = false;
  long game_over_since = -1;

  // Sends an event only when want differs from state: a key wanted for 40 frames in a row gives
  // one key_down, then one key_up on the 41st.
  void key(std::vector<InputEvent>& out, bool& state, bool want, int code) {
    if (state == want) return;
    state = want;
    out.push_back(InputEvent::of(want ? InputEvent::key_down : InputEvent::key_up, code));
  }

  void operator()(Runtime& r, long f, std::vector<InputEvent>& out) {
    bool want_left = false, want_right = false, want_space = false;
    if (game_over* g = r.first<game_over>()) {
      if (game_over_since < 0) game_over_since = f;
      // A game over first seen at frame 500 is clicked at 530. The pointer flag stays set until
      // the entity is gone, which is when the release is sent.
      if (f - game_over_since == 30 && !pointer) {
        out.push_back(InputEvent::of(InputEvent::pointer_move, 0, g->x + 100, g->y + 40));
        out.push_back(InputEvent::of(InputEvent::pointer_down, 0, g->x + 100, g->y + 40));
        pointer = true;
      }
    } else if (pointer) {
      out.push_back(InputEvent::of(InputEvent::pointer_up, 0, 500, 280));
      pointer = false;
      game_over_since = -1;
      die = false;  // after the retry, just play
    }
    p1* p = r.first<p1>();
    if (p && ps().playermove == 1) {
      ball_parent* target = nullptr;
      ball_parent* danger = nullptr;
      for (ball_parent* b : r.all<ball_parent>()) {
        double dx = std::abs(b->x - p->x);
        if (!target || dx < std::abs(target->x - p->x)) target = b;
        if (b->y > 300 && dx < 60 && (!danger || dx < std::abs(danger->x - p->x))) danger = b;
      }
      // Until coins rise above zero the dying pilot falls through to the last branch and shoots
      // like the other one.
      if (die && ps().coins > 0 && target) {
        want_left = target->x < p->x - 2;
        want_right = target->x > p->x + 2;
      } else if (danger && !die) {
        // Step out from under a low ball, toward the roomier side.
        bool go_left = danger->x > p->x;
        // These limits come after the side choice so that they override it: at x 50 with the ball
        // at 80 the choice is left, but the pilot is sent right.
        if (p->x < 60) go_left = false;
        if (p->x > 740) go_left = true;
        want_left = go_left;
        want_right = !go_left;
      } else if (target) {
        want_left = target->x < p->x - 3;
        want_right = target->x > p->x + 3;
        // The !space term makes a press last one frame: the next call wants it up, key() sends the
        // release, and a later shot can be a new press.
        want_space =
            std::abs(target->x - p->x) < 8 && r.count<hook>() == 0 && ps().playershoot > 0 && !space && target->y < 330;
      }
    }
    key(out, left, want_left, key::left);
    key(out, right, want_right && !want_left, key::right);
    key(out, space, want_space, key::space);
  }
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 7) {
    std::fprintf(stderr, "usage: replay_record DIR NAME SCENE SEED FRAMES clear|die_retry\n");
    return 2;
  }
  std::string dir = argv[1];
  replay::Case c;
  c.name = argv[2];
  c.scene = argv[3];
  c.seed = std::stoull(argv[4]);
  c.frames = std::stol(argv[5]);
  c.input = c.name + ".input";
  Autopilot pilot;
  pilot.die = std::string(argv[6]) == "die_retry";

  Runtime r;
  set_current_runtime(&r);
  std::string err;
  if (!replay::load_game(r, err)) {
    std::fprintf(stderr, "%s\n", err.c_str());
    return 1;
  }
  std::vector<ScriptedEvent> used;
  // The script is empty, so used holds just the pilot's events. The pilot is captured by reference
  // because its flags must carry over between frames.
  auto trace = replay::run(
      r, c, {}, [&](Runtime& rr, long f, std::vector<InputEvent>& out) { pilot(rr, f, out); }, &used);
  std::ofstream(dir + "/" + c.name + ".replay") << replay::case_text(c);
  std::ofstream(dir + "/" + c.input) << replay::script_text(used);
  std::ofstream t(dir + "/" + c.name + ".trace");
  for (auto& l : trace) t << l << '\n';
  std::printf("%s: %zu frames, last: %s\n", c.name.c_str(), trace.size(), trace.back().c_str());
  return 0;
}
