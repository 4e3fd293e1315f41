// The replay text format: what it keeps through a write and a read, and a
// clear message for each kind of fault.
#include <gtest/gtest.h>

#include "runtime/game/replay_file.h"

namespace hp {
namespace {

// Fills a record, writes it as text, reads that back into a fresh one and compares field by field,
// then text against text.
TEST(ReplayFileTest, WriteThenReadKeepsEverything) {
  ReplayFile f;
  f.rules = 3;
  f.scene = 17;
  f.title = "Two Words";
  f.random_state = "2a 3 1 2 3 4";
  // 12.5 here and 450.5 below have exact binary values, so the checks can ask for equality rather
  // than nearness.
  f.coins = 12.5;
  f.lives = 2;
  f.frames = 900;
  f.cleared = 700;
  f.next = 18;
  // The first digest begins with a zero digit and the second has its top bit set, so dropped
  // padding or a signed 64-bit read would show up here.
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
  // f never sets gameover, so this pins what a reader sees when a run has none: -1, which cannot
  // be mistaken for a frame.
  EXPECT_EQ(g.gameover, -1);
  EXPECT_EQ(g.next, 18);
  EXPECT_EQ(g.checks, f.checks);
  ASSERT_EQ(g.input.size(), 4u);
  EXPECT_EQ(g.input[1].frame, 201);
  EXPECT_EQ(g.input[1].event.code, 32);
  EXPECT_EQ(g.input[3].event.x, 450.5);
  // Writing the copy again also covers whatever the text holds that no check above names, such as
  // the second event's code. A field the writer left out would be missing from both texts and pass
  // here.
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
    // Fresh for each row, so neither a field nor a message left by the row before can satisfy the
    // check.
    ReplayFile f;
    std::string err;
    EXPECT_FALSE(parse_replay(text, "r", f, err)) << text;
    EXPECT_EQ(err, want) << text;
  }
}

// Input lines in every shape the format takes: the usual "F key-down C" is
// read on its own quick path; near misses must come out exactly as the
// general reader makes them, events or messages alike.
TEST(ReplayFileTest, InputLinesReadAlikeInEveryShape) {
  // 20000 frames leave room for the row at 12000 and make 20001 the first frame refused.
  const std::string head = "hookpop-replay 1\nrules 1\nscene 4 A\nrandom 1 0 1 2 3 4\nframes 20000\n";
  struct Case {
    std::string line;
    // Zero is free to mark a refusal because no accepted input line can have frame 0.
    long frame;  // 0: the line is refused with `error`
    InputEvent::Type type;
    int code;
    std::string error;
  };
  // Codes are decimal even with a leading zero: 037 is 37, not octal 31. 255 is the last code
  // taken and 256 the first refused. In "37x" the number ends at the x and only the x is reported,
  // while "5x" is refused whole as a frame number.
  const Case cases[] = {
      {"5 key-down 37", 5, InputEvent::key_down, 37, ""},
      {"12000 key-up 255", 12000, InputEvent::key_up, 255, ""},
      {"5 key-down 037", 5, InputEvent::key_down, 37, ""},
      {"007 key-up 8", 7, InputEvent::key_up, 8, ""},
      {"5  key-down  37", 5, InputEvent::key_down, 37, ""},
      {"5\tkey-down 37", 5, InputEvent::key_down, 37, ""},
      {"5 key-down 37 # walks", 5, InputEvent::key_down, 37, ""},
      {"5 key-down 37\r", 5, InputEvent::key_down, 37, ""},
      {"5 key-down 37 ", 5, InputEvent::key_down, 37, ""},
      {"5 key-down +37", 5, InputEvent::key_down, 37, ""},
      {"5 key-down 256", 0, InputEvent::key_down, 0, "r:6: bad key code"},
      {"5 key-down 99999", 0, InputEvent::key_down, 0, "r:6: bad key code"},
      {"5 key-down -1", 0, InputEvent::key_down, 0, "r:6: bad key code"},
      {"5 key-down", 0, InputEvent::key_down, 0, "r:6: bad key code"},
      {"5 key-down 37 9", 0, InputEvent::key_down, 0, "r:6: unexpected '9'"},
      {"5 key-down 37x", 0, InputEvent::key_down, 0, "r:6: unexpected 'x'"},
      {"5 key-downs 37", 0, InputEvent::key_down, 0, "r:6: unknown event type 'key-downs'"},
      {"0 key-up 37", 0, InputEvent::key_down, 0, "r:6: input frames count from 1"},
      {"5x key-up 37", 0, InputEvent::key_down, 0, "r:6: bad frame number '5x'"},
      {"20001 key-up 37", 0, InputEvent::key_down, 0, "r:6: input at frame 20001 lies past the last frame"},
      {"9999999999 key-up 37", 0, InputEvent::key_down, 0, "r:6: input at frame 9999999999 lies past the last frame"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.line);
    ReplayFile f;
    std::string err;
    // The line end is added here, so the row ending in \r is read as a \r\n line.
    const bool ok = parse_replay(head + k.line + "\n", "r", f, err);
    if (k.frame == 0) {
      EXPECT_FALSE(ok);
      EXPECT_EQ(err, k.error);
      continue;
    }
    ASSERT_TRUE(ok) << err;
    // Stops the test before input[0] is touched if the list is empty.
    ASSERT_EQ(f.input.size(), 1u);
    EXPECT_EQ(f.input[0].frame, k.frame);
    EXPECT_EQ(f.input[0].event.type, k.type);
    EXPECT_EQ(f.input[0].event.code, k.code);
    // Written back, each spelling must give the same text as an event built directly from the row,
    // so odd spacing, signs and zeros leave no trace.
    EXPECT_EQ(input_event_text(f.input[0]), input_event_text({k.frame, InputEvent::of(k.type, k.code)}));
  }
  // The last line needs no line end.
  ReplayFile f;
  std::string err;
  ASSERT_TRUE(parse_replay(head + "3 key-down 32\n4 key-up 32", "r", f, err)) << err;
  // Both events must arrive: losing the unfinished last line would leave one.
  ASSERT_EQ(f.input.size(), 2u);
  EXPECT_EQ(f.input[1].frame, 4);
}

}  // namespace
}  // namespace hp
