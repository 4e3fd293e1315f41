// Random source and INI store.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "runtime/engine/files.h"
#include "runtime/engine/ini.h"
#include "runtime/engine/input.h"
#include "runtime/engine/kinds.h"
#include "runtime/engine/random.h"
#include "runtime/engine/runtime.h"
#include "runtime/engine/scene.h"

namespace hp {
namespace {

std::string temp_dir() {
  char tmpl[] = "/tmp/hookpop_test_XXXXXX";
  return mkdtemp(tmpl);
}

TEST(RandomTest, RangesAndRepeatableSeeds) {
  Random a, b;
  a.set_fixed_seed(42);
  b.set_fixed_seed(42);
  bool seen[6] = {};
  for (int i = 0; i < 2000; ++i) {
    int v = a.rand_int(5);
    ASSERT_EQ(v, b.rand_int(5));
    ASSERT_GE(v, 0);
    ASSERT_LE(v, 5);  // inclusive
    seen[v] = true;
    double d = a.rand_real(2);
    ASSERT_EQ(d, b.rand_real(2));
    ASSERT_GE(d, 0);
    ASSERT_LT(d, 2);
  }
  for (bool s : seen) EXPECT_TRUE(s);
  // Under a fixed seed a fresh seed is still repeatable, and differs from the last.
  a.randomize();
  b.randomize();
  EXPECT_EQ(a.rand_int(1000000), b.rand_int(1000000));
}

// The draws are ours alone, never a standard library's distribution: these
// values hold on every platform, or stored replays would not.
TEST(RandomTest, DrawsArePinnedForASeed) {
  Random a;
  a.set_fixed_seed(42);
  const int want[] = {341337, 841083, 341335, 72568};
  for (int w : want) EXPECT_EQ(a.rand_int(1000000), w);
  EXPECT_DOUBLE_EQ(a.rand_real(1), 0.99180391428210279);
  EXPECT_DOUBLE_EQ(a.rand_real(800), 615.79156834739399);
  a.randomize();
  EXPECT_EQ(a.rand_int(100), 21);
}

TEST(RandomTest, StateTextRestoresTheStreamExactly) {
  Random a;  // an unpredictable root: a replay of an unseeded run still holds
  for (int i = 0; i < 5; ++i) a.rand_int(9);
  a.randomize();
  Random b;
  ASSERT_TRUE(b.restore(a.state_text()));
  for (int i = 0; i < 100; ++i) ASSERT_EQ(a.rand_real(10), b.rand_real(10));
  a.randomize();
  b.randomize();
  EXPECT_EQ(a.rand_int(1 << 30), b.rand_int(1 << 30));
  for (const char* bad : {"", "zz 0 1 2 3 4", "1 0 1 2 3", "1 0 0 0 0 0", "1 0 1 2 3 4 5"})
    EXPECT_FALSE(b.restore(bad)) << bad;
}

TEST(IniTest, QuotedNumbersReadAsTheirNumber) {
  std::string dir = temp_dir();
  std::string path = data_path(dir, "gamestatus.ini");
  const std::pair<const char*, double> cases[] = {
      {"world = \"5\"", 5}, {"world = 5", 5}, {"world = \"x\"", 1}, {"world = \"\"", 1}, {"world = \"7", 1}};
  for (auto& [line, want] : cases) {
    ASSERT_TRUE(write_file_atomic(path, std::string("[game]\n") + line + "\n"));
    IniFile ini(path);
    EXPECT_EQ(ini.read_real("game", "world", 1), want) << line;
  }
}

TEST(IniTest, AFileThatIsNotReadIsNeverWrittenOver) {
  std::string dir = temp_dir();
  std::string path = data_path(dir, "big.ini");
  {
    std::ofstream f(path);
    f << "[game]\nworld = 12\n" << std::string(ini_file_cap, ';') << "\n";
  }
  const auto size = std::filesystem::file_size(path);
  IniFile ini(path);
  EXPECT_EQ(ini.read_real("game", "world", 1), 1);  // too large: read as empty
  ini.write_real("game", "world", 2);
  EXPECT_FALSE(ini.close());
  EXPECT_EQ(std::filesystem::file_size(path), size);
}

TEST(IniTest, ReadsWritesAndReplacesAtomically) {
  std::string dir = temp_dir();
  std::string path = data_path(dir, "gamestatus.ini");
  {
    IniFile ini(path);  // missing file: defaults
    EXPECT_EQ(ini.read_real("game", "world", 1), 1);
    EXPECT_FALSE(ini.section_exists("game"));
    ini.write_real("game", "world", 7);
    ini.write_string("player", "name", "Ann\nLee");
    ASSERT_TRUE(ini.close());
  }
  IniFile again(path);
  EXPECT_EQ(again.read_real("game", "world", 1), 7);
  EXPECT_EQ(again.read_string("player", "name", ""), "Ann Lee");  // one value, one line
  EXPECT_TRUE(again.key_exists("game", "world"));
  std::string text;
  ASSERT_TRUE(read_file(path, text));
  EXPECT_NE(text.find("world = 7"), std::string::npos);
  // A write that cannot land leaves the old file whole.
  EXPECT_FALSE(write_file_atomic(dir + "/no/such/dir/file", "x"));
  EXPECT_EQ(data_path(dir, "../evil"), dir + "/.._evil");
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace hp
