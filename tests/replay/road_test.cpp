// The recorded road runs, replayed frame by frame in this process, and run
// again through the game's own binary with its built-in service: the first
// start stores the nickname and quits from the title; the endless run's
// score is on the board when the title shows again.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "replay.h"
#include "road.h"
#include "runtime/engine/ini.h"

namespace hp::replay {
namespace {

namespace fs = std::filesystem;
const std::string data = HOOKPOP_REPLAY_DATA;

struct Recorded {
  Case c;
  std::vector<ScriptedEvent> script;
  std::vector<std::string> trace;
};

Recorded load_road(const std::string& name) {
  Recorded l;
  std::string err;
  EXPECT_TRUE(read_case(data + "/" + name + ".replay", l.c, err)) << err;
  EXPECT_TRUE(parse_input_script(data + "/" + l.c.input, l.script, err)) << err;
  std::ifstream t(data + "/" + name + ".trace");
  for (std::string line; std::getline(t, line);) l.trace.push_back(line);
  EXPECT_EQ(static_cast<long>(l.trace.size()), l.c.frames);
  return l;
}

fs::path fresh_dir(const std::string& name) {
  fs::path p = fs::temp_directory_path() / ("hookpop_road_" + name + "_" + std::to_string(::getpid()));
  fs::remove_all(p);
  fs::create_directories(p);
  return p;
}

std::string trace_field(const std::string& line, const std::string& key) {
  size_t at = line.find(" " + key + "=");
  if (at == std::string::npos) return "";
  at += key.size() + 2;
  return line.substr(at, line.find(' ', at) - at);
}

class Road : public ::testing::TestWithParam<const char*> {};

TEST_P(Road, MatchesTheRecordingFrameByFrame) {
  Recorded l = load_road(GetParam());
  fs::path dir = fresh_dir(GetParam());
  Runtime r;
  std::string err;
  ASSERT_TRUE(load_game(r, err)) << err;
  r.set_data_dir(dir.string());
  auto got = run(r, l.c, l.script, {}, nullptr);
  fs::remove_all(dir);
  ASSERT_EQ(got.size(), l.trace.size());
  for (size_t i = 0; i < got.size(); ++i) ASSERT_EQ(got[i], l.trace[i]) << "the replay drifts at frame " << i + 1;
}

INSTANTIATE_TEST_SUITE_P(Recorded, Road, ::testing::Values("road_campaign", "road_endless"));

// Runs the game binary on a case with extra frames; returns its dump.
nlohmann::json run_binary(const Recorded& l, const fs::path& dir, long extra_frames) {
  std::string dump = (dir / "dump.json").string();
  std::ostringstream cmd;
  cmd << '"' << HOOKPOP_BIN << "\" --headless --data-dir " << dir.string() << " --seed " << l.c.seed << " --scene "
      << l.c.scene << " --frames " << l.c.frames + extra_frames << " --input " << data << "/" << l.c.input << " --dump "
      << dump << " 2>/dev/null";
  EXPECT_EQ(std::system(cmd.str().c_str()), 0) << cmd.str();
  std::ifstream in(dump);
  return nlohmann::json::parse(in);
}

TEST(RoadBinary, FirstStartNamesThePlayerClearsALevelAndQuitsFromTheTitle) {
  Recorded l = load_road("road_campaign");
  ASSERT_FALSE(l.trace.empty());
  fs::path dir = fresh_dir("campaign_bin");
  nlohmann::json j = run_binary(l, dir, 500);
  EXPECT_EQ(j["frame"].get<long>(), l.c.frames) << "the back key ended the program";
  EXPECT_EQ(j["scene"], "main");
  EXPECT_EQ(j["state"]["playername"], road_name);
  IniFile name((dir / "name.ini").string());
  EXPECT_EQ(name.read_string("player", "name", ""), road_name);
  bool cleared = false;
  for (const std::string& line : l.trace) cleared = cleared || trace_field(line, "scene") == "5";
  EXPECT_TRUE(cleared) << "world 1's second level was reached";
  fs::remove_all(dir);
}

#ifdef HOOKPOP_HAS_BUILTIN_SERVICE
// The board is the built-in service's: a build without it has no board to read.
TEST(RoadBinary, EndlessScoreIsOnTheBoardOfTheNextTitleVisit) {
  Recorded l = load_road("road_endless");
  ASSERT_FALSE(l.trace.empty());
  // The score the final death submitted: the run's coins as play ended.
  std::string coins;
  for (const std::string& line : l.trace)
    if (trace_field(line, "scene") == "3") coins = trace_field(line, "coins");
  ASSERT_FALSE(coins.empty());
  fs::path dir = fresh_dir("endless_bin");
  // Extra title frames for the client's start against the built-in service.
  nlohmann::json j = run_binary(l, dir, 3000);
  EXPECT_EQ(j["scene"], "main");
  const nlohmann::json* board = nullptr;
  for (const auto& e : j["entities"])
    if (e["kind"] == "highscore_board") board = &e;
  ASSERT_NE(board, nullptr);
  if (std::stod(coins) > 0) {
    EXPECT_EQ((*board)["fields"]["player_rank"].get<double>(), 1) << "the only score of a fresh service";
    EXPECT_EQ((*board)["fields"]["player_score"].get<double>(), std::stod(coins));
  } else {
    EXPECT_EQ((*board)["fields"]["player_rank"].get<double>(), 0) << "a score of 0 shows no row";
  }
  fs::remove_all(dir);
}
#endif

}  // namespace
}  // namespace hp::replay
