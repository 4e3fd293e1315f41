#include "board.h"

#include <algorithm>
#include <cmath>

#include "runtime/engine/runtime.h"
#include "runtime/engine/value.h"
#include "score_client.h"
#include "title.h"

namespace hp {

namespace {
constexpr int board_table = 1;
constexpr int board_ranks = highscore_board::ranks;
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
  if (y < lowest_y()) y = lowest_y();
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
  // A press while the board coasts catches it at once: the drag that starts
  // follows the pointer from where it stands, so a tap (its release comes a
  // frame later) leaves the board standing.
  if (in.pointer_pressed()) {
    if (swype == 2 && !in.pointer_released()) move = 0;
    sy = in.pointer_y();
    swype = 1;
  }
  if (in.pointer_released()) swype = 2;
  if (in.wheel() != 0 && swype != 1) {
    // The wheel moves the board by whole rows and stops a fling.
    y += in.wheel() * wheel_step;
    clamp();
    move = 0;
    swype = 0;
  }
  if (swype == 1) {
    move = in.pointer_y() - sy;
    y += move;
    sy = in.pointer_y();
    clamp();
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
  return h - text_half >= yy + inner_top && h + text_half <= yy + inner_bottom;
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
  // Every other row's stripe moves with its row, cut at the inner frame.
  for (int i = 2; i <= board_ranks; i += 2) {
    const double h = y + row_height * i;
    const double t = std::max(h - 14, yy + inner_top), b = std::min(h + 14, yy + inner_bottom);
    if (b > t) d.rect(x + 16, t, x + 361, b, 0xCCE3EB, 1);
  }
  // The rank column's rule, over the stripes as the card draws it.
  d.rect(x + 66, yy + inner_top + 2, x + 67.5, yy + inner_bottom - 2, 0x6A808C, 0.5);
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
