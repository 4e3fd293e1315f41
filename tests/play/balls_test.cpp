// The ball kinds against their numbers: headings, speeds, rebounds and the
// special motions.
#include <gtest/gtest.h>

#include "flow/controllers.h"
#include "play/balls.h"
#include "play/items.h"
#include "play/walls.h"
#include "support/game_fixture.h"

namespace hp::test {
namespace {

class Balls : public GameFixture {
 protected:
  void SetUp() override {
    GameFixture::SetUp();
    start({});
    ps().ballmove = 1;
  }
  ball_parent* make(const std::string& kind, double x, double y) {
    return static_cast<ball_parent*>(r.create(r.kinds().find(kind), x, y));
  }
};

// The ball table and the kind table agree: every row is a kind of its name
// based on ball_parent and drawn with its own sprite, every kind based on
// ball_parent has a row, and a row's type is answered by a row.
TEST_F(Balls, EveryBallKindHasItsRow) {
  const KindRegistry& kinds = r.kinds();
  KindId parent = kinds.find("ball_parent");
  size_t derived = 0;
  for (KindId k = 0; k < kinds.size(); ++k) derived += k != parent && kinds.derives(k, parent);
  EXPECT_EQ(derived, ball_kinds().size());
  for (const BallKind& row : ball_kinds()) {
    KindId k = kinds.find(row.name);
    ASSERT_GE(k, 0) << row.name;
    EXPECT_TRUE(kinds.derives(k, parent)) << row.name;
    EXPECT_EQ(kinds.info(k).sprite, row.name);
    ASSERT_NE(ball_kind_of_type(row.type), nullptr) << row.name;
    ball_parent* b = make(row.name, 200, 100);
    EXPECT_EQ(b->type, row.type);
    EXPECT_EQ(b->rules(), ball_kind_of_type(row.type));
  }
  EXPECT_EQ(ball_kind_of_type("jitterball"), nullptr);  // it pops as the ball1 it says it is
  EXPECT_EQ(ball_kind_of_type("nonsense"), nullptr);
}

// The level is cleared when no counted kind is left: the gold ball passing by
// and the jitter ball do not hold it up.
TEST_F(Balls, TheLevelClearCountsByKind) {
  struct Case {
    const char* kind;
    bool holds;
  };
  for (Case c :
       {Case{"ball1", true}, Case{"ball3", true}, Case{"blueball", true}, Case{"egg", true}, Case{"monster1", true},
        Case{"purplesmall", true}, Case{"goldball", false}, Case{"jitterball", false}}) {
    start({});
    EXPECT_FALSE(level_balls_left());
    make(c.kind, 300, 100);
    EXPECT_EQ(level_balls_left(), c.holds) << c.kind;
  }
}

// A ball out of sight above the field shows a marker at the top edge over
// the place where it comes back into view, not where it is now.
TEST_F(Balls, AMarkerShowsWhereABallOutOfSightComesDown) {
  start({});
  r.draw().set_recording(true);
  auto* b = static_cast<ball_parent*>(r.create(r.kinds().find("ball3"), 300, -600));
  b->dir = 1;
  b->yy = 0;  // at the top of its arc: it falls back in about 110 frames, as many to the right
  ps().ballmove = 0;
  r.run_frame();
  double marker_x = -1;
  for (const DrawCall& c : r.draw().calls())
    if (c.type == DrawCall::line && c.y2 > c.y) marker_x = c.x2;
  ASSERT_GT(marker_x, 0) << "no marker drawn";
  EXPECT_NEAR(marker_x, 300 + 110, 3);
  b->y = 100;  // in sight: no marker
  r.run_frame();
  for (const DrawCall& c : r.draw().calls()) EXPECT_NE(c.type, DrawCall::line);
}

TEST_F(Balls, HeadingAtCreationByKindAndX) {
  struct Case {
    const char* kind;
    double x;
    int dir;
  };
  const Case cases[] = {
      {"ball1", 400, 2},       {"ball3", 400, 2},    {"blueball", 400, 2}, {"purplebig", 400, 2},
      {"purplesmall", 400, 2}, {"egg", 400, 2},      {"monster1", 400, 2}, {"ball2", 400, 1},
      {"ball1", 400.5, 2},     {"ball2", 400.5, 2},  {"ball1", 399.5, 2},  {"ball2", 399.5, 1},
      {"ball1", 399, 1},       {"ball2", 399, 1},    {"ball2", 401, 2},    {"jitterball", 399.5, 2},
      {"jitterball", 399, 1},  {"goldball", -50, 1}, {"goldball", 401, 2},
  };
  for (const auto& c : cases) EXPECT_EQ(make(c.kind, c.x, 100)->dir, c.dir) << c.kind << " at " << c.x;
  // Rule C has no default: a gold ball at exactly 400 keeps whatever it had.
  EXPECT_EQ(make("goldball", 400, 100)->dir, 1);
}

TEST_F(Balls, TypeSpeedAndAnimationAtCreation) {
  struct Case {
    const char* kind;
    const char* type;
    double yy;
    double image_speed;
  };
  const Case cases[] = {
      {"ball1", "ball1", 0, 1},
      {"ball2", "ball2", 0, 1},
      {"ball3", "ball3", 0, 1},
      {"goldball", "goldball", 0, 1},
      {"blueball", "blueball", 0, 0},
      {"purplebig", "purplebig", 0, 1},
      {"purplesmall", "purplesmall", 6, 1},
      {"egg", "egg", 0, 0.5},
      {"monster1", "monster1", 0, 0.1},
      {"jitterball", "ball1", 0, 0},
  };
  for (const auto& c : cases) {
    ball_parent* b = make(c.kind, 100, 100);
    EXPECT_EQ(b->type, c.type) << c.kind;
    EXPECT_EQ(b->yy, c.yy) << c.kind;
    EXPECT_EQ(b->image_speed, c.image_speed) << c.kind;
    EXPECT_TRUE(b->is_a(kind_of<ball_parent>()));
  }
}

TEST_F(Balls, GravityArcOneFrameAndNoMotionWhileBallmoveIsZero) {
  ball_parent* b = make("ball3", 100, 100);  // heads right
  frames(1);
  EXPECT_DOUBLE_EQ(b->x, 101);
  EXPECT_DOUBLE_EQ(b->yy, 0.1);
  EXPECT_DOUBLE_EQ(b->y, 100.1);
  frames(1);
  EXPECT_DOUBLE_EQ(b->y, 100.1 + 0.2);
  ps().ballmove = 0;
  frames(10);
  EXPECT_DOUBLE_EQ(b->x, 102);
  EXPECT_DOUBLE_EQ(b->y, 100.3);
}

TEST_F(Balls, FloorReboundByType) {
  struct Case {
    const char* kind;
    double yy;
  };
  const Case cases[] = {{"ball1", -4},     {"ball2", -5}, {"ball3", -6},      {"goldball", -8},   {"blueball", -6},
                        {"purplebig", -6}, {"egg", -6},   {"jitterball", -4}, {"purplesmall", -6}};
  for (const auto& c : cases) {
    ball_parent* b = make(c.kind, 200, 372);
    if (std::string(c.kind) == "jitterball") b->timer[0] = 0;  // keep its heading
    b->yy = 0.5;
    frames(1);
    EXPECT_DOUBLE_EQ(b->yy, c.yy) << c.kind;
    b->destroy();
  }
  // An unknown type keeps falling.
  ball_parent* odd = make("ball1", 200, 372);
  odd->type = "sperm";
  odd->yy = 1;
  frames(1);
  EXPECT_DOUBLE_EQ(odd->yy, 1.1);
}

TEST_F(Balls, DeepSinkKeepsTakingTheRebound) {
  ball_parent* b = make("ball1", 200, 390);
  b->yy = 20;
  frames(1);  // lands far below the line
  EXPECT_DOUBLE_EQ(b->yy, -4);
  frames(1);  // still below: given the rebound again, not gravity on top of it
  EXPECT_GT(b->y, 372);
  EXPECT_DOUBLE_EQ(b->yy, -4);
}

TEST_F(Balls, HeadingZeroHoldsTheBallStillInBothAxes) {
  ball_parent* b = make("ball2", 300, 100);
  b->dir = 0;
  b->yy = -3;
  frames(20);
  EXPECT_DOUBLE_EQ(b->x, 300);
  EXPECT_DOUBLE_EQ(b->y, 100);
  EXPECT_DOUBLE_EQ(b->yy, -3);
}

TEST_F(Balls, MonsterHopsInPlaceInTheLowZone) {
  ball_parent* m = make("monster1", 300, 372);
  m->dir = 0;  // the low zone ignores the heading
  int big_hops = 0, frames_above = 0;
  for (int i = 0; i < 3000; ++i) {
    double before = m->yy;
    frames(1);
    if (m->yy == -4 && before != -4) ++big_hops;
    if (m->y <= 365) ++frames_above;
    EXPECT_DOUBLE_EQ(m->x, 300);
  }
  EXPECT_GT(big_hops, 0);  // one draw in six jumps high
  ball_parent* w = make("monster1", 300, 372);
  w->yy = -4;  // above 365 it walks by its heading
  for (int i = 0; i < 5; ++i) frames(1);
  EXPECT_NE(w->x, 300);
}

TEST_F(Balls, SideLimitsTurnBallsTowardTheField) {
  ball_parent* left = make("ball1", 2, 100);  // outside: heads right by its rule
  ball_parent* right = make("ball1", 795, 100);
  left->dir = 2;  // even if pushed outward
  frames(1);
  EXPECT_EQ(left->dir, 1);
  EXPECT_EQ(right->dir, 2);
  frames(20);
  EXPECT_GT(left->x, 8);
  EXPECT_LT(right->x, 792);
}

TEST_F(Balls, GoldBallCrossesOnceThenLeaves) {
  ball_parent* g = make("goldball", -50, 50);
  EntityRef ref = g->ref();
  bool rebounded = false;
  long frames_run = 0;
  while (r.get(ref) && frames_run < 2000) {
    double before_x = g->x;
    frames(1);
    ++frames_run;
    if (!r.get(ref)) {
      EXPECT_GT(before_x + 1, 792);  // removed in the frame it passed 792
      break;
    }
    if (g->yy == -8) rebounded = true;
  }
  EXPECT_EQ(r.get(ref), nullptr);
  EXPECT_TRUE(rebounded);
  EXPECT_EQ(frames_run, 843);  // from -50 to 793 at one pixel a frame

  EntityRef far = make("goldball", 794, 100)->ref();
  frames(1);
  EXPECT_EQ(r.get(far), nullptr);  // removed in its first moving frame
}

TEST_F(Balls, WallsTurnBallsWithoutMovingThem) {
  // A brick under a falling ball: every gravity kind leaves a wall top at -4.
  r.create<wall1>(180, 200);  // spans 180..212 x 200..216
  ball_parent* b = make("ball3", 196, 196);
  b->yy = 3;
  frames(1);
  EXPECT_DOUBLE_EQ(b->yy, -4);
  // Striking the underside sends it down at 1.
  ball_parent* u = make("ball1", 196, 240);
  u->yy = -5;
  frames(1);
  EXPECT_DOUBLE_EQ(u->yy, 1);
  // Sideways: a wall just to the right turns the heading.
  r.create<wall_steel>(420, 80);
  ball_parent* s = make("ball1", 410, 92);
  s->dir = 1;
  s->yy = 0;
  frames(1);
  EXPECT_EQ(s->dir, 2);
}

TEST_F(Balls, PurpleSmallZigZagsAtConstantSpeed) {
  ball_parent* p = make("purplesmall", 100, 100);
  p->dir = 1;
  double x0 = p->x, y0 = p->y;
  frames(1);
  EXPECT_DOUBLE_EQ(p->x - x0, 2);
  EXPECT_DOUBLE_EQ(p->y - y0, 6);
  for (int i = 0; i < 400; ++i) {
    frames(1);
    EXPECT_TRUE(p->yy == 6 || p->yy == -6);
    EXPECT_GE(p->y, 5 - 6);
    EXPECT_LE(p->y, 372 + 6);
  }
  // Walls: landing gives -6, striking from below 6.
  r.create<wall1>(300, 300);
  ball_parent* q = make("purplesmall", 316, 296);
  q->dir = 0;
  q->yy = 6;
  bounce2(*q);
  EXPECT_DOUBLE_EQ(q->yy, -6);
  q->y = 330;
  q->yy = -6;
  bounce2(*q);
  EXPECT_DOUBLE_EQ(q->yy, 6);
}

TEST_F(Balls, JitterBallRedrawsItsHeadingUntilItDrawsAZeroTimer) {
  auto* j = static_cast<jitterball*>(make("jitterball", 200, 100));
  EXPECT_GE(j->timer[0], 0);
  EXPECT_LE(j->timer[0], 100);
  Random predict = r.random();  // the same draws the ball will make
  j->timer[0] = 1;
  frames(1);
  int want_dir = predict.rand_int(2);
  int want_timer = predict.rand_int(10);
  EXPECT_EQ(j->dir, want_dir);
  EXPECT_EQ(j->timer[0], want_timer);
  // With the timer at 0 the heading stays for good.
  j->timer[0] = 0;
  j->dir = 1;
  frames(200);
  EXPECT_EQ(j->dir, 1);
  // Timers run while balls are frozen.
  ps().ballmove = 0;
  j->timer[0] = 1;
  j->x = 200;
  frames(1);
  EXPECT_DOUBLE_EQ(j->x, 200);
  EXPECT_NE(j->timer[0], 1);
}

}  // namespace
}  // namespace hp::test

namespace hp::test {
namespace {

// Coins and fruit fall whatever the play state and expire on their timers.
class Items : public GameFixture {
 protected:
  void SetUp() override {
    GameFixture::SetUp();
    start({});
    ps().ballmove = 0;  // items move all the same
  }
};

TEST_F(Items, CoinFliesUpThenRestsOnTheItemFloorAndExpires) {
  auto* c = r.create<coin>(100, 200);
  EXPECT_EQ(c->value, 10);
  EXPECT_LE(c->yy, -1);
  EXPECT_GT(c->yy, -4);
  EXPECT_EQ(c->timer[0], 250);
  double yy0 = c->yy, x0 = c->x;
  int dir = c->dir;
  frames(1);
  EXPECT_DOUBLE_EQ(c->y, 200 + yy0);  // position first, speed after
  EXPECT_DOUBLE_EQ(c->yy, yy0 + 0.1);
  EXPECT_DOUBLE_EQ(c->x, x0 + (dir == 1 ? 1 : -1));
  EntityRef ref = c->ref();
  double rest_x = 0;
  for (int i = 1; i < 249; ++i) {
    frames(1);
    if (c->y >= 364) {
      if (rest_x == 0) rest_x = c->x;
      EXPECT_DOUBLE_EQ(c->x, rest_x);  // a landed coin does not move
    }
  }
  EXPECT_GE(c->y, 364);
  EXPECT_LT(c->y, 364 + 8);
  frames(1);
  EXPECT_EQ(r.get(ref), nullptr);  // 250 frames from creation
}

TEST_F(Items, CoinTurnsBackAtTheFieldEdges) {
  auto* left = r.create<coin>(0.5, 100);
  left->dir = 2;
  auto* right = r.create<coin>(799.5, 100);
  right->dir = 1;
  frames(1);
  EXPECT_EQ(left->dir, 1);
  EXPECT_EQ(right->dir, 2);
}

TEST_F(Items, FruitFallsCappedAndLivesTwoHundredFramesFromLanding) {
  auto* f = r.create<fruit>(300, -900);
  int frame = f->image_frame();
  EXPECT_GE(frame, 0);
  EXPECT_LE(frame, 5);
  EXPECT_EQ(f->value, 10 + 10 * frame);
  EXPECT_EQ(f->image_speed, 0);
  EntityRef ref = f->ref();
  int falling = 0;
  while (f->y < 364) {
    frames(1);
    ++falling;
    EXPECT_LE(f->yy, 3);
    EXPECT_EQ(f->x, 300);
    EXPECT_EQ(f->timer[0], 200);  // set again while it falls
  }
  EXPECT_GT(falling, 300);  // a long fall keeps its whole life
  frames(199);
  EXPECT_NE(r.get(ref), nullptr);
  frames(1);
  EXPECT_EQ(r.get(ref), nullptr);
}

}  // namespace
}  // namespace hp::test
