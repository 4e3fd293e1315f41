// Input, random source, INI store, files, scene files and input scripts.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "runtime/files.h"
#include "runtime/ini.h"
#include "runtime/input.h"
#include "runtime/kinds.h"
#include "runtime/random.h"
#include "runtime/runtime.h"
#include "runtime/scene.h"

namespace hp {
namespace {

std::string temp_dir() {
  char tmpl[] = "/tmp/hookpop_test_XXXXXX";
  return mkdtemp(tmpl);
}

TEST(InputTest, HeldPressedReleasedAndTouchRegions) {
  Input in;
  in.add_touch_region({0, 0, 118, 480, key::left});
  in.begin_frame({InputEvent::of(InputEvent::key_down, key::space)});
  EXPECT_TRUE(in.key_pressed(key::space));
  EXPECT_TRUE(in.key_held(key::space));
  in.begin_frame({});
  EXPECT_FALSE(in.key_pressed(key::space));  // one press, one frame
  EXPECT_TRUE(in.key_held(key::space));
  in.begin_frame({InputEvent::of(InputEvent::key_up, key::space)});
  EXPECT_TRUE(in.key_released(key::space));
  // A held pointer inside a region holds its key; outside, nothing.
  in.begin_frame({InputEvent::of(InputEvent::pointer_down, 0, 50, 200)});
  EXPECT_TRUE(in.key_pressed(key::left));
  in.begin_frame({InputEvent::of(InputEvent::pointer_move, 0, 130, 200)});
  EXPECT_TRUE(in.key_released(key::left));
  EXPECT_TRUE(in.pointer_held());
  in.begin_frame({InputEvent::of(InputEvent::pointer_up, 0, 130, 200)});
  EXPECT_TRUE(in.pointer_released());
  EXPECT_FALSE(in.key_held(99999));  // out-of-range codes are simply not held
}

TEST(InputTest, ScriptLinesAndTheirFaults) {
  std::vector<ScriptedEvent> ev;
  std::string err;
  ASSERT_TRUE(parse_input_text("# a comment\n5 key-down 32\n\n6 key-up 32\n7 pointer-down 10 20\n8 text Ann Lee\n", "s",
                               ev, err))
      << err;
  ASSERT_EQ(ev.size(), 4u);
  EXPECT_EQ(ev[0].frame, 5);
  EXPECT_EQ(ev[2].event.x, 10);
  EXPECT_EQ(ev[3].event.text_answer, "Ann Lee");
  const std::vector<std::pair<std::string, std::string>> bad = {
      {"x key-down 32", "s:1: bad frame number 'x'"},
      {"-1 key-down 32", "s:1: bad frame number '-1'"},
      {"1 key-down", "s:1: bad key code"},
      {"1 key-down 300", "s:1: bad key code"},
      {"\n1 jump 3", "s:2: unknown event type 'jump'"},
      {"1 pointer-up 3", "s:1: bad pointer position"},
      {"1 key-up 32 33", "s:1: unexpected '33'"},
  };
  for (auto& [text, want] : bad) {
    ev.clear();
    EXPECT_FALSE(parse_input_text(text, "s", ev, err)) << text;
    EXPECT_EQ(err, want);
  }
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

TEST(SceneFileTest, FaultsNameTheLine) {
  KindRegistry kinds;
  struct k : Entity {};
  kinds.add<k>("ball1");
  kinds.finalize();
  SceneDef def;
  std::string err;
  const std::string good = R"({"version": 1, "name": "First Steps",
 "entities": [{"kind": "ball1", "x": 1, "y": 2, "fields": {"dir": 0, "type": "x"}}]})";
  ASSERT_TRUE(parse_scene(good, "f.json", &kinds, def, err)) << err;
  EXPECT_EQ(def.name, "First Steps");
  ASSERT_EQ(def.entities.size(), 1u);
  EXPECT_EQ(def.entities[0].fields.size(), 2u);
  const std::vector<std::pair<std::string, std::string>> bad = {
      {"{\"version\": 1,\n \"name\": \"a\",\n \"entities\": [}", "f.json:3: not valid JSON"},
      {R"({"version": 2, "name": "a", "entities": []})", "f.json:1: \"version\" must be 1"},
      {R"({"version": 1, "entities": []})", "f.json:1: \"name\" must be a non-empty text"},
      {"{\"version\": 1, \"name\": \"a\", \"entities\": [\n{\"kind\": \"ball1\", \"x\": 1, \"y\": 1},\n{\"kind\": "
       "\"nope\", \"x\": 1, \"y\": 1}]}",
       "f.json:3: unknown kind 'nope'"},
      {"{\"version\": 1, \"name\": \"a\", \"entities\": [\n{\"kind\": \"ball1\", \"x\": \"1\", \"y\": 1}]}",
       "f.json:2: entity 'ball1' needs a number \"x\""},
      {"{\"version\": 1, \"name\": \"a\", \"entities\": [\n{\"kind\": \"ball1\", \"x\": 1, \"y\": 1, \"fields\": "
       "{\"dir\": [1]}}]}",
       "f.json:2: field 'dir' must be a number or a text"},
      {R"({"version": 1, "name": "a", "entities": [], "extra": 1})", "f.json:1: unknown key 'extra'"},
  };
  for (auto& [text, want] : bad) {
    EXPECT_FALSE(parse_scene(text, "f.json", &kinds, def, err)) << text;
    EXPECT_EQ(err, want);
  }
}

}  // namespace
}  // namespace hp
