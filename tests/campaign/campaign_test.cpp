// The campaign's level files: each one in its world's block, titled and unlike
// any other, with a stored replay; every ball clear of the walls at the start;
// a fair start (standing still, walking in the countdown, powers taken
// after it); and every kind of the play field
// used somewhere. The replays themselves run through the binary (CMakeLists).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <map>
#include <set>

#include <unistd.h>

#include "app/setup.h"
#include "flow/replay.h"
#include "flow/scene_names.h"
#include "play/balls.h"
#include "play/pickups.h"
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

// What a level places, as a player sees it: every entity but the controllers
// and the player (whose start is a matter of its own).
struct Placed {
  std::string kind;
  double x, y;
};

// Walls count by their place alone: brick, steel or moving, a ledge is the
// same ledge to the eye. Everything else counts by its kind.
std::string shape_of(const std::string& kind) {
  if (kind.rfind("wall", 0) == 0) return "wall";
  if (kind.find("_pickup") != std::string::npos) return "pickup";
  return kind;
}

std::vector<Placed> layout_of(const SceneDef& s) {
  static const std::set<std::string> controllers = {"main_control", "level_start", "gui",
                                                    "ad_control",   "control",     "p1"};
  std::vector<Placed> out;
  for (auto& p : s.entities)
    if (!controllers.count(p.kind)) out.push_back({shape_of(p.kind), p.x, p.y});
  return out;
}

// How much of `a` stands in `b`, moved by (dx, dy) and mirrored left to right
// if asked: things of the same kind within 24 px of each other, one for one.
int matched(const std::vector<Placed>& a, const std::vector<Placed>& b, bool mirror, double dx, double dy) {
  std::vector<bool> used(b.size());
  int n = 0;
  for (const Placed& p : a) {
    const double x = (mirror ? 800 - p.x : p.x) + dx, y = p.y + dy;
    for (size_t j = 0; j < b.size(); ++j)
      if (!used[j] && b[j].kind == p.kind && std::hypot(b[j].x - x, b[j].y - y) <= 24) {
        used[j] = true;
        ++n;
        break;
      }
  }
  return n;
}

// The most of `a` found in `b` under a mirror and, if asked, a shift of up
// to `max_shift` either way (further off, the same shapes make another level
// to play): the shifts tried are those that bring one of a's first things
// onto a thing of its kind.
constexpr double max_shift = 64;
int best_match(const std::vector<Placed>& a, const std::vector<Placed>& b, bool shifts = true) {
  int best = 0;
  for (bool mirror : {false, true}) {
    best = std::max(best, matched(a, b, mirror, 0, 0));
    for (size_t k = 0; shifts && k < std::min<size_t>(a.size(), 3); ++k) {
      const double ax = mirror ? 800 - a[k].x : a[k].x;
      for (const Placed& q : b)
        if (q.kind == a[k].kind && std::abs(q.x - ax) <= max_shift && std::abs(q.y - a[k].y) <= max_shift)
          best = std::max(best, matched(a, b, mirror, q.x - ax, q.y - a[k].y));
    }
  }
  return best;
}

std::vector<Placed> only(const std::vector<Placed>& v, bool walls) {
  std::vector<Placed> out;
  for (const Placed& p : v)
    if ((p.kind == "wall") == walls) out.push_back(p);
  return out;
}

TEST_F(Campaign, EveryLevelHasATitleOfItsOwnAndALayoutOfItsOwn) {
  std::map<std::string, int> titles;
  std::vector<std::vector<Placed>> layouts;
  for (int i : levels) {
    const SceneDef& s = r.scenes()[i];
    EXPECT_FALSE(s.name.empty()) << i;
    auto [t, fresh_title] = titles.emplace(s.name, i);
    EXPECT_TRUE(fresh_title) << "scenes " << t->second << " and " << i << " share the title '" << s.name << "'";
    EXPECT_FALSE(s.background.empty()) << i;
    layouts.push_back(layout_of(s));
  }
  // Two layouts are one when most of the larger stands in the other, as
  // placed, mirrored or shifted; a wall plan of four walls or more, where
  // it stands, is its level's own too; and no layout of four things or more stands whole
  // inside another.
  for (size_t i = 0; i < layouts.size(); ++i)
    for (size_t j = i + 1; j < layouts.size(); ++j) {
      const auto &a = layouts[i], &b = layouts[j];
      const std::string names = r.scenes()[levels[i]].name + " and " + r.scenes()[levels[j]].name;
      const size_t big = std::max(a.size(), b.size());
      const int m = std::max(best_match(a, b), best_match(b, a));
      EXPECT_LT(m, 0.8 * big) << names << " share " << m << " of " << big << " things";
      const auto wa = only(a, true), wb = only(b, true);
      if (std::min(wa.size(), wb.size()) >= 4) {
        // A shelf raised or moved along is another level to play: walls
        // compare where they stand, or mirrored.
        const int w = std::max(best_match(wa, wb, false), best_match(wb, wa, false));
        EXPECT_LT(w, 0.8 * std::max(wa.size(), wb.size())) << names << " share their walls";
      }
      const auto& small = a.size() <= b.size() ? a : b;
      const auto& large = a.size() <= b.size() ? b : a;
      if (small.size() >= 4 && small.size() < large.size()) {
        EXPECT_LT(best_match(small, large), static_cast<int>(small.size())) << names << ": one stands inside the other";
      }
    }
}

// The level plan names every level, so it stays the plan of these levels.
TEST_F(Campaign, ThePlanNamesEveryLevel) {
  std::string plan;
  ASSERT_TRUE(read_file(source + "/assets/scenes/campaign.md", plan));
  for (int i : levels) EXPECT_NE(plan.find("*" + r.scenes()[i].name + "*"), std::string::npos) << r.scenes()[i].name;
}

constexpr int countdown = 200;

TEST_F(Campaign, NoBallStartsInsideAWall) {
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
  }
}

// A player who has not yet seen the balls move can read their way: standing
// still where the level starts them, they live through the countdown and the
// first 1.5 s of play, whatever the seed.
TEST_F(Campaign, StandingStillSurvivesTheFirstSecondAndAHalf) {
  for (int i : levels)
    for (std::uint64_t seed : {1, 2, 3}) {
      reset_play_state();
      r.random().set_fixed_seed(seed);
      r.input().reset();
      r.start_scene(i);
      for (int f = 0; f < countdown + 90; ++f) r.run_frame(false);
      p1* p = r.first<p1>();
      ASSERT_NE(p, nullptr) << r.scene_name();
      EXPECT_EQ(p->death, 0) << r.scene_name() << " (seed " << seed
                             << "): a ball reaches a player standing still within 1.5 s of the countdown";
    }
}

// The countdown never kills: a player who walks the whole floor during it,
// either way, is still alive when play begins.
TEST_F(Campaign, WalkingDuringTheCountdownNeverKills) {
  for (int i : levels)
    for (bool rightward : {true, false}) {
      reset_play_state();
      r.random().set_fixed_seed(1);
      r.input().reset();
      r.start_scene(i);
      for (int f = 0; f < countdown - 1; ++f) {
        if (p1* p = r.first<p1>(); p && p->death == 0) p->x = rightward ? 4.0 * f : 800 - 4.0 * f;
        r.run_frame(false);
      }
      p1* p = r.first<p1>();
      EXPECT_TRUE(p && p->death == 0) << r.scene_name() << ": walking " << (rightward ? "right" : "left")
                                      << " during the countdown kills";
    }
}

// A power is placed where it is taken after the countdown: even a player who
// waits under it from the start cannot take it while the countdown runs.
TEST_F(Campaign, PlacedPowersAreTakenOnlyAfterTheCountdown) {
  for (int i : levels) {
    const SceneDef& s = r.scenes()[i];
    for (const PlacedEntity& e : s.entities) {
      if (e.kind.find("_pickup") == std::string::npos) continue;
      reset_play_state();
      r.random().set_fixed_seed(1);
      r.input().reset();
      r.start_scene(i);
      const int before = r.count<pickup_parent>();
      for (int f = 0; f < countdown - 1; ++f) {
        if (p1* p = r.first<p1>()) p->x = e.x;
        r.run_frame(false);
      }
      EXPECT_EQ(r.count<pickup_parent>(), before)
          << s.name << ": its " << e.kind << " at " << e.x << "," << e.y << " can be taken during the countdown";
    }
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
