#include "board.h"

#include <cmath>

#include "runtime/engine/runtime.h"
#include "runtime/engine/value.h"
#include "score_client.h"
#include "title.h"

namespace hp {

namespace {
constexpr int board_table = 1;
constexpr int board_ranks = 100;
}  // namespace

// ------------------------------------------------------------ service_connect

void service_connect::on_create() { score_client().start(); }

void service_connect::on_step() {
  if (score_client().status() == 0) destroy();
}

// ------------------------------------------------------------ highscore_board

void highscore_board::on_create() {
  yy = y;
  sy = rt().input().pointer_y();
  swype = 0;
  move = 0;
  playername = read_nickname();
}

void highscore_board::clamp() {
  if (y > yy) y = yy;
  if (y < lowest_y) y = lowest_y;
}

void highscore_board::on_step() {
  ScoreClient& client = score_client();
  player_rank = 0;
  player_score = 0;
  if (client.status() == 0)
    for (int i = 1; i <= board_ranks && player_rank == 0; ++i)
      if (client.score(board_table, i) > 0 && client.user(board_table, i) == playername) {
        player_rank = i;
        player_score = client.score(board_table, i);
      }
  Input& in = rt().input();
  // A tap shorter than a frame reaches us as a press and, in the next frame,
  // its release; it is meant as a press and release in one frame, which leaves
  // the board coasting. So a press while coasting glides on for its own frame,
  // and only from the next one does a held press drag (or catch) the board.
  const bool pressed_while_coasting = in.pointer_pressed() && swype == 2;
  if (in.pointer_pressed()) {
    sy = in.pointer_y();
    swype = 1;
  }
  if (in.pointer_released()) swype = 2;
  if (swype == 1) {
    if (pressed_while_coasting) {
      coast();
    } else {
      move = in.pointer_y() - sy;
      y += move;
      sy = in.pointer_y();
      clamp();
    }
  }
  if (swype == 2) {
    coast();
    if (std::round(move) == 0) swype = 0;
  }
}

void highscore_board::coast() {
  if (move > 0)
    move -= 0.5;
  else if (move < 0)
    move += 0.5;
  y += move;
  sy = rt().input().pointer_y();
  clamp();
}

bool highscore_board::row_visible(int rank) const {
  double h = y + row_height * rank;
  return h > yy && h < yy + window;
}

void highscore_board::draw_connecting(const std::string& notice, double dx) {
  Draw& d = rt().draw();
  d.set_font("font1");
  d.set_halign(HAlign::center);
  d.set_valign(VAlign::middle);
  // The flicker draws from the cosmetic source: drawn or not, the play's
  // stream stays the same.
  d.set_colour(static_cast<Colour>(std::lround(rt().cosmetic_random().rand_real(255))));
  d.text(x + dx, y + 200, notice);
}

void highscore_board::on_draw() {
  Runtime& r = rt();
  Draw& d = r.draw();
  ScoreClient& client = score_client();
  if (r.exists<service_connect>()) {
    d.sprite("spr_highscore", 0, x, yy);
    draw_connecting("Connecting to scoreboard", 190);
  }
  if (client.status() != 0) return;
  d.set_font("font1");
  d.set_valign(VAlign::middle);
  d.sprite("spr_highscore", 0, x, yy);
  for (int i = 1; i <= board_ranks; ++i) {
    if (!row_visible(i)) continue;
    const double h = y + row_height * i;
    std::string user = client.user(board_table, i);
    d.set_colour(playername == user ? 255 : c_black);
    d.set_halign(HAlign::right);
    d.text(x + 52, h, Value::number_text(i));
    double score = client.score(board_table, i);
    if (score > 0) {
      d.set_halign(HAlign::left);
      d.text(x + 84, h, user);
      d.text(x + 280, h, Value::number_text(score));
    }
  }
}

void highscore_board_plain::on_draw() {
  ScoreClient& client = score_client();
  if (rt().exists<service_connect>()) draw_connecting("* * * * *", 100);
  if (client.status() != 0) return;
  Draw& d = rt().draw();
  d.set_font("font1");
  d.set_valign(VAlign::middle);
  for (int i = 1; i <= board_ranks; ++i) {
    const double h = y + row_height * i;
    double score = client.score(board_table, i);
    if (score <= 0) continue;
    std::string user = client.user(board_table, i);
    d.set_colour(playername == user ? 255 : c_black);
    d.set_halign(HAlign::right);
    d.text(x + 32, h, Value::number_text(i));
    d.set_halign(HAlign::left);
    d.text(x + 64, h, user);
    d.text(x + 280, h, Value::number_text(score));
  }
}

}  // namespace hp
