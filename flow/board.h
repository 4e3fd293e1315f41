// The high-score board: `service_connect` starts the service client and
// waits for it; `highscore_board` draws table 1's hundred ranks from the
// client's local copy in a window of ten rows, scrolled by dragging and
// flinging. `highscore_board_plain` draws every rank without the window.
#pragma once
#include <string>

#include "runtime/engine/entity.h"

namespace hp {

class service_connect : public Entity {
 public:
  void on_create() override;
  void on_step() override;
  void on_draw() override {}
};

class highscore_board : public Entity {
 public:
  double yy = 0;    // home y: the top of the window
  int swype = 0;    // 0 idle, 1 dragging, 2 coasting
  double move = 0;  // scroll speed, positive moves the board down
  double sy = 0;    // pointer y at the previous frame of a drag
  std::string playername;
  // Where the player's row stands now (0 and 0 when it has none): what the
  // red row shows, kept for dumps and recorded runs.
  int player_rank = 0;
  double player_score = 0;

  static constexpr int ranks = 100;
  static constexpr double window = 320;
  static constexpr double row_height = 30;
  // One notch of the mouse wheel scrolls two rows.
  static constexpr double wheel_step = 2 * row_height;
  // The inner frame of the board's card, from its home y: a row is drawn only
  // where it lies wholly inside it, never over the frame.
  static constexpr double inner_top = 2, inner_bottom = 312, text_half = 9;
  // Pulled all the way up, the last rank stands in the window's last row, as
  // the first one does at rest: every rank can be reached.
  double lowest_y() const { return yy + window - row_height * (ranks + 1); }

  void on_create() override;
  void on_step() override;
  void on_draw() override;
  void fields(FieldVisitor& v) override {
    v.field("yy", yy);
    v.field("swype", swype);
    v.field("move", move);
    v.field("sy", sy);
    v.field("player_rank", player_rank);
    v.field("player_score", player_score);
  }
  // Whether rank i's row lies in the window (wholly inside the card's inner
  // frame) at the board's current y.
  bool row_visible(int rank) const;

 protected:
  void draw_connecting(const std::string& notice, double dx);
  void clamp();
  // One frame of the fling: 0.5 nearer to a stop, then move.
  void coast();
};

class highscore_board_plain : public highscore_board {
 public:
  void on_draw() override;
};

}  // namespace hp
