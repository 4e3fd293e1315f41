// The play-scene controllers' timings and the HUD's draw positions.
#include <gtest/gtest.h>

#include <unistd.h>
#include <filesystem>

#include "flow/controllers.h"
#include "play/balls.h"
#include "play/items.h"
#include "runtime/game/settings.h"
#include "support/game_fixture.h"

namespace hp::test {
namespace {

PlacedEntity at(const char* kind, double x = 0, double y = 0) { return {kind, x, y, {}, 0}; }

class Controllers : public GameFixture {
 protected:
  void SetUp() override {
    GameFixture::SetUp();
    SceneDef main_scene, level, next;
    main_scene.name = "main";
    level.name = "First Steps";
    next.name = "Second";
    r.set_scenes({main_scene, level, next});
  }
  // A campaign level with the controllers and the entities given.
  void level(std::vector<PlacedEntity> extra) {
    SceneDef& def = const_cast<SceneDef&>(r.scenes()[1]);
    def.entities = {at("main_control"), at("level_start", 400, 240), at("gui", 0, 380), at("ad_control"),
                    at("control")};
    for (auto& e : extra) def.entities.push_back(e);
    r.start_scene(1);
  }
};

TEST_F(Controllers, CountdownHoldsPlayForTwoHundredFrames) {
  level({at("ball3", 200, 100)});
  auto* ls = r.first<level_start>();
  ASSERT_NE(ls, nullptr);
  EXPECT_EQ(ls->x, 400);
  EXPECT_EQ(ls->y, 240);
  struct Step {
    int frame;
    int banner;  // -1: gone
    int ballmove;
  };
  const Step steps[] = {{1, 0, 0},   {49, 0, 0},  {50, 1, 0},  {99, 1, 0},
                        {100, 2, 0}, {150, 3, 0}, {199, 3, 0}, {200, -1, 1}};
  int done = 0;
  for (const Step& s : steps) {
    frames(s.frame - done);
    done = s.frame;
    auto* b = r.first<level_start>();
    if (s.banner < 0) {
      EXPECT_EQ(b, nullptr) << "frame " << s.frame;
    } else {
      ASSERT_NE(b, nullptr) << "frame " << s.frame;
      EXPECT_EQ(b->image_frame(), s.banner) << "frame " << s.frame;
    }
    EXPECT_EQ(ps().ballmove, s.ballmove) << "frame " << s.frame;
    EXPECT_EQ(ps().playershoot, s.ballmove) << "frame " << s.frame;
    EXPECT_EQ(ps().playermove, 1);
  }
  EXPECT_EQ(ps().gamemode, 2);
}

// The card names a level by its title and the endless run by its mode, never
// by the endless scene's internal name.
TEST_F(Controllers, StartCardShowsTheLevelsTitleOrTheModes) {
  for (auto [role, want] : {std::pair{SceneRole::level, "First Steps"}, {SceneRole::endless, "Endless mode"}}) {
    const_cast<SceneDef&>(r.scenes()[1]).role = role;
    level({});
    r.draw().set_recording(true);
    frames(1);
    std::vector<std::string> texts;
    for (const DrawCall& c : r.draw().calls())
      if (c.type == DrawCall::text && c.y == 150) texts.push_back(c.name);
    r.draw().set_recording(false);
    EXPECT_EQ(texts, std::vector<std::string>{want});
  }
}

// The countdown's end once set ballmove and playershoot to 1 whatever had
// happened since: balls moved behind a game-over screen, a player shot on the
// cleared banner, a freeze ended early for the balls only, and a hook power
// was lost while its indicator showed.
TEST_F(Controllers, TheCountdownsEndKeepsWhatHappenedDuringIt) {
  struct Case {
    const char* what;
    std::vector<PlacedEntity> extra;
    int ballmove, playershoot, playercollision;
  };
  const Case cases[] = {
      {"death", {at("p1", 400, 372), at("ball3", 400, 340), at("ball1", 100, 100)}, 0, 0, 0},
      {"clear", {at("p1", 400, 372)}, 0, 0, 1},
      {"freeze", {at("p1", 400, 372), at("freeze_pickup", 400, 364), at("ball1", 100, 100)}, 0, 1, 0},
      {"hook power", {at("p1", 400, 372), at("doublehook_pickup", 400, 364), at("ball1", 100, 100)}, 1, 2, 1},
      {"nothing", {at("p1", 400, 372), at("ball1", 100, 100)}, 1, 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    level(c.extra);
    frames(199);
    ASSERT_TRUE(r.exists<level_start>());
    frames(2);
    EXPECT_FALSE(r.exists<level_start>());
    EXPECT_EQ(ps().ballmove, c.ballmove);
    EXPECT_EQ(ps().playershoot, c.playershoot);
    EXPECT_EQ(ps().playercollision, c.playercollision);
  }
  // The freeze taken in the countdown still runs out as any other.
  level({at("p1", 400, 372), at("freeze_pickup", 400, 364), at("ball1", 100, 100)});
  frames(320);
  EXPECT_EQ(ps().ballmove, 1);
  EXPECT_EQ(ps().playercollision, 1);
}

TEST_F(Controllers, EmptyLevelClearsAtTheFirstCheckThenMovesOn) {
  level({at("goldball", -50, 50), at("jitterball", 300, 100)});  // neither counts
  frames(49);
  EXPECT_FALSE(r.exists<level_end>());
  frames(1);
  auto* end = r.first<level_end>();
  ASSERT_NE(end, nullptr);  // during the countdown still
  EXPECT_EQ(end->x, 400);   // moved from where it was made
  EXPECT_EQ(end->y, 240);
  EXPECT_FALSE(r.exists<control>());
  EXPECT_EQ(ps().ballmove, 0);
  EXPECT_EQ(ps().playershoot, 0);
  EXPECT_TRUE(r.exists<goldball>());  // left where it is
  frames(199);
  EXPECT_EQ(r.scene_name(), "First Steps");
  frames(1);
  EXPECT_EQ(r.scene_name(), "Second");  // 200 frames after the banner
}

// A scene outside the scene order (--scene-file) has no next scene: its
// cleared banner once stayed up for good. It now returns to the title.
TEST_F(Controllers, ALevelEndOutsideTheSceneOrderReturnsToTheTitle) {
  SceneDef from_file;
  from_file.name = "From A File";
  from_file.entities = {at("main_control"), at("level_start", 400, 240), at("gui", 0, 380), at("ad_control"),
                        at("control")};
  r.start_scene(from_file);
  ASSERT_LT(r.scene_index(), 0);
  frames(50);
  ASSERT_TRUE(r.exists<level_end>());
  frames(199);
  EXPECT_EQ(r.scene_name(), "From A File");
  frames(1);
  EXPECT_EQ(r.scene_name(), "main");
}

TEST_F(Controllers, WKeyEndsTheLevelOnlyWhenHeldAtACheck) {
  level({at("ball3", 200, 100)});
  frames(60);
  press(key::w);  // pressed and let go between two checks: nothing
  frames(5);
  release(key::w);
  frames(50);
  EXPECT_FALSE(r.exists<level_end>());
  frames(234 - 115);
  press(key::w);
  frames(250 - 234);  // held at the check of frame 250
  EXPECT_TRUE(r.exists<level_end>());
  EXPECT_TRUE(r.exists<ball3>());
}

TEST_F(Controllers, NoCheckWhileThePlayerCannotMove) {
  level({});
  frames(10);
  ps().playermove = 0;
  frames(200);
  EXPECT_FALSE(r.exists<level_end>());
  ps().playermove = 1;
  frames(50);
  EXPECT_TRUE(r.exists<level_end>());
}

TEST_F(Controllers, GoldBallAndFruitSpawnsFollowTheTimerAndTheDraws) {
  level({at("ball3", 200, 100)});
  // The first firing (frame 50) comes while the countdown holds ballmove at 0.
  frames(50);
  EXPECT_EQ(r.first<main_control>()->timer[0], 500);
  int gold = 0, fruits = 0, firings = 0;
  frames(499);
  for (int i = 0; i < 40; ++i) {
    Random predict = r.random();  // the draws main_control is about to make
    int before_gold = r.count<goldball>(), before_fruit = r.count<fruit>();
    ps().ballmove = 1;
    frames(1);  // a firing: 550, 1050, ...
    ++firings;
    bool want_gold = predict.rand_real(100) < 2;
    bool want_fruit = predict.rand_real(100) > 80;
    EXPECT_EQ(r.count<goldball>() - before_gold, want_gold ? 1 : 0);
    EXPECT_EQ(r.count<fruit>() - before_fruit, want_fruit ? 1 : 0);
    gold += want_gold;
    fruits += want_fruit;
    for (auto* g : r.all<goldball>()) g->destroy();
    for (auto* f : r.all<fruit>()) {
      EXPECT_LT(f->y, 0);  // dropped from above the field
      f->destroy();
    }
    ps().ballmove = 0;
    frames(499);
  }
  EXPECT_GT(fruits, 0);
  // During a freeze nothing is sent in, but the timer goes on.
  ps().ballmove = 0;
  frames(1);
  EXPECT_EQ(r.count<fruit>() + r.count<goldball>(), 0);
  EXPECT_EQ(r.first<main_control>()->timer[0], 500);
}

TEST_F(Controllers, LevelEndAsksForAnInterstitialOneTimeInSix) {
  int asked = 0;
  for (int i = 0; i < 60; ++i) {
    level({});
    r.first<ad_control>()->showad = 0;  // one controller stays across the scenes
    frames(49);
    Random predict = r.random();  // the banner's draw is the next one made
    frames(1);
    ASSERT_TRUE(r.exists<level_end>());
    int want = predict.rand_int(5) == 1 ? 1 : 0;
    EXPECT_EQ(r.first<ad_control>()->showad, want);
    asked += want;
  }
  EXPECT_GT(asked, 0);
  EXPECT_LT(asked, 30);
}

TEST_F(Controllers, BackKeyHeldGoesToTheTitleScene) {
  level({at("ball3", 200, 100)});
  frames(5);
  press(key::back);
  frames(1);
  EXPECT_EQ(r.scene_name(), "main");
}

TEST_F(Controllers, HudAndBannerDrawWhereTheyShould) {
  level({});
  r.draw().set_recording(true);
  ps().coins = 37;
  struct Case {
    int lives;
    std::vector<double> icon_x;
    std::string count;  // drawn beside one head once the row is full
  };
  // Past a row of six: one head and the count, however large.
  const Case cases[] = {{0, {}, ""},
                        {2, {280, 300}, ""},
                        {3, {280, 300, 320}, ""},
                        {6, {280, 300, 320, 340, 360, 380}, ""},
                        {7, {280}, "x 7"},
                        {10000000, {280}, "x 10000000"}};
  for (const Case& c : cases) {
    ps().lives = c.lives;
    frames(1);
    std::vector<double> icons;
    std::string count;
    bool coins_seen = false, title_seen = false;
    for (const DrawCall& d : r.draw().calls()) {
      if (d.type == DrawCall::sprite && d.name == "p1lives") {
        icons.push_back(d.x);
        EXPECT_EQ(d.y, 450);
        EXPECT_EQ(d.frame, 0);
      }
      if (d.type == DrawCall::text && d.name.rfind("x ", 0) == 0) {
        count = d.name;
        EXPECT_EQ(d.x, 294);
        EXPECT_EQ(d.halign, HAlign::left);
      }
      if (d.type == DrawCall::text && d.name == "37") {
        coins_seen = true;
        EXPECT_EQ(d.x, 600);
        EXPECT_EQ(d.y, 445);
        EXPECT_EQ(d.halign, HAlign::center);
        EXPECT_EQ(d.valign, VAlign::middle);
        EXPECT_EQ(d.colour, 0);
        EXPECT_EQ(d.font, "font0");
      }
      if (d.type == DrawCall::text && d.name == "First Steps") {
        title_seen = true;
        EXPECT_EQ(d.x, 400);
        EXPECT_EQ(d.y, 150);
        EXPECT_EQ(d.halign, HAlign::center);
        EXPECT_EQ(d.font, "font0");
      }
    }
    EXPECT_EQ(icons, c.icon_x) << c.lives << " lives";
    EXPECT_EQ(count, c.count) << c.lives << " lives";
    EXPECT_TRUE(coins_seen);
    EXPECT_TRUE(title_seen);
  }
}

TEST_F(Controllers, MainControlSetsDefaultsAndTouchRegions) {
  ps().playercollision = 0;
  ps().ballmove = 1;
  level({});
  EXPECT_EQ(ps().playercollision, 1);
  EXPECT_EQ(ps().ballmove, 0);
  const auto& regions = r.input().touch_regions();
  ASSERT_EQ(regions.size(), 3u);
  EXPECT_EQ(regions[0].key, key::left);
  EXPECT_EQ(regions[1].x, 118);
  EXPECT_EQ(regions[2].x, 585);
  EXPECT_EQ(regions[2].w, 215);
  // A touch in the fire strip acts as the space key.
  r.push_event(InputEvent::of(InputEvent::pointer_down, 0, 700, 300));
  frames(1);
  EXPECT_TRUE(r.input().key_pressed(key::space));
}

// The first level's hint names the keys the player has bound, not the
// defaults, and leaves once play has run a while.
TEST_F(Controllers, ControlsHintNamesTheBoundKeysThenLeaves) {
  namespace fs = std::filesystem;
  const fs::path dir = fs::temp_directory_path() / ("hookpop_hint_" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  r.set_data_dir(dir.string());
  struct Case {
    bool rebind;
    std::string walk, fire;
  };
  const Case cases[] = {{false, "Walk: Left / A  |  Right / D", "Fire the hook: Space / J / Z"},
                        {true, "Walk: Q  |  Right / D", "Fire the hook: Return"}};
  for (const Case& c : cases) {
    if (c.rebind) {
      Settings s;
      s.bindings.clear(Action::left);
      s.bindings.bind(Action::left, "key:Q");
      s.bindings.clear(Action::fire);
      s.bindings.bind(Action::fire, "key:Return");
      s.bindings.bind(Action::fire, "pad:a");
      ASSERT_TRUE(save_settings(dir.string(), s));
    }
    level({at("controls_hint", 400, 44), at("ball3", 200, 100)});
    auto* hint = r.first<controls_hint>();
    ASSERT_NE(hint, nullptr);
    ASSERT_EQ(hint->lines().size(), 2u);
    EXPECT_EQ(hint->lines()[0], c.walk);
    EXPECT_EQ(hint->lines()[1], c.fire);
  }
  frames(559);
  EXPECT_TRUE(r.exists<controls_hint>());
  frames(1);
  EXPECT_FALSE(r.exists<controls_hint>());
  fs::remove_all(dir);
}

}  // namespace
}  // namespace hp::test
