/*
 * Plays through the scenes by looking at the runtime before each frame and adding input events.
 * The pilot acts by the current scene: it clicks a button, works the back key, or leaves the play
 * to steer(). Its wishes are key states that key() turns into presses and releases, while click()
 * leaves a release for a later call. It must be called for every frame in order, since its waits
 * count frames.
 */
#include "road.h"

#include <cmath>
#include <memory>

#include "flow/campaign.h"
#include "flow/game_over.h"
#include "flow/title.h"
#include "play/balls.h"
#include "play/play_state.h"
#include "play/player.h"

namespace hp::replay {

namespace {

struct Pilot {
  Road road;
  int scene = -1;
  long entered = 0;  // frame the current scene began
  long title_visits = 0;
  long release_at = -1;
  double release_x = 0, release_y = 0;
  bool left = false, right = false, space = false, back = false;
  long back_since = -1;
  long title_return = -1;
  long game_over_since = -1;

  void key(std::vector<InputEvent>& out, bool& state, bool want, int code) {
    if (state == want) return;
    state = want;
    out.push_back(InputEvent::of(want ? InputEvent::key_down : InputEvent::key_up, code));
  }
  // Press now, release over the same point two frames later.
  void click(std::vector<InputEvent>& out, long f, double x, double y) {
    out.push_back(InputEvent::of(InputEvent::pointer_move, 0, x, y));
    out.push_back(InputEvent::of(InputEvent::pointer_down, 0, x, y));
    // One release can be pending at a time. A click at frame 100 is let go at 102, by the call for
    // exactly that frame.
    release_at = f + 2;
    release_x = x;
    release_y = y;
  }

  void operator()(Runtime& r, long f, std::vector<InputEvent>& out) {
    if (f == 1) {
      InputEvent e = InputEvent::of(InputEvent::text);
      e.text_answer = road_answer;
      out.push_back(e);
    }
    if (f == release_at) {
      out.push_back(InputEvent::of(InputEvent::pointer_up, 0, release_x, release_y));
      release_at = -1;
    }
    // Has to come before scene is updated below, or a change of scene could no longer be seen
    // here.
    if (r.scene_index() != scene || !r.exists<game_over>()) game_over_since = -1;
    if (r.scene_index() != scene) {
      scene = r.scene_index();
      entered = f;
      if (r.scene_name() == "main") ++title_visits;
    }
    const long in_scene = f - entered;
    const std::string& name = r.scene_name();
    bool want_left = false, want_right = false, want_space = false, want_back = false;
    if (name == "main") {
      // Both roads end on the second title visit, so these cases stand before the one that starts
      // a game.
      if (road == Road::campaign && title_visits == 2) {
        // Back from the level with the key held: let go, then a new press quits.
        want_back = in_scene >= 10;
      } else if (road == Road::endless && title_visits == 2) {
        if (title_return < 0) title_return = f;
      } else if (in_scene == 20 && release_at < 0) {
        Entity* b = r.first(r.kinds().find(road == Road::campaign ? "startlevel" : "start"));
        if (b) click(out, f, b->x, b->y);
      }
    } else if (name == "SelectLevel") {
      if (in_scene == 45)
        for (world_button* b : r.all<world_button>())
          if (b->n == 1) click(out, f, b->x, b->y);
    } else if (r.scene_index() == first_level_index(1) + 1) {
      want_back = true;  // the next level began: hold the back key to the title
    } else if (game_over* g = r.first<game_over>()) {
      // Endless: the menu button; campaign: retry the level.
      if (game_over_since < 0) game_over_since = f;
      // Unlike the clicks above, this one repeats while the game over stays. pointer_held() blocks
      // a press in the very frame that sends the release, when release_at is already -1.
      if (release_at < 0 && f - game_over_since >= 60 && !r.input().pointer_held())
        click(out, f, road == Road::endless ? g->x - 75 : g->x + 75, g->y + 40);
    } else {
      steer(r, want_left, want_right, want_space);
    }
    key(out, left, want_left, key::left);
    key(out, right, want_right && !want_left, key::right);
    key(out, space, want_space, key::space);
    key(out, back, want_back, key::back);
  }

  // Stand under the nearest ball and fire; the campaign pilot steps away
  // from low balls, the endless one does not, so it scores and then dies.
  void steer(Runtime& r, bool& want_left, bool& want_right, bool& want_space) {
    p1* p = r.first<p1>();
    // The wanted states stay false on this return, so keys still down are released.
    if (!p || ps().playermove != 1) return;
    ball_parent* target = nullptr;
    ball_parent* danger = nullptr;
    for (ball_parent* b : r.all<ball_parent>()) {
      double dx = std::abs(b->x - p->x);
      if (!target || dx < std::abs(target->x - p->x)) target = b;
      if (b->y > 300 && dx < 60 && (!danger || dx < std::abs(danger->x - p->x))) danger = b;
    }
    if (!target) return;
    if (danger && road == Road::campaign) {
      bool go_left = danger->x > p->x;
      // At x 750 with the ball at 740 the side choice is right; the limits turn it to left, even
      // though that leads under the ball.
      if (p->x < 60) go_left = false;
      if (p->x > 740) go_left = true;
      want_left = go_left;
      want_right = !go_left;
      return;
    }
    // Within 3 px neither key is wanted, so the player does not swing back and forth across the
    // target.
    want_left = target->x < p->x - 3;
    want_right = target->x > p->x + 3;
    want_space =
        std::abs(target->x - p->x) < 8 && r.count<hook>() == 0 && ps().playershoot > 0 && !space && target->y < 330;
  }
};

}  // namespace

std::function<void(Runtime&, long, std::vector<InputEvent>&)> road_pilot(Road road) {
  // Copies of the returned std::function share this one Pilot, so its counts survive copying. Each
  // run needs a new pilot, as scene and title_visits would carry over.
  auto pilot = std::make_shared<Pilot>();
  pilot->road = road;
  return [pilot](Runtime& r, long f, std::vector<InputEvent>& out) { (*pilot)(r, f, out); };
}

}  // namespace hp::replay
