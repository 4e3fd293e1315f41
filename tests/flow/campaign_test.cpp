// The campaign: the stored progress and how it is read, the world buttons'
// states, grow-in and delay, the end scenes and the finale.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "flow/campaign.h"
#include "flow_fixture.h"
#include "runtime/engine/files.h"
#include "runtime/engine/ini.h"

namespace hp::test {
namespace {

class Campaign : public FlowFixture {
 protected:
  // SelectLevel with all 19 buttons, rows of five.
  void select_scene() {
    std::vector<PlacedEntity> es = {at("select_control")};
    // Button 7, for example, stands in the second column of the second row, at 100 + 120 * 1 = 220
    // and 80 + 95 * 1 = 175, and leads to scene 4 + 6 * 6 = 40.
    for (int n = 1; n <= world_count; ++n)
      es.push_back(at("world_button", 100 + 120 * ((n - 1) % 5), 80 + 95 * ((n - 1) / 5),
                      {{"n", Value(n)}, {"levelgoto", Value(first_level_index(n))}}));
    scene(2, es);
    enter(2);
  }
  world_button* button(int n) {
    for (world_button* b : r.all<world_button>())
      if (b->n == n) return b;
    // Callers use the result unchecked, so select_scene() has to come first and n has to lie in 1
    // to world_count.
    return nullptr;
  }
};

TEST_F(Campaign, StoredProgressIsReadAsAWholeWorldFrom1To19) {
  struct Case {
    const char* file;  // nullptr: no file
    int world;
  };
  const Case cases[] = {
      {nullptr, 1},
      {"[game]\nworld=19\n", 19},
      {"[game]\nworld=7\n", 7},
      {"[game]\nworld=0\n", 1},
      {"[game]\nworld=25\n", 19},
      {"[game]\nworld=x\n", 1},
      {"[game]\nworld=-3\n", 1},
      {"[game]\nworld=nan\n", 1},
      {"[game]\nworld=4.6\n", 4},
      {"[other]\nworld=9\n", 1},
      {"\x01\xff garbage [[[\n", 1},
  };
  for (const Case& c : cases) {
    // Without this the case with no file would read the one written by an earlier run of the loop.
    std::filesystem::remove(dir + "/gamestatus.ini");
    if (c.file) write_ini("gamestatus.ini", c.file);
    // No case expects 12, so a load that left the old value standing would fail.
    ps().world = 12;
    loadlevel();
    EXPECT_EQ(ps().world, c.world) << (c.file ? c.file : "no file");
  }
}

TEST_F(Campaign, ButtonsAreOpenUpToTheStoredWorld) {
  for (int world : {1, 7, 19}) {
    ps().world = world;
    select_scene();
    EXPECT_EQ(ps().lives, 0);
    EXPECT_EQ(ps().coins, 0);
    ASSERT_EQ(r.count<world_button>(), 19);
    for (int n = 1; n <= world_count; ++n) {
      EXPECT_EQ(button(n)->open(), n <= world) << "world " << world << " button " << n;
      EXPECT_EQ(button(n)->levelgoto, 4 + 6 * (n - 1));
    }
  }
}

TEST_F(Campaign, GrowInBySineAndTheNumberOnlyOnOpenGrownButtons) {
  ps().world = 1;
  select_scene();
  r.draw().set_recording(true);
  // Font and colour together pick out the buttons' numbers from other text in the scene.
  auto numbers_drawn = [&] {
    std::vector<std::string> out;
    for (const DrawCall& c : r.draw().calls())
      if (c.type == DrawCall::text && c.font == "font0" && c.colour == c_black) out.push_back(c.name);
    return out;
  };
  // The button's i grows by 0.05 a frame: after 39 frames it is 1.95, and the 40th brings it to 2,
  // where growth ends and the number appears.
  for (int f = 1; f <= 39; ++f) {
    run(1);
    EXPECT_NEAR(button(1)->image_xscale, std::sin(0.05 * f), 1e-9) << f;
    EXPECT_TRUE(numbers_drawn().empty()) << "frame " << f;
  }
  run(1);
  EXPECT_GE(button(1)->i, 2);
  EXPECT_NEAR(button(1)->image_yscale, std::sin(2.0), 1e-9);
  EXPECT_EQ(numbers_drawn(), std::vector<std::string>{"1"}) << "locked buttons show no number";
  run(10);
  EXPECT_NEAR(button(2)->image_xscale, std::sin(2.0), 1e-9) << "the scale stays";
}

TEST_F(Campaign, OpenButtonEnlargesAndLeavesAfter40FramesOnlyOnce) {
  ps().world = 3;
  select_scene();
  run(45);  // grown
  click(button(2)->x, button(2)->y);
  run(1);  // the release
  EXPECT_DOUBLE_EQ(button(2)->image_xscale, 1.3);
  run(10);
  click(button(3)->x, button(3)->y);  // a release on another open button still counts there
  // Counted from the release on button 2: 10 frames, 1 for the click on button 3 and these 28 make
  // 39, so the next frame is the 40th. Button 3's own delay would run out later.
  run(28);
  EXPECT_EQ(r.scene_name(), "SelectLevel");
  run(1);
  EXPECT_EQ(r.scene_index(), first_level_index(2));
}

TEST_F(Campaign, SecondReleaseOnTheSameButtonDoesNotRestartItsDelay) {
  ps().world = 3;
  select_scene();
  run(45);
  click(button(2)->x, button(2)->y);
  run(1);
  run(20);
  click(button(2)->x, button(2)->y);
  // 20 + 1 + 18 = 39 frames since the first release. Had the second one restarted the delay, the
  // scene would change 22 frames later than it does.
  run(18);
  EXPECT_EQ(r.scene_name(), "SelectLevel");
  run(1);
  EXPECT_EQ(r.scene_index(), 10);
}

TEST_F(Campaign, LockedButtonIgnoresAReleaseAndGrowInHidesTheEnlargement) {
  ps().world = 1;
  select_scene();
  run(45);
  click(button(5)->x, button(5)->y);
  // An open button would have left by now, since it needs 41 frames after the click.
  run(60);
  EXPECT_EQ(r.scene_name(), "SelectLevel");
  // A release during the grow-in starts the delay but the scale keeps growing.
  select_scene();
  run(5);
  click(button(1)->x, button(1)->y);
  run(1);
  // Five frames, the click and the release make 7, so the scale is sin(0.35), not the enlarged
  // 1.3.
  EXPECT_NEAR(button(1)->image_xscale, std::sin(0.05 * 7), 1e-9);
  run(39);
  EXPECT_EQ(r.scene_name(), "SelectLevel");
  run(1);
  EXPECT_EQ(r.scene_index(), 4);
}

TEST_F(Campaign, BackKeyLeadsToTheTitle) {
  select_scene();
  press(key::back);
  run(1);
  EXPECT_EQ(r.scene_name(), "main");
}

TEST_F(Campaign, EndSceneOpensTheNextWorldStoresReportsAndReturns) {
  struct Case {
    int finished, world_before, world_after;
  };
  // Progress never goes down and never past 19.
  const Case cases[] = {{1, 1, 2}, {5, 5, 6}, {2, 9, 9}, {18, 18, 19}, {18, 19, 19}};
  for (const Case c : cases) {
    scene(9, {at("world_end", 0, 0, {{"n", Value(c.finished)}})});
    ps().world = c.world_before;
    ps().playername = "Zed";
    scores.submitted.clear();
    enter(9);
    // The end scene does its work and moves on within enter(), so no frames are run here.
    EXPECT_EQ(r.scene_name(), "SelectLevel");
    EXPECT_EQ(ps().world, c.world_after);
    EXPECT_EQ(read_ini("gamestatus.ini", "game", "world"), std::to_string(c.world_after));
    ASSERT_EQ(scores.submitted.size(), 1u);
    EXPECT_EQ(scores.submitted[0].table, 2);
    EXPECT_EQ(scores.submitted[0].user, "Zed");
    EXPECT_EQ(scores.submitted[0].score, c.world_after);
    EXPECT_EQ(scores.submitted[0].type, 2);
  }
}

TEST_F(Campaign, StoredProgressOnlyRisesAndAReplayNeverStoresIt) {
  auto store = [&](int w) {
    IniFile ini(data_path(r.data_dir(), "gamestatus.ini"));
    ini.write_real("game", "world", w);
    ASSERT_TRUE(ini.close());
  };
  // A run started past the stored progress (or another game on this folder
  // that opened more meanwhile) finishes world 1: world 12 stays open.
  store(12);
  scene(9, {at("world_end", 0, 0, {{"n", Value(1)}})});
  // Memory says 1 and the file says 12. Finishing world 1 would open only 2, so the stored 12 wins
  // and is taken into memory as well.
  ps().world = 1;
  enter(9);
  EXPECT_EQ(read_ini("gamestatus.ini", "game", "world"), "12");
  EXPECT_EQ(ps().world, 12);
  // A replay, checked or watched, leaves the saves and the board alone.
  store(3);
  scores.submitted.clear();
  scene(9, {at("world_end", 0, 0, {{"n", Value(5)}})});
  // Has to be set before enter(), where the end scene stores and submits. Memory still holds 12
  // here, so a store would show as a change from 3.
  r.set_replaying(true);
  enter(9);
  r.set_replaying(false);
  EXPECT_EQ(read_ini("gamestatus.ini", "game", "world"), "3");
  EXPECT_TRUE(scores.submitted.empty());
}

// What world selection says on its own: the greeting of a world just opened
// (once), and what opens a locked world.
TEST_F(Campaign, AWorldJustOpenedIsGreetedAndALockedOneSaysWhatOpensIt) {
  // Each call runs one frame to have something recorded, so it also moves the greeting's and the
  // notice's time along.
  auto texts = [&] {
    r.draw().set_recording(true);
    run(1);
    std::vector<std::string> out;
    for (const DrawCall& c : r.draw().calls())
      if (c.type == DrawCall::text) out.push_back(c.name);
    r.draw().set_recording(false);
    return out;
  };
  auto shows = [](const std::vector<std::string>& t, const std::string& s) {
    return std::find(t.begin(), t.end(), s) != t.end();
  };
  scene(9, {at("world_end", 0, 0, {{"n", Value(3)}})});
  ps().world = 3;
  enter(9);
  select_scene();
  EXPECT_TRUE(shows(texts(), "World 4 is open!"));
  run(select_control::greet_frames);
  EXPECT_FALSE(shows(texts(), "World 4 is open!"));
  select_scene();  // a second visit is no new opening
  EXPECT_FALSE(shows(texts(), "World 4 is open!"));
  // Finishing a world again opens nothing new: no greeting.
  scene(9, {at("world_end", 0, 0, {{"n", Value(1)}})});
  // World 4 is already open in memory, so opening world 2 changes nothing.
  enter(9);
  select_scene();
  EXPECT_FALSE(shows(texts(), "World 2 is open!"));

  run(45);  // grown in
  click(button(7)->x, button(7)->y);
  EXPECT_TRUE(shows(texts(), "World 7 opens when you clear world 6"));
  EXPECT_EQ(r.scene_name(), "SelectLevel");
  run(200);
  EXPECT_FALSE(shows(texts(), "World 7 opens when you clear world 6"));
}

TEST_F(Campaign, FinaleReturnsToWorldSelection) {
  // 117 is the last place in world 19's block: its levels start at 4 + 6 * 18 = 112 and take five
  // scenes.
  scene(117, {at("finale")});
  ps().world = 19;
  enter(117);
  run(359);
  EXPECT_EQ(r.scene_index(), 117);
  run(1);
  EXPECT_EQ(r.scene_name(), "SelectLevel");
  EXPECT_EQ(ps().world, 19);
  EXPECT_TRUE(scores.submitted.empty());
}

TEST_F(Campaign, BackButtonLeadsToTheTitle40FramesAfterItsRelease) {
  scene(2, {at("back_button", 48, 38)});
  enter(2);
  click(48, 38);
  // The first of these 40 frames handles the release, so only 39 have passed since it, and one
  // more completes the delay.
  run(40);
  EXPECT_EQ(r.scene_name(), "SelectLevel");
  run(1);
  EXPECT_EQ(r.scene_name(), "main");
}

}  // namespace
}  // namespace hp::test
