// Recorded play-throughs replayed frame by frame: a level cleared by play that
// moves on to the next scene, and a death whose game-over retry restarts the
// level with no coins. The same runs through the game's own binary must end
// where the recording ended.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "replay.h"

namespace hp::replay {
namespace {

const std::string data_dir = HOOKPOP_REPLAY_DATA;

struct Loaded {
  Case c;
  std::vector<ScriptedEvent> script;
  std::vector<std::string> trace;
};

// The checks are EXPECT because gtest's ASSERT macros need a void function; after a failed read
// the caller still gets a partly filled result. The length check ties the trace to its case.
Loaded load(const std::string& name) {
  Loaded l;
  std::string err;
  EXPECT_TRUE(read_case(data_dir + "/" + name + ".replay", l.c, err)) << err;
  EXPECT_TRUE(parse_input_script(data_dir + "/" + l.c.input, l.script, err)) << err;
  std::ifstream t(data_dir + "/" + name + ".trace");
  for (std::string line; std::getline(t, line);) l.trace.push_back(line);
  EXPECT_EQ(static_cast<long>(l.trace.size()), l.c.frames);
  return l;
}

// The value of "key=" in a trace line.
std::string field(const std::string& line, const std::string& key) {
  // The leading space makes the key match from its first letter. The 2 added below skips that
  // space and the equals sign: for scene, 5 + 2 lands on the value.
  size_t at = line.find(" " + key + "=");
  if (at == std::string::npos) return "";
  at += key.size() + 2;
  // For the last field find() gives npos, and substr() cuts the huge length that results to the
  // end of the line.
  return line.substr(at, line.find(' ', at) - at);
}

class Replay : public ::testing::TestWithParam<const char*> {};

TEST_P(Replay, MatchesTheRecordingFrameByFrame) {
  Loaded l = load(GetParam());
  Runtime r;
  std::string err;
  ASSERT_TRUE(load_game(r, err)) << err;
  // With no decide callback the script alone must reproduce the run. The sizes are compared first
  // so that the loop can index both traces.
  auto got = run(r, l.c, l.script, {}, nullptr);
  ASSERT_EQ(got.size(), l.trace.size());
  for (size_t i = 0; i < got.size(); ++i) ASSERT_EQ(got[i], l.trace[i]) << "the replay drifts at frame " << i + 1;
}

TEST_P(Replay, TheGameBinaryEndsWhereTheRecordingEnded) {
  Loaded l = load(GetParam());
  namespace fs = std::filesystem;
  fs::path tmp = fs::temp_directory_path() / ("hookpop_replay_" + std::string(GetParam()));
  fs::create_directories(tmp);
  std::string dump = (tmp / "dump.json").string();
  std::ostringstream cmd;
  cmd << '"' << HOOKPOP_BIN << "\" --headless --data-dir " << tmp.string() << " --seed " << l.c.seed << " --scene "
      << l.c.scene << " --frames " << l.c.frames << " --input " << data_dir << "/" << l.c.input << " --dump " << dump
      << " 2>/dev/null";
  ASSERT_EQ(std::system(cmd.str().c_str()), 0) << cmd.str();
  std::ifstream in(dump);
  nlohmann::json j = nlohmann::json::parse(in);
  const std::string& last = l.trace.back();
  EXPECT_EQ(j["frame"].get<long>(), l.c.frames);
  EXPECT_EQ(std::to_string(j["scene_index"].get<int>()), field(last, "scene"));
  char coins[32];
  // Uses the same %g as trace_line(), so that 3 coins read "3" on both sides; std::to_string would
  // give "3.000000".
  std::snprintf(coins, sizeof coins, "%g", j["state"]["coins"].get<double>());
  EXPECT_EQ(coins, field(last, "coins"));
  fs::remove_all(tmp);
}

INSTANTIATE_TEST_SUITE_P(Recorded, Replay, ::testing::Values("level1_clear", "level1_death_retry"));

// What each recording shows, read from its trace.
TEST(ReplayOutcome, ClearedLevelMovesOnToTheNextScene) {
  Loaded l = load("level1_clear");
  int start = std::stoi(field(l.trace.front(), "scene"));
  long cleared = -1, moved = -1;
  for (size_t i = 0; i < l.trace.size(); ++i) {
    int scene = std::stoi(field(l.trace[i], "scene"));
    // Frames count from 1, so index i is frame i + 1, and -1 means not seen yet. Zero balls count
    // only while the first scene is still showing.
    if (cleared < 0 && field(l.trace[i], "balls") == "0" && scene == start) cleared = i + 1;
    if (moved < 0 && scene == start + 1) moved = i + 1;
  }
  ASSERT_GT(cleared, 0) << "the field is never cleared";
  ASSERT_GT(moved, cleared) << "the next scene never follows";
  // At most 50 frames to the check, then the 200-frame banner.
  EXPECT_LE(moved - cleared, 251);
  EXPECT_GE(moved - cleared, 200);
}

TEST(ReplayOutcome, DeathLeadsToAGameOverWhoseRetryRestartsWithNoCoins) {
  Loaded l = load("level1_death_retry");
  long died = -1, gone = -1, restarted = -1;
  std::string coins_at_death;
  for (size_t i = 0; i < l.trace.size(); ++i) {
    const std::string& t = l.trace[i];
    std::string p = field(t, "p1");
    // p1 is written as x/death, so "412/1" ends in "/1" once death is 1. The size test keeps
    // substr() from throwing on an absent field.
    if (died < 0 && p.size() > 2 && p.substr(p.size() - 2) == "/1") {
      died = i + 1;
      coins_at_death = field(t, "coins");
    }
    // trace_line() writes -1/-1 when there is no p1. The three frames are found in turn: gone
    // counts only after died, restarted only after gone.
    if (died > 0 && gone < 0 && p == "-1/-1") gone = i + 1;
    if (gone > 0 && restarted < 0 && p.substr(p.size() - 2) == "/0") restarted = i + 1;
  }
  ASSERT_GT(died, 0);
  EXPECT_NE(coins_at_death, "0") << "the run should have scored before dying";
  ASSERT_GT(gone, died);
  EXPECT_EQ(gone - died, 101);  // the update after the touch, then the 100-frame pause
  ASSERT_GT(restarted, gone);
  // restarted is a frame number, so its line sits at index restarted - 1.
  EXPECT_EQ(field(l.trace[restarted - 1], "coins"), "0");
  EXPECT_EQ(field(l.trace[restarted - 1], "scene"), field(l.trace.front(), "scene"));
}

}  // namespace
}  // namespace hp::replay
