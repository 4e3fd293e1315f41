// Scene files and the scene order: what they accept and how each fault is
// named by file and line.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "runtime/files.h"
#include "runtime/kinds.h"
#include "runtime/runtime.h"
#include "runtime/scene.h"

namespace hp {
namespace {

class placed : public Entity {
 public:
  int dir = 1, hp = 0;
  double yy = 0;
  std::string type;
  void fields(FieldVisitor& v) override {
    v.field("dir", dir);
    v.field("hp", hp);
    v.field("yy", yy);
    v.field("type", type);
  }
};

// A scene of one "ball1" on line 2 with these fields.
std::string fields(const std::string& body) {
  return "{\"version\": 1, \"name\": \"a\", \"entities\": [\n{\"kind\": \"ball1\", \"x\": 1, \"y\": 1, \"fields\": {" +
         body + "}}]}";
}

TEST(SceneFileTest, FaultsNameTheLine) {
  KindRegistry kinds;
  kinds.add<placed>("ball1");
  kinds.finalize();
  SceneDef def;
  std::string err;
  const std::string good = R"({"version": 1, "name": "First Steps",
 "entities": [{"kind": "ball1", "x": 1, "y": 2, "fields": {"dir": 0, "type": "x"}}]})";
  ASSERT_TRUE(parse_scene(good, "f.json", &kinds, def, err)) << err;
  EXPECT_EQ(def.name, "First Steps");
  ASSERT_EQ(def.entities.size(), 1u);
  EXPECT_EQ(def.entities[0].fields.size(), 2u);
  // The edges that fit: whole numbers at the ends of the range, built-in fields.
  ASSERT_TRUE(
      parse_scene(fields(R"("dir": -2147483648, "hp": 2147483647, "yy": 1e300, "image_xscale": -1, "depth": 3)"),
                  "f.json", &kinds, def, err))
      << err;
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
      // Field values are checked against the kind's own fields.
      {"{\"version\": 1, \"name\": \"a\", \"entities\": [\n{\"kind\": \"ball1\", \"x\": 1, \"y\": 1},\n"
       "{\"kind\": \"ball1\", \"x\": 1, \"y\": 1, \"fields\": {\"dri\": 1}}]}",
       "f.json:3: kind 'ball1' has no field 'dri'"},
      {fields(R"("dir": "left")"), "f.json:2: field 'dir' of 'ball1' must be a whole number"},
      {fields(R"("dir": 1.5)"), "f.json:2: field 'dir' of 'ball1' must be a whole number"},
      {fields(R"("dir": 1e300)"), "f.json:2: field 'dir' of 'ball1' is out of range"},
      {fields(R"("dir": -2147483649)"), "f.json:2: field 'dir' of 'ball1' is out of range"},
      {fields(R"("depth": 1e10)"), "f.json:2: field 'depth' of 'ball1' is out of range"},
      {fields(R"("yy": "fast")"), "f.json:2: field 'yy' of 'ball1' must be a number"},
      {fields(R"("type": 3)"), "f.json:2: field 'type' of 'ball1' must be a text"},
  };
  for (auto& [text, want] : bad) {
    EXPECT_FALSE(parse_scene(text, "f.json", &kinds, def, err)) << text;
    EXPECT_EQ(err, want);
  }
}

TEST(SceneFileTest, EveryEntityKnowsItsLine) {
  KindRegistry kinds;
  kinds.add<placed>("ball1");
  kinds.finalize();
  std::string text = "{\"version\": 1, \"name\": \"many\", \"entities\": [\n";
  const int n = 3000;
  for (int i = 0; i < n; ++i) text += std::string(i ? ",\n" : "") + "{\"kind\": \"ball1\",\n \"x\": 1, \"y\": 2}";
  text += "]}";
  SceneDef def;
  std::string err;
  ASSERT_TRUE(parse_scene(text, "m.json", &kinds, def, err)) << err;
  ASSERT_EQ(def.entities.size(), static_cast<size_t>(n));
  for (int i : {0, 1, 1234, n - 1}) EXPECT_EQ(def.entities[i].line, 2 + 2 * i) << i;
}

// A scene placed without its kinds' lists (a runtime fed by hand) still never
// casts a number that does not fit.
TEST(SceneFileTest, EnteringASceneSkipsValuesThatDoNotFit) {
  Runtime r;
  r.kinds().add<placed>("ball1");
  r.kinds().finalize();
  r.debug().set_echo(false);
  SceneDef def;
  std::string err;
  ASSERT_TRUE(parse_scene(fields(R"("dir": 1e300, "hp": 2.5, "yy": 4, "depth": 1e12)"), "f.json", nullptr, def, err));
  r.start_scene(def);
  auto* p = r.first<placed>();
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->dir, 1);
  EXPECT_EQ(p->hp, 0);
  EXPECT_EQ(p->yy, 4);
  EXPECT_EQ(p->depth, 0);
}

struct SceneOrderTest : ::testing::Test {
  std::string dir;
  KindRegistry kinds;
  void SetUp() override {
    char tmpl[] = "/tmp/hookpop_order_XXXXXX";
    dir = mkdtemp(tmpl);
    kinds.add<placed>("ball1");
    kinds.finalize();
    put("a.json", R"({"version": 1, "name": "A", "entities": []})");
    put("b.json", R"({"version": 1, "name": "B", "entities": [{"kind": "ball1", "x": 0, "y": 0}]})");
  }
  void TearDown() override { std::filesystem::remove_all(dir); }
  void put(const std::string& name, const std::string& text) { ASSERT_TRUE(write_file_atomic(dir + "/" + name, text)); }
};

TEST_F(SceneOrderTest, OrderFileFaults) {
  std::vector<SceneDef> out;
  std::string err;
  put("scenes.json", R"({"order": ["a.json", "b.json"]})");
  ASSERT_TRUE(load_scene_order(dir, &kinds, out, err)) << err;
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[1].name, "B");
  EXPECT_TRUE(out[1].file.empty());  // scenes of the order restart from memory
  const std::vector<std::pair<std::string, std::string>> bad = {
      {"{\"order\": [\n\"a.json\",\n]}", "scenes.json:3: not valid JSON"},
      {R"(["a.json"])", "scenes.json:1: expected {\"order\": [file names]}"},
      {R"({"order": ["a.json", 7]})", "scenes.json: every entry of \"order\" is a file name"},
      {R"({"order": ["a.json", "gone.json"]})", "gone.json: cannot read"},
      {R"({"order": ["a.json", "a.json"]})", "a.json:1: scene name 'A' is used twice"},
  };
  for (auto& [text, want] : bad) {
    put("scenes.json", text);
    EXPECT_FALSE(load_scene_order(dir, &kinds, out, err)) << text;
    EXPECT_NE(err.find(want), std::string::npos) << err << " wanted " << want;
  }
  std::filesystem::remove(dir + "/scenes.json");
  EXPECT_FALSE(load_scene_order(dir, &kinds, out, err));
  EXPECT_NE(err.find("scenes.json: cannot read"), std::string::npos) << err;
}

}  // namespace
}  // namespace hp
