// Ball hits: the outcome of each ball type, the blue ball's wear, the gold
// ball's coins, the drops at the hitter's position, and the burst.
#include <gtest/gtest.h>

#include <cmath>
#include <map>

#include "flow/controllers.h"
#include "play/hits.h"
#include "play/items.h"
#include "play/pickups.h"
#include "play_fixture.h"

namespace hp::test {
namespace {

// Hits are made by calling ball_hit directly, and most tests here run no frame, so positions stay
// exactly as the hit left them. The hitter's place, 123, 45, lies far from every ball hit, so a
// coin or pick-up found there can be told from whatever starts at the ball.
class Hits : public PlayFixture {
 protected:
  Entity* hitter = nullptr;
  void SetUp() override {
    PlayFixture::SetUp();
    hitter = make<gui>(123, 45);  // an inert hitter away from the ball
  }
  struct Made {
    std::string kind;
    double x, yy;
    int dir;
  };
  // Balls other than the one hit, in creation order.
  std::vector<Made> children(const ball_parent* hit) {
    // The ball hit is left out by address because it may survive, as the blueball does. The store
    // frees destroyed entities only when a frame ends, so alive() is checked as well.
    std::vector<Made> out;
    for (auto* b : r.all<ball_parent>())
      if (b != hit && b->alive()) out.push_back({b->kind_name(), b->x, b->yy, b->dir});
    return out;
  }
};

TEST_F(Hits, OutcomeByType) {
  struct Case {
    const char* kind;
    double coins;
    double burst;  // 0: none
    std::vector<Made> made;
    bool destroyed;
  };
  // Children are listed in creation order, dir 1 first, and their x is the ball's x plus or minus
  // an offset: ball2 at 300 leaves ball1 at 305 and 295, while ball3 leaves ball2 at 310 and 290.
  const Case cases[] = {
      {"ball1", 1, 1, {}, true},
      {"jitterball", 1, 1, {}, true},
      {"ball2", 2, 2, {{"ball1", 305, -4, 1}, {"ball1", 295, -4, 2}}, true},
      {"ball3", 3, 3, {{"ball2", 310, -4, 1}, {"ball2", 290, -4, 2}}, true},
      {"egg", 3, 3, {{"monster1", 310, -4, 1}, {"monster1", 290, -4, 2}}, true},
      {"purplebig", 3, 3, {{"purplesmall", 310, -6, 1}, {"purplesmall", 290, -6, 2}}, true},
      {"purplesmall", 1, 1, {}, true},
      {"monster1", 3, 3, {}, true},
      {"blueball", 2, 3, {}, false},
  };
  for (const auto& c : cases) {
    // Each case needs a fresh scene, since exactly one burst is expected below. The hitter is made
    // again because the earlier one belonged to the previous scene.
    r.start_scene(1);
    hitter = make<gui>(123, 45);
    ps().coins = 10;
    r.recorded_audio().events.clear();
    auto b = ball(c.kind, 300, 200);
    ball_hit(*hitter, *b);
    EXPECT_EQ(ps().coins, 10 + c.coins) << c.kind;
    EXPECT_EQ(played("pop_sound"), 1) << c.kind;
    EXPECT_EQ(b.alive(), !c.destroyed) << c.kind;
    auto made = children(b);
    // This must be an ASSERT: the loop below indexes both lists by the same i.
    ASSERT_EQ(made.size(), c.made.size()) << c.kind;
    for (size_t i = 0; i < made.size(); ++i) {
      EXPECT_EQ(made[i].kind, c.made[i].kind) << c.kind;
      EXPECT_EQ(made[i].x, c.made[i].x) << c.kind;
      EXPECT_EQ(made[i].yy, c.made[i].yy) << c.kind;
      EXPECT_EQ(made[i].dir, c.made[i].dir) << c.kind;
    }
    auto bursts = r.all<bit2>();
    ASSERT_EQ(bursts.size(), 1u) << c.kind;
    EXPECT_EQ(bursts[0]->size, c.burst) << c.kind;
    EXPECT_EQ(bursts[0]->x, 300) << c.kind;
    EXPECT_EQ(bursts[0]->y, 200) << c.kind;
  }
}

TEST_F(Hits, UnknownTypeOnlyPopsAndRolls) {
  auto b = ball("ball1", 300, 200);
  // Only the type string changes and the entity is still a ball1, so this shows that the outcome
  // follows type and not kind.
  b->type = "sperm";
  ps().coins = 7;
  ball_hit(*hitter, *b);
  EXPECT_TRUE(b.alive());
  EXPECT_EQ(b->x, 300);
  EXPECT_EQ(ps().coins, 7);
  EXPECT_EQ(r.count<bit2>(), 0);
  EXPECT_EQ(played("pop_sound"), 1);
}

TEST_F(Hits, GoldBallShedsTenCoinsAroundItsCentre) {
  auto b = ball("goldball", 300, 200);
  ball_hit(*hitter, *b);
  int around = 0, at_hitter = 0;
  for (auto* c : r.all<coin>()) {
    // A coin exactly on the hitter comes from the ordinary drop, which may or may not happen, so
    // it is counted apart from the ten.
    if (c->x == 123 && c->y == 45) {
      ++at_hitter;
      continue;
    }
    EXPECT_GE(c->x, 284);
    EXPECT_LT(c->x, 316);
    EXPECT_GE(c->y, 184);
    EXPECT_LT(c->y, 216);
    ++around;
  }
  EXPECT_EQ(around, 10);
  EXPECT_LE(at_hitter, 1);
  // Coins lying on the field add nothing to the counter, which holds only the 2 for the hit.
  EXPECT_EQ(ps().coins, 2);
}

TEST_F(Hits, SixHitsTurnABlueBallIntoAResting_ball3) {
  auto b = ball("blueball", 300, 200);
  // Starts at a value other than -2, so the check in the loop proves that the hit sets yy.
  b->yy = 3;
  for (int hit = 1; hit <= 5; ++hit) {
    ball_hit(*hitter, *b);
    EXPECT_EQ(b->hp, hit);
    EXPECT_EQ(b->image_index, hit);
    EXPECT_EQ(b->yy, -2);
    EXPECT_EQ(b->type, "blueball");
  }
  ball_hit(*hitter, *b);
  // All six hits pay 2 coins, the transforming one included.
  EXPECT_EQ(ps().coins, 12);
  auto balls = r.all<ball_parent>();
  std::vector<ball_parent*> live;
  for (auto* x : balls)
    if (x->alive()) live.push_back(x);
  ASSERT_EQ(live.size(), 1u);
  EXPECT_EQ(live[0]->kind_name(), "ball3");
  EXPECT_EQ(live[0]->type, "ball3");
  EXPECT_EQ(live[0]->yy, 0);
  EXPECT_EQ(live[0]->x, 300);
  EXPECT_EQ(live[0]->y, 200);
  EXPECT_EQ(live[0]->dir, 1);  // rule A from x 300
  // And it splits like any ball3 afterwards.
  ball_hit(*hitter, *live[0]);
  EXPECT_EQ(r.count(r.kinds().find("ball2")), 2);
}

TEST_F(Hits, DropsAreMadeAtTheHittersPosition) {
  int coins = 0, pickups = 0;
  // No frame runs between hits, so nothing dropped can fall or expire before it is checked.
  for (int i = 0; i < 400; ++i) {
    auto b = ball("ball1", 600, 300);
    ball_hit(*hitter, *b);
  }
  for (auto* c : r.all<coin>()) {
    EXPECT_EQ(c->x, 123);
    EXPECT_EQ(c->y, 45);
    ++coins;
  }
  for (auto* p : r.all<pickup_parent>()) {
    EXPECT_EQ(p->x, 123);
    EXPECT_EQ(p->y, 45);
    ++pickups;
  }
  EXPECT_GT(coins, 40);  // about one hit in five
  EXPECT_GT(pickups, 5);
}

TEST_F(Hits, PickupCascadeDrawsAfreshAtEveryStep) {
  // Each later step only sees what the earlier ones left: freeze 1 %, then
  // 99 % x 3 %, then x 97 % x 1.5 %, and so on.
  const double p_freeze = 0.01, p_double = 0.99 * 0.03, p_bomb = 0.99 * 0.97 * 0.015,
               p_shield = 0.99 * 0.97 * 0.985 * 0.01, p_pet = 0.99 * 0.97 * 0.985 * 0.99 * 0.01;
  // With this many draws the tolerance is narrow: for freeze, sigma is about 0.00031, so a share
  // between roughly 0.0084 and 0.0116 passes.
  const int n = 100000;
  for (int i = 0; i < n; ++i) drop_pickup(10, 10);
  std::map<std::string, double> want = {{"freeze_pickup", p_freeze},
                                        {"doublehook_pickup", p_double},
                                        {"bomb_pickup", p_bomb},
                                        {"shield_pickup", p_shield},
                                        {"pet_pickup", p_pet}};
  for (auto& [kind, p] : want) {
    double got = count(kind) / static_cast<double>(n);
    double sigma = std::sqrt(p * (1 - p) / n);
    EXPECT_NEAR(got, p, 5 * sigma) << kind;
  }
}

// The scale drawn in a frame is the size from before that frame's growth, so it trails by one
// step: frame 1 shows 3 and leaves size 3.03, frame 2 shows 3.03.
TEST_F(Hits, BurstGrowsOnePercentAFrameAndLastsTwentyFrames) {
  auto b = handle(make_burst(50, 50, 3));
  frames(1);
  EXPECT_EQ(b->image_xscale, 3);
  EXPECT_DOUBLE_EQ(b->size, 3.03);
  frames(1);
  EXPECT_DOUBLE_EQ(b->image_yscale, 3.03);
  EXPECT_DOUBLE_EQ(b->size, 3.03 * 1.01);
  // This makes 19 frames in all, the last at whose end the burst still exists.
  frames(17);
  EXPECT_TRUE(b.alive());
  frames(1);
  EXPECT_FALSE(r.exists<bit2>());
}

}  // namespace
}  // namespace hp::test
