// The feedback layer: what it shows for a pop, a death, a bomb and the boss's
// break, its switches, and that watching the play never changes it.
#include "app/feedback.h"

#include <nlohmann/json.hpp>

#include "play/hazards.h"
#include "play/pickups.h"
#include "play/play_fixture.h"
#include "play/player.h"
#include "runtime/game/settings.h"

namespace hp::test {
namespace {

class FeedbackTest : public PlayFixture {
 protected:
  void watch(int n) {
    for (int i = 0; i < n; ++i) {
      r.run_frame();
      fb.observe(r);
    }
  }
  Feedback fb;
};

TEST_F(FeedbackTest, PopBurstsIntoParticlesThatFadeAway) {
  make<p1>(100, 372);
  Handle<ball_parent> b = ball("ball3", 400, 200);
  watch(2);
  EXPECT_EQ(fb.particles(), 0);
  make<hook>(b->x, b->y + 10);
  watch(2);
  EXPECT_FALSE(b.alive());
  EXPECT_GT(fb.particles(), 10);
  EXPECT_EQ(fb.flash_frames(), 0);  // a pop is no death
  watch(60);
  EXPECT_EQ(fb.particles(), 0);
}

TEST_F(FeedbackTest, DeathFlashesAndShowsTheBallThatTouched) {
  Handle<p1> player = make<p1>(400, 372);
  Handle<ball_parent> b = ball("ball1", 430, 372);  // beside the player, not touching
  b->hspeed = b->vspeed = 0;
  ps().ballmove = 0;
  watch(2);
  ASSERT_EQ(player->death, 0);
  b->x = 404;  // and now it touches
  watch(2);
  ASSERT_EQ(player->death, 1);
  EXPECT_GT(fb.flash_frames(), 0);
  EXPECT_TRUE(fb.showing_hit());
  EXPECT_EQ(fb.particles(), 0);  // the ball that touched leaves without a pop

  Settings on, off;
  off.flashes = false;
  auto flash_drawn = [&](const Settings& s) {
    struct Count : Renderer {
      int full = 0;
      void begin_frame(Colour) override {}
      void sprite(SpriteId, int, double, double, double, double, double, double, Colour) override {}
      void text(const std::string&, const std::string&, double, double, HAlign, VAlign, Colour, double) override {}
      void rect(double x1, double y1, double x2, double y2, Colour, double, bool) override {
        full += x1 == 0 && y1 == 0 && x2 == gui_width && y2 == gui_height;
      }
      void line(double, double, double, double, Colour, double, double) override {}
      void end_frame() override {}
    } c;
    fb.draw(c, 0, s);
    return c.full;
  };
  EXPECT_EQ(flash_drawn(on), 1);
  EXPECT_EQ(flash_drawn(off), 0);
}

TEST_F(FeedbackTest, BombAndBossBreakShakeThePictureUnlessSwitchedOff) {
  make<p1>(100, 372);
  watch(1);
  apply_bomb(100, 372);
  watch(1);
  EXPECT_GT(fb.shake_frames(), 0);
  Settings on, off;
  off.shake = false;
  int moved = 0;
  for (int i = 0; i < 10; ++i) {
    int dx, dy;
    fb.shake(on, dx, dy);
    moved += dx != 0 || dy != 0;
    EXPECT_LE(std::abs(dx), 5);
    fb.shake(off, dx, dy);
    EXPECT_EQ(dx, 0);
    EXPECT_EQ(dy, 0);
  }
  EXPECT_GT(moved, 0);
  watch(30);
  EXPECT_EQ(fb.shake_frames(), 0);

  Handle<Entity> boss = make("boss1", 400, 150);
  watch(1);
  boss->destroy();
  watch(1);
  EXPECT_GT(fb.shake_frames(), 0);
}

TEST_F(FeedbackTest, ANewSceneIsNoPop) {
  ball("ball3", 400, 200);
  ball("ball2", 200, 200);
  watch(2);
  r.restart_scene();  // a retry: the same scene again, frames running on
  watch(1);
  EXPECT_EQ(fb.particles(), 0);
}

TEST_F(FeedbackTest, WatchingNeverChangesTheRun) {
  // Two runs from one seed, one watched and drawn with feedback: the same dump.
  auto run = [&](bool watched) {
    reset_play_state();
    r.random().set_fixed_seed(77);
    r.start_scene(1);
    ps().ballmove = ps().playershoot = ps().playermove = ps().playercollision = 1;
    make<p1>(300, 372);
    ball("jitterball", 400, 150);
    ball("ball3", 200, 100);
    Feedback local;
    for (int i = 0; i < 300; ++i) {
      if (i % 37 == 0) make<hook>(300, 300);
      r.run_frame();
      if (watched) local.observe(r);
    }
    auto j = nlohmann::json::parse(r.dump_json());
    j.erase("frame");
    return j.dump();
  };
  EXPECT_EQ(run(false), run(true));
}

}  // namespace
}  // namespace hp::test
