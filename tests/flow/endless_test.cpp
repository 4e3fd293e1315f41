// Endless mode: the spawner's gaps and its empty-field watch, the floor of
// the interval, and the death handler's spare life, clearing and final
// score report.
#include <gtest/gtest.h>

#include "flow/endless.h"
#include "flow/game_over.h"
#include "flow_fixture.h"
#include "play/hazards.h"
#include "play/player.h"

namespace hp::test {
namespace {

TEST(SpawnInterval, ShrinksByStepsAndStopsAt100) {
  struct Case {
    int level, next;
  };
  const Case cases[] = {{450, 446}, {302, 298}, {301, 297}, {300, 297}, {201, 198}, {200, 198},
                        {151, 149}, {150, 149}, {101, 100}, {100, 100}, {99, 99}};
  for (const Case c : cases) EXPECT_EQ(shrink_spawn_interval(c.level), c.next) << c.level;
}

class Endless : public FlowFixture {
 protected:
  // The spawner alone, without the countdown, so seeds are counted as drawn.
  void spawner_scene(std::vector<PlacedEntity> extra = {}) {
    std::vector<PlacedEntity> es = {at("control_b")};
    for (auto& e : extra) es.push_back(e);
    scene(3, es);
    enter(3);
  }
};

TEST_F(Endless, SpawnDrawsFollowTheShrinkingGaps) {
  // A ball on the field keeps the watch from forcing draws.
  spawner_scene({at("ball3", 700, 100, {{"dir", Value(0)}})});
  ps().ballmove = 0;  // the ball and seeds stand still
  auto* cb = r.first<control_b>();
  ASSERT_NE(cb, nullptr);
  EXPECT_EQ(ps().gamemode, 1);
  std::vector<long> draws;
  int last_timer = cb->timer[0];
  for (long f = 1; f <= 40000 && draws.size() < 146; ++f) {
    run(1);
    if (cb->timer[0] > last_timer) draws.push_back(r.frame());  // a draw sets the next gap
    last_timer = cb->timer[0];
  }
  ASSERT_GE(draws.size(), 146u);
  EXPECT_EQ(draws[0], 50);
  // Gaps: 450, 446, ..., 302 (step 4), 298 ... 202 (3), 199 ... 151 (2), 149 ... 101 (1).
  int gap = 450;
  for (size_t i = 1; i < 146; ++i) {
    EXPECT_EQ(draws[i] - draws[i - 1], gap) << "gap " << i;
    gap = shrink_spawn_interval(gap);
  }
  EXPECT_EQ(gap, 100);
  EXPECT_EQ(draws[145], 33088) << "the gap of 100 is reached";
  EXPECT_EQ(cb->level, 100);
}

TEST_F(Endless, AGoldBallAloneCountsAsEmptyAndASpawnFollowsWithin61Frames) {
  spawner_scene({at("goldball", 300, 100)});
  ps().ballmove = 0;
  run(50);  // the first, regular draw
  for (Entity* s : r.all<createball>()) s->destroy();
  run(1);
  const long emptied = r.frame();
  auto* cb = r.first<control_b>();
  int before = cb->level;
  while (cb->level == before && r.frame() < emptied + 200) run(1);
  EXPECT_LE(r.frame() - emptied, 61);
  EXPECT_EQ(r.frame(), 61) << "the watch at 60 forces the draw one frame later";
}

TEST_F(Endless, ForcedDrawsNeverTakeTheIntervalBelow100) {
  spawner_scene();
  ps().ballmove = 0;
  auto* cb = r.first<control_b>();
  for (int i = 0; i < 20000; ++i) {
    for (Entity* s : r.all<createball>()) s->destroy();  // always empty: every watch forces a draw
    run(1);
    ASSERT_GE(cb->level, 100);
  }
  EXPECT_EQ(cb->level, 100);
}

TEST_F(Endless, ClearingTestsTheBoxAgainstTheCircle) {
  // A ball3's box is 60 wide and 60 high above its bottom centre.
  struct Case {
    double bx, by;
    bool meets;
  };
  const Case cases[] = {
      {400, 372, true},               // on the player
      {629, 372, true},               // box's left edge at 401 + 198 < 200 away
      {633, 372, false},              // left edge 203 away
      {560, 262, true},               // centre (560, 230) 214 away, box corner (530, 260) 172
      {400 + 200, 372 - 200, false},  // corner (570, 230): 226 away
  };
  spawner_scene();
  for (const Case c : cases) {
    Entity* b = r.create(r.kinds().find("ball3"), c.bx, c.by);
    EXPECT_EQ(box_meets_circle(*b, 400, 372, revive_clear_radius), c.meets) << c.bx << "," << c.by;
    b->destroy();
  }
}

TEST_F(Endless, ASpareLifeClearsKindByKindAndPlayResumesInPlace) {
  scene(3, {at("control_b"), at("p1", 400, 372), at("ball3", 540, 260, {{"dir", Value(0)}}),
            at("ball2", 350, 300, {{"dir", Value(0)}}), at("ball1", 450, 360, {{"dir", Value(0)}}),
            at("goldball", 250, 372, {{"dir", Value(0)}}), at("ball3", 700, 100, {{"dir", Value(0)}}),
            at("createball", 420, 300)});
  enter(3);
  ps().lives = 2;
  ps().ballmove = 0;
  ps().playercollision = 0;  // nothing touches the player on its own
  auto player = handle(r.first<p1>());
  player->death = 1;
  run(100);
  EXPECT_EQ(ps().lives, 2) << "the handler runs 100 frames after the death";
  run(1);
  EXPECT_EQ(ps().lives, 1);
  EXPECT_TRUE(player.alive());
  EXPECT_EQ(player->death, 0);
  EXPECT_EQ(ps().playermove, 1);
  EXPECT_EQ(player->x, 400) << "resumes where it died";
  EXPECT_EQ(r.count<ball1>() + r.count<ball2>() + r.count<goldball>(), 0);
  ASSERT_EQ(r.count<ball3>(), 1) << "the far ball keeps going";
  EXPECT_EQ(r.first<ball3>()->x, 700);
  EXPECT_TRUE(r.exists<createball>()) << "a seed is not cleared";
  EXPECT_EQ(ps().coins, 0) << "a clearing is not a hit";
  EXPECT_TRUE(scores.submitted.empty());
}

TEST_F(Endless, TheLastDeathSubmitsTheCoinsAtTheHandlerAndShowsGameOver) {
  scene(3, {at("ad_control"), at("control_b"), at("p1", 400, 372)});
  enter(3);
  ps().playername = "Zed";
  ps().lives = 0;
  ps().coins = 7;
  auto player = handle(r.first<p1>());
  player->death = 1;
  run(50);
  ps().coins = 12;  // coins that reach the player meanwhile count
  run(51);
  ASSERT_EQ(scores.submitted.size(), 1u);
  const auto& s = scores.submitted[0];
  EXPECT_EQ(s.table, 1);
  EXPECT_EQ(s.user, "Zed");
  EXPECT_EQ(s.score, 12);
  EXPECT_EQ(s.type, 2);
  EXPECT_EQ(s.frame, 101);
  EXPECT_FALSE(player.alive());
  auto* g = r.first<game_over>();
  ASSERT_NE(g, nullptr);
  EXPECT_EQ(g->x, 400);
  EXPECT_EQ(g->y, 240);
  EXPECT_FALSE(r.exists<control_b>()) << "no seed follows";
  EXPECT_EQ(ad_sdk.count("show"), 1) << "an endless game over always asks for an interstitial";
}

TEST_F(Endless, ThreeDeathsEndARunBegunWithTwoSpareLives) {
  scene(3, {at("control_b"), at("p1", 400, 372)});
  enter(3);
  ps().lives = 2;
  std::vector<int> lives_after;
  for (int death = 0; death < 3; ++death) {
    p1* player = r.first<p1>();
    ASSERT_NE(player, nullptr) << "death " << death;
    player->death = 1;
    run(101);
    lives_after.push_back(ps().lives);
  }
  EXPECT_EQ(lives_after, (std::vector<int>{1, 0, 0}));
  EXPECT_TRUE(r.exists<game_over>());
  EXPECT_EQ(scores.submitted.size(), 1u);
}

}  // namespace
}  // namespace hp::test
