// The campaign's level files: each one in its world's block, titled and unlike
// any other, with a stored replay; every ball clear of the walls at the start;
// a fair first second after the countdown; and every kind of the play field
// used somewhere. The replays themselves run through the binary (CMakeLists).
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <set>

#include <unistd.h>

#include "app/setup.h"
#include "flow/replay.h"
#include "flow/scene_names.h"
#include "play/balls.h"
#include "play/play_state.h"
#include "play/player.h"
#include "play/walls.h"
#include "runtime/engine/files.h"

namespace hp {
namespace {

const std::string source = HOOKPOP_SOURCE_DIR;

bool is_level(const SceneDef& s) { return s.role == SceneRole::level; }

std::string replay_path(int index) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "/assets/replays/world%02d_level%d.replay", (index - 4) / 6 + 1, (index - 4) % 6 + 1);
  return source + buf;
}

class Campaign : public ::testing::Test {
 protected:
  void SetUp() override {
    setup_kinds(r);
    r.debug().set_echo(false);
    std::string err;
    ASSERT_TRUE(load_game_data(r, {HOOKPOP_ASSET_DIR, source + "/assets/scenes"}, err)) << err;
    for (int i = 0; i < static_cast<int>(r.scenes().size()); ++i)
      if (is_level(r.scenes()[i])) levels.push_back(i);
    ASSERT_FALSE(levels.empty());
  }
  Runtime r;
  std::vector<int> levels;
};

// Each scene's role is what its controller makes of it, and the scenes the
// code leads to by name are in the order with the role the code expects.
TEST_F(Campaign, EachSceneDeclaresTheRoleItsControllerPlays) {
  const std::map<std::string, SceneRole> controller_role = {
      {"boot_control", SceneRole::boot},
      {"title_control", SceneRole::title},
      {"select_control", SceneRole::world_select},
      {"control", SceneRole::level},
      {"control_b", SceneRole::endless},
      {"world_end", SceneRole::world_end},
      {"finale", SceneRole::finale},
  };
  for (const SceneDef& s : r.scenes()) {
    std::set<SceneRole> played;
    for (const PlacedEntity& p : s.entities) {
      auto it = controller_role.find(p.kind);
      if (it != controller_role.end()) played.insert(it->second);
    }
    ASSERT_EQ(played.size(), 1u) << s.source << ": one controller decides what a scene is";
    EXPECT_EQ(*played.begin(), s.role) << s.source << " declares \"" << role_name(s.role) << "\"";
  }
  for (const NamedScene& n : named_scenes) {
    int i = r.find_scene(n.name);
    ASSERT_GE(i, 0) << n.name;
    EXPECT_EQ(r.scenes()[i].role, n.role) << n.name;
  }
}

TEST_F(Campaign, LevelsFillTheirWorldsBlocksAndEachHasItsReplay) {
  for (int i : levels) {
    ASSERT_GE(i, 4);
    EXPECT_LT((i - 4) % 6, 5) << "scene " << i << " stands where its world's end scene belongs";
    ReplayFile f;
    std::string err;
    ASSERT_TRUE(load_replay(replay_path(i), f, err)) << err;
    EXPECT_EQ(f.scene, i);
    EXPECT_EQ(f.title, r.scenes()[i].name);
    EXPECT_EQ(f.rules, rules_version) << replay_path(i) << ": record it again (./dev replays)";
    EXPECT_EQ(f.next, i + 1);
    EXPECT_GE(f.cleared, 0);
  }
  // Each world block that holds a level holds five, then an end scene.
  std::set<int> worlds;
  for (int i : levels) worlds.insert((i - 4) / 6);
  for (int w : worlds) {
    for (int k = 0; k < 5; ++k) EXPECT_TRUE(is_level(r.scenes()[4 + 6 * w + k])) << "world " << w + 1;
    EXPECT_FALSE(is_level(r.scenes()[4 + 6 * w + 5])) << "world " << w + 1;
  }
}

TEST_F(Campaign, EveryLevelHasATitleOfItsOwnAndALayoutOfItsOwn) {
  std::map<std::string, int> titles;
  std::map<std::multiset<std::tuple<std::string, double, double>>, int> layouts;
  for (int i : levels) {
    const SceneDef& s = r.scenes()[i];
    EXPECT_FALSE(s.name.empty()) << i;
    auto [t, fresh_title] = titles.emplace(s.name, i);
    EXPECT_TRUE(fresh_title) << "scenes " << t->second << " and " << i << " share the title '" << s.name << "'";
    std::multiset<std::tuple<std::string, double, double>> layout;
    for (auto& p : s.entities) layout.emplace(p.kind, p.x, p.y);
    auto [l, fresh_layout] = layouts.emplace(layout, i);
    EXPECT_TRUE(fresh_layout) << "scenes " << l->second << " and " << i << " place the same things";
    EXPECT_FALSE(s.background.empty()) << i;
  }
}

// The level plan names every level, so it stays the plan of these levels.
TEST_F(Campaign, ThePlanNamesEveryLevel) {
  std::string plan;
  ASSERT_TRUE(read_file(source + "/assets/scenes/campaign.md", plan));
  for (int i : levels) EXPECT_NE(plan.find("*" + r.scenes()[i].name + "*"), std::string::npos) << r.scenes()[i].name;
}

TEST_F(Campaign, NoBallStartsInsideAWallAndTheFirstSecondIsFair) {
  for (int i : levels) {
    reset_play_state();
    r.random().set_fixed_seed(1);
    r.input().reset();
    r.start_scene(i);
    const KindId wall = kind_of<wall_parent>();
    for (ball_parent* b : r.all<ball_parent>())
      EXPECT_EQ(r.place_meeting(*b, b->x, b->y, wall), nullptr)
          << r.scene_name() << ": a " << b->kind_name() << " at " << b->x << "," << b->y << " starts in a wall";
    p1* p = r.first<p1>();
    ASSERT_NE(p, nullptr) << r.scene_name();
    EXPECT_EQ(r.place_meeting(*p, p->x, p->y, wall), nullptr) << r.scene_name() << ": the player starts in a wall";
    // The countdown, then a second of play with the player standing still.
    for (int f = 0; f < 260; ++f) r.run_frame(false);
    p = r.first<p1>();
    ASSERT_NE(p, nullptr) << r.scene_name();
    EXPECT_EQ(p->death, 0) << r.scene_name() << ": a ball reaches the player within a second of the countdown";
  }
}

TEST_F(Campaign, EveryKindOfThePlayFieldAppears) {
  std::set<std::string> used;
  for (int i : levels)
    for (auto& p : r.scenes()[i].entities) used.insert(p.kind);
  if (levels.size() < 95) GTEST_SKIP() << "the campaign is not complete";
  for (const BallKind& k : ball_kinds()) {
    if (std::string(k.name) != "goldball") {  // the level controller sends it in now and then
      EXPECT_TRUE(used.count(k.name)) << k.name << " appears in no level";
    }
  }
  for (const char* k : {"createball", "boss1", "bug", "wall1", "wall_moving", "wall_steel", "freeze_pickup",
                        "doublehook_pickup", "bomb_pickup", "shield_pickup", "pet_pickup"})
    EXPECT_TRUE(used.count(k)) << k << " appears in no level";
}

// A stored replay with one shot fewer no longer plays as recorded: the check
// catches a change that makes a level play out differently.
TEST_F(Campaign, TheBinaryRejectsAReplayThatNoLongerMatches) {
  ReplayFile f;
  std::string err;
  ASSERT_TRUE(load_replay(replay_path(levels.front()), f, err)) << err;
  auto shot = std::find_if(f.input.begin(), f.input.end(), [](const ScriptedEvent& e) {
    return e.event.type == InputEvent::key_down && e.event.code == key::space;
  });
  ASSERT_NE(shot, f.input.end());
  f.input.erase(shot);
  namespace fs = std::filesystem;
  fs::path tmp = fs::temp_directory_path() / "hookpop_campaign_test";
  fs::create_directories(tmp);
  std::string path = (tmp / "changed.replay").string();
  ASSERT_TRUE(write_file_atomic(path, replay_text(f)));
  std::string cmd = std::string("\"") + HOOKPOP_BIN + "\" --headless --no-service --data-dir " + tmp.string() +
                    " --replay " + path + " >/dev/null 2>&1";
  EXPECT_NE(std::system(cmd.c_str()), 0);
  cmd = std::string("\"") + HOOKPOP_BIN + "\" --headless --data-dir " + tmp.string() + " --replay " +
        replay_path(levels.front()) + " >/dev/null 2>&1";
  EXPECT_EQ(std::system(cmd.c_str()), 0);
  fs::remove_all(tmp);
}

// The game keeps the replay of a cleared level in its data folder: the same
// play, driven by plain scripted input, leaves a file that plays back as the
// stored one does.
TEST_F(Campaign, AClearedLevelLeavesItsReplayInTheDataFolder) {
  const int index = levels.front();
  ReplayFile stored;
  std::string err;
  ASSERT_TRUE(load_replay(replay_path(index), stored, err)) << err;
  Random seeded;
  seeded.set_fixed_seed(1);
  ASSERT_EQ(stored.random_state, seeded.state_text()) << "the bot plays from seed 1";
  namespace fs = std::filesystem;
  fs::path tmp = fs::temp_directory_path() / ("hookpop_archive_test_" + std::to_string(::getpid()));
  fs::remove_all(tmp);
  fs::create_directories(tmp);
  std::string script;
  for (auto& e : stored.input) script += input_event_text(e) + "\n";
  ASSERT_TRUE(write_file_atomic((tmp / "input.txt").string(), script));
  std::string cmd = std::string("\"") + HOOKPOP_BIN + "\" --headless --no-service --data-dir " + tmp.string() +
                    " --seed 1 --scene " + std::to_string(index) + " --frames " + std::to_string(stored.frames + 5) +
                    " --input " + (tmp / "input.txt").string() + " >/dev/null 2>&1";
  ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
  std::vector<fs::path> kept;
  for (auto& f : fs::directory_iterator(tmp / "replays")) kept.push_back(f.path());
  ASSERT_EQ(kept.size(), 1u);
  ReplayFile written;
  ASSERT_TRUE(load_replay(kept[0].string(), written, err)) << err;
  EXPECT_EQ(written.scene, index);
  EXPECT_EQ(written.cleared, stored.cleared);
  EXPECT_EQ(written.next, index + 1);
  EXPECT_EQ(compare_takes(stored, written), "");
  cmd = std::string("\"") + HOOKPOP_BIN + "\" --headless --no-service --data-dir " + tmp.string() + " --replay " +
        kept[0].string() + " >/dev/null 2>&1";
  EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
  fs::remove_all(tmp);
}

}  // namespace
}  // namespace hp
