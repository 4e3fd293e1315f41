// Hazards: the seed's sinking and hatching, the boss's wandering and its end
// at the sixteenth hit, the bug and chaser steering, and what they do to the
// player and the hook.
#include <gtest/gtest.h>

#include "play/hazards.h"
#include "play/hits.h"
#include "play/pickups.h"
#include "play/player.h"
#include "play_fixture.h"

namespace hp::test {
namespace {

class Hazards : public PlayFixture {};

TEST_F(Hazards, SeedSinksOnlyWhileBallsMoveAndHatchesAfter201Frames) {
  auto s = make<createball>(300, 10);
  ps().ballmove = 0;
  frames(50);
  EXPECT_EQ(s->y, 10);
  EXPECT_EQ(s->t, 0);
  ps().ballmove = 1;
  frames(200);
  EXPECT_TRUE(s.alive());
  EXPECT_EQ(s->t, 200);
  frames(1);
  EXPECT_FALSE(s.alive());
  auto* b = r.first<ball_parent>();
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->kind_name(), "ball3");
  EXPECT_EQ(b->x, 300);
  EXPECT_DOUBLE_EQ(b->y, 60.25);
}

TEST_F(Hazards, SeedHatchesOnAHookWhichFliesOn) {
  auto s = make<createball>(100, 200);
  auto h = make<hook>(100, 212);
  frames(1);
  EXPECT_FALSE(s.alive());
  EXPECT_TRUE(h.alive());
  auto* b = r.first<ball_parent>();
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->type, "ball3");
  EXPECT_EQ(b->x, 100);
  EXPECT_EQ(b->y, 200.25);  // where the seed had sunk to in that frame
  frames(1);                // the new ball stands in the hook's path
  EXPECT_FALSE(h.alive());
  EXPECT_EQ(r.count(r.kinds().find("ball2")), 2);
}

TEST_F(Hazards, SeedHatchesInABlast) {
  auto s = make<createball>(200, 300);
  apply_bomb(180, 300);
  frames(3);
  EXPECT_FALSE(s.alive());
  EXPECT_GE(r.count<ball_parent>(), 1);
}

TEST_F(Hazards, BossBreaksAtTheSixteenthHitNotTheFifteenth) {
  auto b = make<boss1>(400, 90);
  ps().ballmove = 0;  // keep it still
  for (int hit = 1; hit <= 15; ++hit) {
    auto h = make<hook>(400, 140);
    frames(1);
    ASSERT_FALSE(h.alive()) << hit;
    ASSERT_TRUE(b.alive()) << hit;
    EXPECT_EQ(b->energy, 15 - hit);
  }
  EXPECT_EQ(b->image_index, 4);
  EXPECT_EQ(b->image_xscale, 1.1);
  EXPECT_EQ(b->timer[0], 30);
  EXPECT_EQ(r.count<ball_parent>(), 0);
  make<hook>(400, 140);
  frames(1);
  EXPECT_FALSE(b.alive());
  auto balls = r.all<ball_parent>();
  ASSERT_EQ(balls.size(), 5u);
  for (auto* x : balls) {
    EXPECT_EQ(x->type, "ball3");
    EXPECT_GE(x->x, 368);
    EXPECT_LT(x->x, 430);
    EXPECT_GE(x->y, 58);
    EXPECT_LT(x->y, 122);
    EXPECT_LE(x->yy, 0);
    EXPECT_GT(x->yy, -20);
  }
  bool big_burst = false;
  for (auto* x : r.all<bit2>()) big_burst |= x->size == 10;
  EXPECT_TRUE(big_burst);
  EXPECT_EQ(played("pop_sound"), 16);
}

TEST_F(Hazards, BossHeadsForItsTargetAndHomeAfterAHit) {
  auto b = make<boss1>(400, 90);
  EXPECT_EQ(b->sx, 400);
  EXPECT_EQ(b->timer[0], 100);
  b->xx = 421;
  frames(10);
  EXPECT_EQ(b->x, 420);
  frames(5);  // on its target's left, within 2 px: forth and back each frame
  EXPECT_EQ(b->x, 420);
  ps().ballmove = 0;
  frames(5);
  EXPECT_EQ(b->x, 420);
  ps().ballmove = 1;
  b->xx = 500;
  make<hook>(b->x, 140);
  frames(1);
  EXPECT_EQ(b->xx, 400);  // home
}

TEST_F(Hazards, BossPicksANewTargetEveryHundredOrSoFrames) {
  auto b = make<boss1>(400, 90);
  ps().ballmove = 0;
  frames(100);
  EXPECT_GE(b->timer[0], 100);
  EXPECT_LE(b->timer[0], 109);
  EXPECT_EQ(b->xx, static_cast<int>(b->xx));
  EXPECT_LE(b->image_index, 3);
  EXPECT_EQ(b->image_xscale, 1);
}

TEST_F(Hazards, ChaserSteersTowardItsTargetWithinTheCap) {
  auto s = make<sperm>(100, 100);
  EXPECT_NEAR(s->direction(), 270, 1e-9);
  EXPECT_EQ(s->speed(), 0);
  s->xx = 700;
  s->yy = 100;
  s->timer[0] = 0;  // no new target
  frames(200);
  EXPECT_GT(s->x, 200);
  EXPECT_LE(s->speed(), 2 + 0.05 * 2 + 1e-9);  // the cap, plus one frame's steering
  EXPECT_NEAR(s->image_angle, s->direction(), 1);
}

TEST_F(Hazards, ChaserNearlyStopsAndTurnsAtAWall) {
  auto s = make<sperm>(100, 100);
  s->timer[0] = 0;
  s->xx = 300;
  s->yy = 100;
  frames(60);
  double before = s->direction();
  make("wall_steel", s->x + 4, 90);
  frames(1);
  EXPECT_LE(s->speed(), 0.2 + 0.05 * 2 + 1e-9);
  double turn = s->direction() - before;
  if (turn > 180) turn -= 360;
  if (turn < -180) turn += 360;
  EXPECT_LE(std::abs(turn), 11);
}

TEST_F(Hazards, ChaserKillsThePlayerUnlessFrozen) {
  auto player = make<p1>(400, 372);
  ps().playercollision = 0;
  auto s = make<sperm>(400, 350);
  s->timer[0] = 0;
  s->xx = 400;
  s->yy = 350;
  frames(2);
  EXPECT_EQ(player->death, 0);
  EXPECT_TRUE(s.alive());
  ps().playercollision = 1;
  frames(1);
  EXPECT_EQ(player->death, 1);
  EXPECT_FALSE(s.alive());
}

TEST_F(Hazards, BugGivesBirthToAChaserAndTargetsHighAbovePlayer) {
  auto player = make<p1>(400, 372);
  auto b = make<bug>(100, 60);
  EXPECT_EQ(b->type, "sperm");
  EXPECT_EQ(b->image_speed, 0.4);
  EXPECT_GE(b->timer[1], 400);
  EXPECT_LE(b->timer[1], 800);
  b->timer[1] = 1;
  frames(1);
  EXPECT_EQ(b->sprite, r.sprites().find("spr_bug_birth"));
  // Timer 2, set by timer 1's handler, starts counting in the next frame.
  EXPECT_EQ(b->timer[2], 50);
  frames(49);
  EXPECT_EQ(r.count<sperm>(), 0);
  frames(1);
  EXPECT_EQ(b->sprite, r.sprites().find("spr_bug"));
  EXPECT_EQ(r.count<sperm>(), 1);
  b->timer[0] = 1;
  frames(1);
  EXPECT_GE(b->xx, player->x - 30);
  EXPECT_LE(b->xx, player->x + 30);
  EXPECT_GE(b->yy, player->y - 340);
  EXPECT_LE(b->yy, player->y - 180);
}

// No play-state value stops bugs and chasers: they fly on through the
// countdown, a freeze and both banners, which once held them in place.
TEST_F(Hazards, FlyersFlyWhateverTheBallsDo) {
  struct Case {
    const char* what;
    const char* banner;  // entity put up before the frames, or none
    int ballmove;
  };
  const Case cases[] = {
      {"countdown", "level_start", 0},
      {"freeze", nullptr, 0},
      {"cleared banner", "level_end", 0},
      {"game-over screen", "game_over", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    r.start_scene(1);
    ps().ballmove = 1;
    auto s = make<sperm>(100, 100);
    auto b = make<bug>(100, 300);
    s->timer[0] = 0;
    b->timer[0] = 0;
    s->xx = b->xx = 700;
    s->yy = 100;
    b->yy = 300;
    frames(30);
    if (c.banner) make(c.banner, 400, 240);
    ps().ballmove = c.ballmove;
    const double sx = s->x, bx = b->x, speed = s->speed();
    ASSERT_GT(speed, 0.5);
    frames(30);
    EXPECT_GT(s->x, sx + 30);
    EXPECT_GT(b->x, bx + 30);
    EXPECT_GT(s->speed(), speed);
  }
}

// A chaser that reaches the player during the countdown passes harmlessly:
// the countdown never kills, though chasers fly through it.
TEST_F(Hazards, AChaserCannotKillDuringTheCountdown) {
  auto player = make<p1>(400, 372);
  make("level_start", 400, 240);
  auto s = make<sperm>(400, 350);
  s->timer[0] = 0;
  s->xx = 400;
  s->yy = 350;
  frames(150);
  EXPECT_EQ(player->death, 0);
  EXPECT_TRUE(s.alive());
  frames(60);  // the countdown is over at frame 200
  EXPECT_FALSE(r.exists(r.kinds().find("level_start")));
  EXPECT_EQ(player->death, 1);
}

TEST_F(Hazards, NothingKillsThePlayerOnceTheLevelIsCleared) {
  auto player = make<p1>(400, 372);
  make("level_end", 40, 240);
  ps().ballmove = 1;
  ps().playercollision = 1;
  auto b = ball("ball1", 400, 372);
  auto s = make<sperm>(400, 350);
  frames(3);
  EXPECT_EQ(player->death, 0);
  EXPECT_TRUE(b.alive());
  EXPECT_TRUE(s.alive());
}

// A bug's birth once got lost whenever the balls stood still: the image came
// back but no chaser was made, and the next chance was 400 frames away.
TEST_F(Hazards, BirthsGoOnDuringAFreezeAndBehindTheGameOverScreen) {
  auto b = make<bug>(100, 60);
  ps().ballmove = 0;  // a freeze
  b->timer[1] = 1;
  frames(51);
  EXPECT_EQ(r.count<sperm>(), 1);
  make("game_over", 400, 240);
  b->timer[1] = 1;
  frames(51);
  EXPECT_EQ(r.count<sperm>(), 2);
}

TEST_F(Hazards, AHookShootsABugDown) {
  auto b = make<bug>(100, 100);
  make<hook>(100, 110);
  frames(1);
  EXPECT_FALSE(b.alive());
  EXPECT_FALSE(r.exists<hook>());
  EXPECT_EQ(ps().coins, 5);
}

}  // namespace
}  // namespace hp::test
