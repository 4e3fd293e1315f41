// The high-score board: the client's start and wait, the connecting notice,
// the rows in their window, the player's red row, and drag, fling and clamp.
#include <gtest/gtest.h>

#include <cmath>
#include <set>

#include "flow/board.h"
#include "flow_fixture.h"

namespace hp::test {
namespace {

class Board : public FlowFixture {
 protected:
  void SetUp() override {
    FlowFixture::SetUp();
    write_ini("name.ini", "[player]\nname=Zed\n");
    for (int i = 1; i <= 100; ++i) scores.table1[i] = {"p" + std::to_string(i), 1000.0 - i};
  }
  highscore_board* board(double yy = 126, const char* kind = "highscore_board") {
    scene(1, {at("service_connect"), at(kind, 24, yy)});
    enter(1);
    return static_cast<highscore_board*>(r.first(r.kinds().find(kind)));
  }
  std::vector<DrawCall> texts() {
    std::vector<DrawCall> out;
    for (const DrawCall& c : r.draw().calls())
      if (c.type == DrawCall::text) out.push_back(c);
    return out;
  }
  // Rank numbers drawn this frame.
  std::vector<int> ranks() {
    std::vector<int> out;
    for (const DrawCall& c : texts())
      if (c.halign == HAlign::right) out.push_back(std::stoi(c.name));
    return out;
  }
  void drag(double y) { r.push_event(InputEvent::of(InputEvent::pointer_move, 0, 200, y)); }
  void down(double y) { r.push_event(InputEvent::of(InputEvent::pointer_down, 0, 200, y)); }
  void up(double y) { r.push_event(InputEvent::of(InputEvent::pointer_up, 0, 200, y)); }
};

TEST_F(Board, ConnectingNoticeFlickersUntilTheClientIsReady) {
  board();
  EXPECT_EQ(scores.starts, 1);
  r.draw().set_recording(true);
  std::set<Colour> reds;
  for (int f = 0; f < 10; ++f) {
    run(1);
    auto t = texts();
    ASSERT_EQ(t.size(), 1u);
    EXPECT_EQ(t[0].name, "Connecting to scoreboard");
    EXPECT_EQ(t[0].x, 24 + 190);
    EXPECT_EQ(t[0].y, 126 + 200);
    EXPECT_EQ(t[0].font, "font1");
    EXPECT_EQ(t[0].colour & ~0xFF, 0) << "red only";
    reds.insert(t[0].colour);
  }
  EXPECT_GT(reds.size(), 5u);
  scores.ready = 0;
  run(1);
  EXPECT_FALSE(r.exists<service_connect>());
  run(1);
  EXPECT_EQ(ranks(), (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
}

TEST_F(Board, FlickerDoesNotTouchThePlaysRandomStream) {
  board();
  Random before = r.random();
  r.draw().set_recording(true);
  run(5);
  EXPECT_EQ(before.rand_real(1), r.random().rand_real(1));
}

TEST_F(Board, NothingDrawnWithoutAClientOrAConnect) {
  scene(1, {at("highscore_board", 24, 126)});
  enter(1);
  r.draw().set_recording(true);
  run(3);
  EXPECT_TRUE(r.draw().calls().empty());
}

TEST_F(Board, RowsAtRestTheRedRowAndAnEmptyRank) {
  scores.table1[3] = {"Zed", 997};
  scores.table1.erase(5);  // an empty rank: "N/A" and 0
  board();
  scores.ready = 0;
  r.draw().set_recording(true);
  run(2);
  int reds = 0;
  bool rank5_alone = true;
  for (const DrawCall& c : texts()) {
    if (c.colour == 255) {
      ++reds;
      EXPECT_EQ(c.y, 126 + 90);
    }
    if (c.y == 126 + 150 && c.halign == HAlign::left) rank5_alone = false;
    if (c.name == "p1") {
      EXPECT_EQ(c.x, 24 + 84);
    }
    if (c.name == "999") {
      EXPECT_EQ(c.x, 24 + 280);
    }
    if (c.name == "1" && c.halign == HAlign::right) {
      EXPECT_EQ(c.x, 24 + 52);
    }
  }
  EXPECT_EQ(reds, 3) << "rank, user and score of the player's row";
  EXPECT_TRUE(rank5_alone) << "an empty rank shows its number only";
  EXPECT_EQ(ranks(), (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10})) << "rank 11 at yy + 330 is hidden";
}

TEST_F(Board, APlayerWithoutAnEntrySeesNoRedRow) {
  board();
  scores.ready = 0;
  r.draw().set_recording(true);
  run(2);
  for (const DrawCall& c : texts()) EXPECT_NE(c.colour, 255) << c.name;
}

// Pulled all the way up, ranks 91 to 100 fill the window wherever the board
// stands (at -2500 the last two ranks were out of reach at home y 126).
TEST_F(Board, PulledUpToTheBottomShowsTheLastRanks) {
  for (double yy : {126.0, 140.0, 200.0}) {
    highscore_board* b = board(yy);
    scores.ready = 0;
    run(1);
    r.push_event(InputEvent::of(InputEvent::wheel, 0, 0, -1000));
    r.draw().set_recording(true);
    run(1);
    EXPECT_EQ(b->y, yy + 320 - 30 * 101) << yy;
    EXPECT_EQ(ranks(), (std::vector<int>{91, 92, 93, 94, 95, 96, 97, 98, 99, 100})) << yy;
    r.draw().set_recording(false);
  }
}

// Rows scroll under the card's frame, never over it: a row shows only while
// its text lies inside the inner frame, and the stripes move with the rows.
TEST_F(Board, RowsAndTheirStripesStayInsideTheFrameAndMoveTogether) {
  highscore_board* b = board();
  scores.ready = 0;
  run(1);
  drag(300);
  down(300);
  run(1);
  for (int step = 0; step < 40; ++step) {
    drag(300 - 7 * step);
    r.draw().set_recording(true);
    run(1);
    const double top = b->yy + 2, bottom = b->yy + 312;
    for (const DrawCall& c : r.draw().calls()) {
      if (c.type == DrawCall::text) {
        EXPECT_GE(c.y - 9, top) << c.name << " at step " << step;
        EXPECT_LE(c.y + 9, bottom) << c.name << " at step " << step;
      }
      if (c.type == DrawCall::rect && !c.outline) {
        EXPECT_GE(c.y, top);
        EXPECT_LE(c.y2, bottom);
        // A stripe is centred on an even rank's row unless the frame cuts it.
        if (c.x2 - c.x > 100 && c.y > top && c.y2 < bottom) {
          const double rank = (c.y + 14 - b->y) / 30;
          EXPECT_EQ(rank, std::round(rank));
          EXPECT_EQ(static_cast<int>(rank) % 2, 0);
        }
      }
    }
    r.draw().set_recording(false);
  }
}

// The wheel scrolls two rows a notch, within the same bounds, and stops a fling.
TEST_F(Board, TheWheelScrollsByRowsAndStopsAFling) {
  highscore_board* b = board();
  r.push_event(InputEvent::of(InputEvent::wheel, 0, 0, -1));
  run(1);
  EXPECT_EQ(b->y, 126 - 60);
  r.push_event(InputEvent::of(InputEvent::wheel, 0, 0, 5));
  run(1);
  EXPECT_EQ(b->y, 126) << "never below home";
  drag(300);
  down(300);
  run(1);
  drag(200);
  run(1);
  up(200);
  run(1);
  ASSERT_EQ(b->swype, 2);
  const double y = b->y;
  r.push_event(InputEvent::of(InputEvent::wheel, 0, 0, 1));
  run(1);
  EXPECT_EQ(b->swype, 0);
  EXPECT_EQ(b->y, y + 60);
  run(5);
  EXPECT_EQ(b->y, y + 60);
}

TEST_F(Board, DragFollowsThePointerFlingSlowsAndTheClampHolds) {
  highscore_board* b = board();
  drag(300);
  down(300);
  run(1);
  EXPECT_EQ(b->swype, 1);
  drag(250);
  run(1);
  EXPECT_EQ(b->y, 126 - 50);
  drag(230);
  run(1);
  EXPECT_EQ(b->y, 126 - 70);
  EXPECT_EQ(b->move, -20);
  up(230);
  run(1);  // coasting from -20, slowing by 0.5 a frame
  EXPECT_EQ(b->swype, 2);
  EXPECT_EQ(b->move, -19.5);
  EXPECT_EQ(b->y, 126 - 70 - 19.5);
  double y = b->y, move = b->move;
  while (b->swype == 2) {
    run(1);
    move += 0.5;
    y += move;
    ASSERT_EQ(b->y, y);
  }
  EXPECT_EQ(b->move, -0.0) << "stops once the speed rounds to 0";  // -0.5 + 0.5
  // Pulled down past home, the board stays at yy.
  drag(100);
  down(100);
  run(1);
  drag(600);
  run(1);
  EXPECT_EQ(b->y, 126);
  // Far up, it stops where rank 100 stands in the last row.
  for (int i = 0; i < 20; ++i) {
    drag(600 - 300 * (i % 2));
    if (i % 2 == 0) {
      up(600);
      run(1);
      down(600);
    }
    run(1);
  }
  b->y = b->lowest_y() + 10;
  drag(500);
  run(1);
  drag(100);
  run(1);
  EXPECT_EQ(b->y, b->lowest_y());
}

// A press while the board coasts stops it at once, whether the press is held
// (a drag follows from there) or a tap (whose release the runtime shows a
// frame later): the board stands where the press caught it.
TEST_F(Board, APressWhileCoastingStopsTheBoardAtOnce) {
  for (bool held : {false, true}) {
    SCOPED_TRACE(held ? "pressed and held" : "tapped");
    highscore_board* b = board();
    drag(300);
    down(300);
    run(1);
    drag(260);
    run(1);
    up(260);
    run(1);
    ASSERT_EQ(b->swype, 2);
    ASSERT_EQ(b->move, -39.5);
    const double y = b->y;
    // The press lands far from where the drag let go.
    drag(120);
    down(120);
    if (!held) up(120);
    run(1);
    EXPECT_EQ(b->move, 0);
    EXPECT_EQ(b->y, y);
    run(3);
    EXPECT_EQ(b->y, y);
    EXPECT_EQ(b->swype, held ? 1 : 0);
    up(120);
    run(1);
  }
}

TEST_F(Board, PlainVariantDrawsEveryScoredRankWithoutAWindow) {
  for (int i = 41; i <= 100; ++i) scores.table1.erase(i);
  board(126, "highscore_board_plain");
  scores.ready = 0;
  r.draw().set_recording(true);
  run(2);
  auto rk = ranks();
  ASSERT_EQ(rk.size(), 40u);
  EXPECT_EQ(rk.back(), 40);
  for (const DrawCall& c : texts()) {
    if (c.halign == HAlign::right) {
      EXPECT_EQ(c.x, 24 + 32);
    }
    if (c.name == "p1") {
      EXPECT_EQ(c.x, 24 + 64);
    }
  }
  for (const DrawCall& c : r.draw().calls()) EXPECT_NE(c.name, "spr_highscore");
}

}  // namespace
}  // namespace hp::test
