// The replay text format: what it keeps through a write and a read, and a
// clear message for each kind of fault.
#include <gtest/gtest.h>

#include "runtime/game/replay_file.h"

namespace hp {
namespace {

TEST(ReplayFileTest, WriteThenReadKeepsEverything) {
  ReplayFile f;
  f.rules = 3;
  f.scene = 17;
  f.title = "Two Words";
  f.random_state = "2a 3 1 2 3 4";
  f.coins = 12.5;
  f.lives = 2;
  f.frames = 900;
  f.cleared = 700;
  f.next = 18;
  f.checks = {{250, 0x0123456789abcdefULL}, {500, 0xfedcba9876543210ULL}};
  f.input = {{1, InputEvent::of(InputEvent::key_down, 39)},
             {201, InputEvent::of(InputEvent::key_down, 32)},
             {202, InputEvent::of(InputEvent::key_up, 32)},
             {300, InputEvent::of(InputEvent::pointer_down, 0, 450.5, 280)}};
  ReplayFile g;
  std::string err;
  ASSERT_TRUE(parse_replay(replay_text(f), "r", g, err)) << err;
  EXPECT_EQ(g.rules, 3);
  EXPECT_EQ(g.scene, 17);
  EXPECT_EQ(g.title, "Two Words");
  EXPECT_EQ(g.random_state, f.random_state);
  EXPECT_EQ(g.coins, 12.5);
  EXPECT_EQ(g.lives, 2);
  EXPECT_EQ(g.frames, 900);
  EXPECT_EQ(g.cleared, 700);
  EXPECT_EQ(g.gameover, -1);
  EXPECT_EQ(g.next, 18);
  EXPECT_EQ(g.checks, f.checks);
  ASSERT_EQ(g.input.size(), 4u);
  EXPECT_EQ(g.input[1].frame, 201);
  EXPECT_EQ(g.input[1].event.code, 32);
  EXPECT_EQ(g.input[3].event.x, 450.5);
  EXPECT_EQ(replay_text(g), replay_text(f));
}

TEST(ReplayFileTest, FaultsNameTheLine) {
  const std::string head = "hookpop-replay 1\nrules 1\nscene 4 A\nrandom 1 0 1 2 3 4\nframes 10\n";
  const std::pair<std::string, std::string> bad[] = {
      {"", "r:0: empty file, not a replay"},
      {"replay 1\n", "r:1: not a replay (the first line is \"hookpop-replay 1\")"},
      {"hookpop-replay 2\n", "r:1: replay format 2 is not one this game reads"},
      {"hookpop-replay 1\nrules 1\nrandom 1\nframes 3\n", "r:4: no scene line"},
      {head + "speed 3\n", "r:6: unknown line 'speed'"},
      {head + "frames ten\n", "r:6: frames takes a whole number from 0 to 2160000"},
      {head + "check 250 nothex\n", "r:6: check takes a frame and a digest"},
      {head + "0 key-down 32\n", "r:6: input frames count from 1"},
      {head + "5 jump 32\n", "r:6: unknown event type 'jump'"},
      {head + "11 key-down 32\n", "r:6: input at frame 11 lies past the last frame"},
      // A header claims no more than a run can hold.
      {head + "lives 10000000\n", "r:6: lives takes a whole number from 0 to 999"},
      {head + "lives -1\n", "r:6: lives takes a whole number from 0 to 999"},
      {head + "frames 1000000000\n", "r:6: frames takes a whole number from 0 to 2160000"},
      {head + "coins 1e300\n", "r:6: coins takes a number from 0 to 1000000000000"},
      {"hookpop-replay 1\nrules 1\nscene 2147483648 A\n", "r:3: scene takes an index and a title"},
      {head + "next 4294967297\n", "r:6: next takes a scene index"},
  };
  for (auto& [text, want] : bad) {
    ReplayFile f;
    std::string err;
    EXPECT_FALSE(parse_replay(text, "r", f, err)) << text;
    EXPECT_EQ(err, want) << text;
  }
}

}  // namespace
}  // namespace hp
