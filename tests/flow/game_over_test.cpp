// The game-over screen: what its creation stops, the exclusive button areas,
// the retry and menu paths, the back key and the score line.
#include <gtest/gtest.h>

#include "flow/controllers.h"
#include "flow/game_over.h"
#include "play/play_fixture.h"
#include "play/player.h"
#include "support/fake_ads.h"

namespace hp::test {
namespace {

// Drives the game-over entity through the frame loop and checks its effect on the play state, the
// scene and the ads. Tests put the screen up, queue input events on the runtime r, run frames, and
// read the outcome from ps(), the scene name or the recorded draw calls. Events must be queued
// before the frame that is to act on them, while the effects of creation itself are checked with
// no frame in between.
class GameOver : public PlayFixture {
 protected:
  // Queues a move and a press at one spot but no release, so the pointer stays held until a test
  // sends pointer_up.
  void pointer(double px, double py) {
    r.push_event(InputEvent::of(InputEvent::pointer_move, 0, px, py));
    r.push_event(InputEvent::of(InputEvent::pointer_down, 0, px, py));
  }
};

TEST_F(GameOver, CreationStopsPlay) {
  ps().playermove = ps().playershoot = ps().ballmove = ps().playercollision = 1;
  make<game_over>(400, 240);
  EXPECT_EQ(ps().playercollision, 0);
  EXPECT_EQ(ps().ballmove, 0);
  EXPECT_EQ(ps().playershoot, 0);
  EXPECT_EQ(ps().playermove, 0);
}

TEST_F(GameOver, ButtonAreasHaveExclusiveBounds) {
  auto g = make<game_over>(400, 240);
  struct Case {
    double px, py;
    bool menu, retry;
  };
  // Both areas exclude their edges: menu is 250 < x < 400, retry 400 < x < 550, and both need 240
  // < y < 325. So x = 400 belongs to neither button, while 399.9 is still menu.
  const Case cases[] = {
      {300, 280, true, false},   {500, 280, false, true},   {400, 280, false, false},  {250, 280, false, false},
      {250.5, 280, true, false}, {550, 280, false, false},  {549.5, 280, false, true}, {300, 240, false, false},
      {300, 325, false, false},  {300, 240.5, true, false}, {500, 324.5, false, true}, {399.9, 300, true, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(g->in_menu_area(c.px, c.py), c.menu) << c.px << "," << c.py;
    EXPECT_EQ(g->in_retry_area(c.px, c.py), c.retry) << c.px << "," << c.py;
  }
}

TEST_F(GameOver, RetryRestartsTheSceneWithNoCoins) {
  struct Case {
    int gamemode;
    int lives_after;
  };
  for (const Case c : {Case{2, 0}, Case{1, 2}}) {
    r.start_scene(1);
    ps().gamemode = c.gamemode;
    ps().coins = 120;
    ps().lives = 0;
    FakeAds fake;
    make<game_over>(400, 240);
    make<ad_control>(0, 0);
    pointer(500, 280);
    frames(1);
    EXPECT_EQ(r.scene_name(), "level");
    EXPECT_FALSE(r.exists<game_over>()) << "a fresh scene";
    EXPECT_EQ(ps().coins, 0);
    EXPECT_EQ(ps().lives, c.lives_after);
    EXPECT_EQ(fake.count("remove-banner"), 1);
    r.push_event(InputEvent::of(InputEvent::pointer_up, 0, 500, 280));
    frames(1);
  }
}

TEST_F(GameOver, HeldPointerOnTheEdgeDoesNothingThenActsWhenSlidIn) {
  make<game_over>(400, 240);
  ps().coins = 30;
  pointer(400, 280);
  frames(3);
  EXPECT_TRUE(r.exists<game_over>());
  EXPECT_EQ(ps().coins, 30);
  // Only a move is sent, with no new press: the areas are tested against a held pointer each
  // frame, not just at the moment it goes down.
  r.push_event(InputEvent::of(InputEvent::pointer_move, 0, 300, 280));
  frames(1);
  EXPECT_EQ(r.scene_name(), "main");
  EXPECT_EQ(ps().coins, 30);  // the title scene resets the run itself
}

TEST_F(GameOver, BackKeyLeadsToTheTitle) {
  make<game_over>(400, 240);
  press(key::back);
  frames(1);
  EXPECT_EQ(r.scene_name(), "main");
}

TEST_F(GameOver, ShowsTheScore) {
  ps().coins = 0;
  make<game_over>(400, 240);
  r.draw().set_recording(true);
  frames(1);
  bool found = false;
  for (const DrawCall& c : r.draw().calls()) {
    // Any text drawn in this frame must be the score line, so a second line of text would fail
    // here.
    if (c.type != DrawCall::text) continue;
    EXPECT_EQ(c.name, "score - 0");
    EXPECT_EQ(c.x, 400);
    EXPECT_EQ(c.y, 225);
    EXPECT_EQ(c.halign, HAlign::center);
    EXPECT_EQ(c.colour, c_black);
    found = true;
  }
  EXPECT_TRUE(found);
  ps().coins = 1234;
  frames(1);
  std::string text;
  for (const DrawCall& c : r.draw().calls())
    if (c.type == DrawCall::text) text = c.name;
  EXPECT_EQ(text, "score - 1234");
}

TEST_F(GameOver, InterstitialOneInFourInTheCampaignAlwaysInEndless) {
  auto ads = make<ad_control>(0, 0);
  int asked = 0;
  const int n = 4000;
  for (int i = 0; i < n; ++i) {
    ads->showad = 0;
    make<game_over>(400, 240)->destroy();
    asked += ads->showad;
  }
  // The tolerance allows 880 to 1120 requests in 4000; the standard deviation is about 27, so
  // chance alone hardly ever fails this.
  EXPECT_NEAR(asked / double(n), 0.25, 0.03);
  ps().gamemode = 1;
  for (int i = 0; i < 20; ++i) {
    ads->showad = 0;
    make<game_over>(400, 240)->destroy();
    EXPECT_EQ(ads->showad, 1);
  }
}

TEST_F(GameOver, DeathHandlerReplacesThePlayer) {
  auto player = make<p1>(200, 372);
  // No frame is run: the swap happens inside the call, and the screen's place does not depend on
  // the player's.
  deathgamemode2(*player);
  EXPECT_FALSE(player.alive());
  auto* g = r.first<game_over>();
  ASSERT_NE(g, nullptr);
  EXPECT_EQ(g->x, 400);
  EXPECT_EQ(g->y, 240);
}

}  // namespace
}  // namespace hp::test
