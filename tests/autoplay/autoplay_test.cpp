// The bot clears a one-ball scene by input alone, and its replay plays back
// to the same outcome; in a scene it cannot clear it gives up within its
// budget and says so. Its human mode plays each try once, and sees chasers.
#include <gtest/gtest.h>

#include "app/setup.h"
#include "autoplay/bot.h"
#include "flow/replay.h"

namespace hp::autoplay {
namespace {

class Bot : public ::testing::Test {
 protected:
  void SetUp() override {
    setup_kinds(r);
    r.debug().set_echo(false);
    std::string err;
    ASSERT_TRUE(load_game_data(r, {HOOKPOP_ASSET_DIR, HOOKPOP_TEST_SCENES}, err)) << err;
  }
  Runtime r;
};

TEST_F(Bot, ClearsOneBallAndItsReplayPlaysBackAlike) {
  Outcome o = clear_level(r, 0, 5, Budget{});
  ASSERT_TRUE(o.cleared) << o.why;
  EXPECT_GE(o.shots, 1);
  const ReplayFile& rec = o.replay;
  EXPECT_EQ(rec.scene, 0);
  EXPECT_EQ(rec.title, "One Ball");
  EXPECT_EQ(rec.next, 1);
  EXPECT_GT(rec.cleared, 200) << "nothing can be cleared during the countdown";
  EXPECT_LT(rec.cleared, rec.frames);

  // Through the file format and back, then played with nothing but its input.
  ReplayFile f;
  std::string err;
  ASSERT_TRUE(parse_replay(replay_text(rec), "take", f, err)) << err;
  std::optional<ReplayFile> played;
  {
    ReplayTaker taker(r, [&](const ReplayFile& t, bool) {
      if (!played) played = t;
    });
    ASSERT_TRUE(begin_playback(r, f, err)) << err;
    std::vector<InputEvent> events;
    while (r.scene_frame() < f.frames) {
      events.clear();
      for (auto& e : f.input)
        if (e.frame == r.scene_frame() + 1) events.push_back(e.event);
      for (auto& e : events) r.push_event(e);
      r.run_frame(false);
    }
  }
  ASSERT_TRUE(played);
  EXPECT_EQ(compare_takes(f, *played), "");

  // Without the shots, the same start does not clear.
  ReplayFile idle = f;
  std::erase_if(idle.input, [](const ScriptedEvent& e) { return e.event.code == key::space; });
  played.reset();
  {
    ReplayTaker taker(r, [&](const ReplayFile& t, bool) {
      if (!played) played = t;
    });
    ASSERT_TRUE(begin_playback(r, idle, err)) << err;
    while (r.scene_frame() < idle.frames) r.run_frame(false);
    if (!played) played = taker.current();
  }
  EXPECT_NE(compare_takes(f, *played), "");
}

TEST_F(Bot, GivesUpOnATrappedBallWithinItsBudget) {
  Budget b;
  b.frames = 60000;
  b.level_frames = 4000;
  Outcome o = clear_level(r, 2, 5, b);
  EXPECT_FALSE(o.cleared);
  EXPECT_LE(o.frames_played, b.frames + b.level_frames);
  EXPECT_GE(o.attempts, 2);
  EXPECT_NE(o.why.find("not cleared within 60000 frames"), std::string::npos) << o.why;
}

// A person's try goes from the start to its end without going back: the one
// ball falls to it, the trapped ball outlasts it.
TEST_F(Bot, AHumanTryPlaysOnceFromTheStart) {
  Budget b;
  b.level_frames = 3000;
  Try one = human_try(r, 0, 1, Human{}, b);
  EXPECT_TRUE(one.cleared);
  EXPECT_GT(one.frames, 200) << "nothing can be cleared during the countdown";
  EXPECT_GE(one.shots, 1);
  Try trapped = human_try(r, 2, 1, Human{}, b);
  EXPECT_FALSE(trapped.cleared);
  EXPECT_FALSE(trapped.died);
  EXPECT_EQ(trapped.frames, b.level_frames);
}

// Chasers are deadly and share no kind base with the bugs: a player who did
// not see them would die on every try here.
TEST_F(Bot, AHumanSeesTheChasers) {
  Budget b;
  b.level_frames = 6000;
  int clears = 0;
  for (std::uint64_t seed = 1; seed <= 20; ++seed) clears += human_try(r, 4, seed, Human{}, b).cleared;
  EXPECT_GE(clears, 3);
}

}  // namespace
}  // namespace hp::autoplay
