// Start-up and title: the nickname rules and the name check's road, the
// title's creation, its buttons' first-release rule and the back key, and
// the rising balls.
#include <gtest/gtest.h>

#include "flow/title.h"
#include "flow_fixture.h"
#include "runtime/media/fonts.h"

namespace hp::test {
namespace {

// Checks the nickname filter directly, and the Boot and title scenes by running them frame by
// frame. SetUp lays out scene 0 as Boot and scene 1 as the title; a test may lay out a scene anew
// before entering it, then counts frames with run() to pin the exact frame of a change. A name
// comes from a queued text answer or from name.ini, and passes the same filter on its way to
// ps().playername. The tests of random values copy the generator and repeat its draws in the same
// order to predict the result.
TEST(Nickname, CutToTwelveCharactersThenFiltered) {
  struct Case {
    const char* answer;
    const char* stored;
  };
  const Case cases[] = {
      {"Ace Pilot 2000", "AcePilot20"},  // the cut comes first
      {"Bob", "Bob"},
      {"abcdefghijklmnop", "abcdefghijkl"},
      {"  ..!!?? -- ", ""},
      {"", ""},
      {"Zoë_77", "Zo77"},     // a non-English letter is one character, then dropped
      {"éééééééééééé1", ""},  // twelve two-byte characters fill the cut
      {"x\ny\t\x01z", "xyz"},
  };
  for (const Case& c : cases) EXPECT_EQ(nickname_from_answer(c.answer), c.stored) << c.answer;
}

class Title : public FlowFixture {
 protected:
  void SetUp() override {
    FlowFixture::SetUp();
    scene(0, {at("ad_control"), at("boot_control", 400, 130), at("name_prompt")});
    scene(1, {at("ad_control"), at("title_control", 400, 64), at("start", 600, 214), at("startlevel", 600, 296)});
  }
  // Only queues the text. It stays pending until a prompt takes it, so it may be sent before the
  // prompt is due.
  void answer(const std::string& text) {
    InputEvent e = InputEvent::of(InputEvent::text);
    e.text_answer = text;
    r.push_event(e);
  }
};

TEST_F(Title, StoredNameGoesToTheTitleAtFrame120WithoutAsking) {
  write_ini("name.ini", "[player]\nname=Zed\n");
  write_ini("gamestatus.ini", "[game]\nworld=5\n");
  // A decoy: if Boot did prompt despite the stored name, it would take this answer, and both the
  // name and the pending count below would show it.
  answer("ShouldNotBeUsed");
  enter(0);
  EXPECT_EQ(ps().world, 5);  // Boot read the progress
  run(119);
  EXPECT_EQ(r.scene_name(), "Boot");
  run(1);
  EXPECT_EQ(r.scene_name(), "main");
  EXPECT_EQ(ps().playername, "Zed");
  EXPECT_EQ(r.input().pending_text().size(), 1u) << "no prompt was shown";
}

TEST_F(Title, AnswerIsStoredAndLeadsToTheTitle) {
  enter(0);
  answer("Ace Pilot 2000");
  run(120);
  EXPECT_EQ(r.scene_name(), "main");
  EXPECT_EQ(ps().playername, "AcePilot20");
  EXPECT_EQ(read_ini("name.ini", "player", "name"), "AcePilot20");
}

TEST_F(Title, EmptyAnswerRestartsBootAndAsksAgain120FramesLater) {
  enter(0);
  answer("!!! ...");
  run(120);
  EXPECT_EQ(r.scene_name(), "Boot");
  EXPECT_EQ(read_ini("name.ini", "player", "name"), "<none>");
  // Nothing is pending now: the second prompt, 120 frames on, is cancelled
  // and Boot starts once more.
  answer("Kim");
  // The restart began a new count of 120, so the title is reached 240 frames after the first
  // entry, not on the frame after the new answer.
  run(119);
  EXPECT_EQ(r.scene_name(), "Boot");
  run(1);
  EXPECT_EQ(r.scene_name(), "main");
  EXPECT_EQ(ps().playername, "Kim");
}

TEST_F(Title, DamagedNameFileIsReadThroughTheSameRule) {
  write_ini("name.ini", "[player]\nname=<Bad Name!>\n");
  enter(0);
  EXPECT_EQ(ps().playername, "BadName");
}

TEST_F(Title, EnteringResetsTheRunAndAsksForAnInterstitialAndABanner) {
  // Both values differ from what a reset gives, so the checks below cannot pass on leftovers.
  ps().lives = 0;
  ps().coins = 55;
  enter(1);
  EXPECT_EQ(ps().lives, 2);
  EXPECT_EQ(ps().coins, 0);
  EXPECT_EQ(r.first<ad_control>()->showad, 1);
  EXPECT_EQ(ad_sdk.count("banner " + std::string(banner_unit) + " 1 0 0"), 1);
}

TEST_F(Title, ButtonsActOnTheFirstReleaseAndLeave40FramesLater) {
  struct Case {
    double x, y;
    const char* goes_to;
    int lives;
  };
  for (const Case c : {Case{600, 214, "panic", 2}, Case{600, 296, "SelectLevel", 0}}) {
    enter(1);
    // Drops the calls made while entering, so that the count at the end covers only the way out.
    ad_sdk.calls.clear();
    run(3);
    click(c.x, c.y);  // press, then release over the button
    run(1);           // the release frame: 40 frames to go
    Entity* b = r.collision_point(c.x, c.y, r.kinds().find(c.goes_to[0] == 'p' ? "start" : "startlevel"));
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->image_frame(), 1) << "pressed";
    run(20);
    click(c.x, c.y);  // a second release changes nothing
    // Of the 40 frames, 20, 18 and the last 1 are run here, which leaves one for the second click.
    // Had that click started the wait again, the scene would still be the title at the final
    // check.
    run(18);
    EXPECT_EQ(r.scene_name(), "main");
    run(1);
    EXPECT_EQ(r.scene_name(), c.goes_to);
    EXPECT_EQ(ps().lives, c.lives);
    EXPECT_EQ(ad_sdk.count("remove-banner"), 1);
  }
}

TEST_F(Title, PressAloneOrReleaseBesideAButtonDoesNothing) {
  enter(1);
  r.push_event(InputEvent::of(InputEvent::pointer_move, 0, 600, 214));
  r.push_event(InputEvent::of(InputEvent::pointer_down, 0, 600, 214));
  // Longer than the 40 frames a button waits, so a press wrongly taken as a release would have
  // left the title by now.
  run(60);
  EXPECT_EQ(r.scene_name(), "main");
  r.push_event(InputEvent::of(InputEvent::pointer_move, 0, 300, 280));  // the game-over menu area
  r.push_event(InputEvent::of(InputEvent::pointer_up, 0, 300, 280));
  run(60);
  EXPECT_EQ(r.scene_name(), "main");
}

TEST_F(Title, BackKeyHeldOverFromPlayDoesNotQuitANewPressDoes) {
  scene(4, {at("main_control"), at("level_start", 400, 240)});
  enter(4);
  press(key::back);
  run(1);
  ASSERT_EQ(r.scene_name(), "main");
  run(30);
  EXPECT_FALSE(r.quitting());
  // The key has to be seen up for a frame before the next press counts as new.
  release(key::back);
  run(1);
  press(key::back);
  run(1);
  EXPECT_TRUE(r.quitting());
}

// White text over the light sky cannot be read: every line the title writes
// must lie on one of its dark plates, measured with the game's own fonts, for
// the widest nickname there is.
TEST_F(Title, EveryLineOfTextLiesOnAPlate) {
  FontCache fonts;
  ASSERT_EQ(fonts.load(HOOKPOP_ASSET_DIR), "");
  std::string widest;
  int widest_w = 0;
  for (char ch = '0'; ch <= 'z'; ++ch) {
    // The range from '0' to 'z' also holds punctuation; asking the filter itself keeps only
    // characters a stored name can contain. Twelve copies of the widest one make the widest name,
    // since the cut is at twelve.
    if (nickname_from_answer(std::string(1, ch)).empty()) continue;
    int w = 0, h = 0;
    ASSERT_TRUE(fonts.measure("font1", std::string(12, ch), w, h));
    if (w > widest_w) {
      widest_w = w;
      widest = std::string(12, ch);
    }
  }
  for (const std::string& name : {std::string("Al"), widest}) {
    SCOPED_TRACE(name);
    ps().playername = name;
    enter(1);
    r.draw().set_recording(true);
    run(1);
    std::vector<DrawCall> plates, lines;
    for (const DrawCall& c : r.draw().calls()) {
      if (c.type == DrawCall::rect && !c.outline) plates.push_back(c);
      if (c.type == DrawCall::text) lines.push_back(c);
    }
    int found_name = 0;
    for (const DrawCall& t : lines) {
      int w = 0, h = 0;
      ASSERT_TRUE(fonts.measure(t.font, t.name, w, h)) << t.name;
      double left, top;
      align_origin(t.x, t.y, w, h, t.halign, t.valign, left, top);
      bool on_plate = false;
      // The whole text box must fit inside a single plate; a line that straddles two plates fails
      // even if they touch.
      for (const DrawCall& p : plates) on_plate |= p.x <= left && left + w <= p.x2 && p.y <= top && top + h <= p.y2;
      EXPECT_TRUE(on_plate) << "\"" << t.name << "\" spans " << left << " to " << left + w;
      if (t.name.find(name) != std::string::npos) ++found_name;
    }
    // Without this the test could pass with the name not drawn at all, and so never measured.
    EXPECT_EQ(found_name, 1);
  }
}

TEST_F(Title, RisingBallsClimbDriftAndWrap) {
  struct Case {
    const char* kind;
    double rise;
  };
  for (const Case c : {Case{"promo_ball", 0.2}, Case{"promo_ball1", 0.4}, Case{"promo_ball2", 0.6}}) {
    scene(1, {at(c.kind, 400, 300)});
    enter(1);
    Entity* b = r.first(r.kinds().find(c.kind));
    // A copy, taken after entry so that draws made at creation are already behind it. The loop
    // below repeats two draws a frame, left first and then right; both may hit in one frame and
    // cancel out. The ball is alone in the scene, so no other entity takes draws in between.
    Random predict = r.random();
    run(100);
    double want_x = 400;
    for (int i = 0; i < 100; ++i) {
      if (predict.rand_int(4) == 1) want_x -= 0.1;
      if (predict.rand_int(4) == 1) want_x += 0.1;
    }
    EXPECT_NEAR(b->y, 300 - 100 * c.rise, 1e-9) << c.kind;
    EXPECT_NEAR(b->x, want_x, 1e-9) << c.kind;
    // With a rise of 0.2 the ball starts at -59.79, reaches -59.99, which is still inside, and
    // then passes -60 and is put back at 550 with a new x.
    b->y = -60 + c.rise + 0.01;
    run(1);
    EXPECT_NEAR(b->y, -59.99, 1e-9) << "not yet past -60";
    run(1);
    EXPECT_EQ(b->y, 550) << c.kind;
    EXPECT_GE(b->x, 0);
    EXPECT_LT(b->x, 800);
  }
}

TEST_F(Title, PromoCoinSpinsAtADrawnSpeed) {
  scene(1, {at("promo_coin", 100, 100), at("promo_coin", 200, 100), at("promo_p1", 300, 372), at("laoding", 400, 260)});
  // Copied before entry this time, because the coins draw their speeds at creation. They stand
  // first in the scene and are compared in that order, one draw each, giving speeds from 0.1 up to
  // 0.6.
  Random predict = r.random();
  enter(1);
  auto coins = r.all(r.kinds().find("promo_coin"));
  ASSERT_EQ(coins.size(), 2u);
  for (Entity* c : coins) EXPECT_DOUBLE_EQ(c->image_speed, predict.rand_real(0.5) + 0.1);
  EXPECT_DOUBLE_EQ(r.first(r.kinds().find("promo_p1"))->image_speed, 0.1);
  EXPECT_DOUBLE_EQ(r.first(r.kinds().find("laoding"))->image_speed, 0.2);
}

}  // namespace
}  // namespace hp::test
