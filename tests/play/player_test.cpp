// The player and the hook: walking, the shot limits, death and its pause,
// collecting, and what a hook does to walls, chasers and balls.
#include <gtest/gtest.h>

#include "flow/game_over.h"
#include "play/hazards.h"
#include "play/items.h"
#include "play/player.h"
#include "play/walls.h"
#include "play_fixture.h"

namespace hp::test {
namespace {

class Player : public PlayFixture {
 protected:
  Handle<p1> player;
  void SetUp() override {
    PlayFixture::SetUp();
    player = make<p1>(400, 372);
  }
};

TEST_F(Player, ShotLimitsByPlayshootAndHooksInFlight) {
  struct Case {
    int playershoot, in_flight;
    bool fires;
  };
  const Case cases[] = {
      {0, 0, false}, {1, 0, true}, {1, 1, false}, {2, 1, true}, {2, 2, false}, {3, 2, true},
      {3, 3, false}, {4, 0, true}, {4, 4, true},  {4, 9, true}, {5, 0, false}, {-1, 0, false},
  };
  for (const auto& c : cases) {
    r.each<hook>([](hook& h) { h.destroy(); });
    frames(1);
    // Hooks high in the field, far from each other and from anything to hit.
    for (int i = 0; i < c.in_flight; ++i) make<hook>(20 + 40 * i, 300);
    ps().playershoot = c.playershoot;
    tap(key::space);
    int fired = r.count<hook>() - c.in_flight;
    EXPECT_EQ(fired, c.fires ? 1 : 0) << "playershoot " << c.playershoot << ", in flight " << c.in_flight;
    frames(1);
  }
}

TEST_F(Player, OnePressFiresOneHook) {
  ps().playershoot = 4;
  press(key::space);
  frames(10);  // held throughout
  EXPECT_EQ(r.count<hook>(), 1);
  release(key::space);
  frames(1);
  tap(key::space);
  EXPECT_EQ(r.count<hook>(), 2);
  hook* h = r.first<hook>();
  EXPECT_EQ(h->x, 400);
  EXPECT_EQ(played("shot_sound"), 2);
  EXPECT_EQ(played("hook_sound"), 2);
}

TEST_F(Player, WalksLeftFirstAndStaysOnTheField) {
  struct Case {
    double x;
    bool left, right;
    double after;
    const char* image;
  };
  const Case cases[] = {
      {400, true, false, 396, "p1_left"},   {400, false, true, 404, "p1_right"}, {400, true, true, 396, "p1_left"},
      {400, false, false, 400, "p1_still"}, {2, true, false, 0, "p1_left"},      {798, false, true, 800, "p1_right"},
      {-30, false, false, 0, "p1_still"},   {830, true, false, 800, "p1_left"},
  };
  for (const auto& c : cases) {
    player->x = c.x;
    if (c.left) press(key::left);
    if (c.right) press(key::right);
    frames(1);
    EXPECT_EQ(player->x, c.after) << c.x;
    EXPECT_EQ(player->sprite, r.sprites().find(c.image)) << c.x;
    release(key::left);
    release(key::right);
    frames(1);
  }
}

// A walk-key tap quicker than a frame (down and up between two frames) still
// walks for one frame, as a fire tap still fires.
TEST_F(Player, AWalkTapShorterThanAFrameWalksOneStep) {
  for (int code : {key::left, key::right}) {
    player->x = 400;
    press(code);
    release(code);
    frames(1);
    EXPECT_EQ(player->x, code == key::left ? 396 : 404);
    frames(3);
    EXPECT_EQ(player->x, code == key::left ? 396 : 404) << "one step only";
  }
}

TEST_F(Player, DeathTakesEffectInTheUpdateAfterTheTouch) {
  ball("ball1", 400, 372);
  frames(1);  // the contact: flag set, ball gone, player still free
  EXPECT_EQ(player->death, 1);
  EXPECT_EQ(r.count<ball_parent>(), 0);
  EXPECT_EQ(ps().playermove, 1);
  EXPECT_EQ(played("pop_sound"), 0);
  EXPECT_EQ(ps().coins, 0);

  press(key::left);
  press(key::space);
  frames(1);  // that update still walks and fires, then stops the player
  EXPECT_EQ(player->x, 396);
  EXPECT_EQ(r.count<hook>(), 1);
  EXPECT_EQ(ps().playermove, 0);
  EXPECT_EQ(player->timer[0], 100);
  EXPECT_EQ(player->sprite, r.sprites().find("p1death"));

  frames(5);  // no more walking while dying, and the pause is set once
  EXPECT_EQ(player->x, 396);
  EXPECT_EQ(player->timer[0], 95);

  frames(94);
  EXPECT_FALSE(r.exists<game_over>());
  frames(1);  // the campaign's handler: the game-over screen replaces the player
  EXPECT_TRUE(r.exists<game_over>());
  EXPECT_FALSE(r.exists<p1>());
  game_over* g = r.first<game_over>();
  EXPECT_EQ(g->x, 400);
  EXPECT_EQ(g->y, 240);
}

TEST_F(Player, DeathHandlerFollowsTheGameMode) {
  for (int mode : {0, 1, 3}) {
    ps().gamemode = mode;
    player->timer[0] = 1;
    frames(1);
    EXPECT_TRUE(r.exists<p1>()) << mode;
    EXPECT_FALSE(r.exists<game_over>()) << mode;
  }
}

TEST_F(Player, BallsPassThroughDuringAFreezeAndVanishOnTheDying) {
  ps().playercollision = 0;
  ball("ball1", 400, 372)->dir = 0;
  frames(3);
  EXPECT_EQ(player->death, 0);
  EXPECT_EQ(r.count<ball_parent>(), 1);

  ps().playercollision = 1;
  frames(2);
  EXPECT_EQ(ps().playermove, 0);
  ball("ball3", 400, 372)->dir = 0;
  frames(1);  // a ball that touches the dying player is destroyed, nothing else
  EXPECT_EQ(r.count<ball_parent>(), 0);
  EXPECT_EQ(player->timer[0], 99);
}

TEST_F(Player, CollectsCoinsAndFruitWhatever) {
  ps().playermove = 0;
  ps().playercollision = 0;
  auto c = make<coin>(400, 360);
  c->value = 10;
  auto f = make<fruit>(405, 360);
  f->value = 40;
  frames(1);
  EXPECT_EQ(ps().coins, 50);
  EXPECT_EQ(r.count<coin>(), 0);
  EXPECT_EQ(played("coin_sound"), 2);
}

class Hook : public PlayFixture {};

TEST_F(Hook, RisesAndLeavesTheTopWithoutStoppingItsSound) {
  auto h = make<hook>(100, 40);
  frames(1);
  EXPECT_EQ(h->y, 32);
  EXPECT_EQ(h->x, 100);
  frames(4);
  EXPECT_EQ(h->y, 0);
  EXPECT_TRUE(h.alive());
  frames(1);
  EXPECT_FALSE(r.exists<hook>());
  EXPECT_EQ(stopped("hook_sound"), 0);
}

TEST_F(Hook, ABallCrossingTheRopeIsHit) {
  auto player = make<p1>(400, 372);
  ps().playershoot = 4;
  tap(key::space);
  frames(20);  // the tip is 160 px above the hand by now
  hook* h = r.first<hook>();
  ASSERT_NE(h, nullptr);
  ASSERT_LT(h->y, 200);
  player->x = 600;  // the rope stays where it was fired
  auto b = ball("ball1", 400, 290);
  b->dir = 0;
  frames(1);
  EXPECT_FALSE(b.alive());
  EXPECT_FALSE(r.exists<hook>());
  EXPECT_EQ(ps().coins, 1);
  EXPECT_EQ(played("pop_sound"), 1);
  EXPECT_EQ(stopped("hook_sound"), 1);
}

TEST_F(Hook, ActsOnOneThingAtMost) {
  auto a = ball("ball1", 100, 130);
  auto b = ball("ball1", 100, 130);
  a->dir = b->dir = 0;
  make<hook>(100, 120);
  frames(1);
  EXPECT_EQ(r.count<ball_parent>(), 1);
  EXPECT_FALSE(a.alive());  // the earlier one
}

TEST_F(Hook, WallReactionsByExactKind) {
  struct Case {
    const char* wall;
    const char* sound;
    bool wall_stays;
    double wall_y_after;
    int bits;
  };
  const Case cases[] = {
      {"wall1", "brickbreak_sound", false, 200, 4},
      {"wall_moving", "slide_sound", true, 192, 0},
      {"wall_steel", "metalhit_sound", true, 200, 0},
      {"wall_parent", "", true, 200, 0},
  };
  for (const auto& c : cases) {
    r.start_scene(1);
    r.recorded_audio().events.clear();
    auto w = make(c.wall, 84, 200);
    make<hook>(100, 222);  // its tip reaches the underside in this frame
    frames(1);
    EXPECT_FALSE(r.exists<hook>()) << c.wall;
    EXPECT_EQ(w.alive(), c.wall_stays) << c.wall;
    if (c.wall_stays) {
      EXPECT_EQ(w->y, c.wall_y_after) << c.wall;
    }
    EXPECT_EQ(count("wall_bit"), c.bits) << c.wall;
    for (const char* s : {"brickbreak_sound", "slide_sound", "metalhit_sound"})
      EXPECT_EQ(played(s), std::string(s) == c.sound ? 1 : 0) << c.wall << " " << s;
  }
}

TEST_F(Hook, BrickDebrisStartsAtTheFourCorners) {
  make("wall1", 84, 200);
  make<hook>(100, 222);
  frames(1);
  std::vector<std::pair<double, double>> at;
  r.each<wall_bit>([&](wall_bit& b) { at.emplace_back(b.x, b.y); });
  std::vector<std::pair<double, double>> want = {{76, 192}, {76, 208}, {92, 192}, {92, 208}};
  EXPECT_EQ(at, want);
  for (auto* b : r.all<wall_bit>()) {
    EXPECT_LE(b->yy, -3);
    EXPECT_GT(b->yy, -8);
    EXPECT_EQ(b->timer[0], 60);
  }
}

TEST_F(Hook, MovingWallStepsBackItsFlash) {
  auto w = make<wall_moving>(84, 200);
  make<hook>(100, 222);
  frames(1);
  EXPECT_EQ(w->image_index, 9);
  frames(9);
  EXPECT_EQ(w->image_index, 0);
  frames(2);
  EXPECT_EQ(w->image_index, 0);
}

TEST_F(Hook, MovingWallWithAnEntityAboveStays) {
  auto w = make("wall_moving", 84, 200);
  make("wall_steel", 84, 180);  // 4 px above: the wall 8 px higher would overlap it
  make<hook>(100, 222);
  frames(1);
  EXPECT_EQ(w->y, 200);
  EXPECT_FALSE(r.exists<hook>());
  EXPECT_EQ(played("slide_sound"), 0);
}

TEST_F(Hook, PopsAChaser) {
  auto s = make<sperm>(100, 200);
  make<hook>(100, 205);
  frames(1);
  EXPECT_FALSE(s.alive());
  EXPECT_FALSE(r.exists<hook>());
  EXPECT_EQ(ps().coins, 1);
  EXPECT_EQ(stopped("hook_sound"), 1);
  EXPECT_EQ(played("pop_sound"), 1);
  ASSERT_EQ(count("bit2"), 1);
}

}  // namespace
}  // namespace hp::test
