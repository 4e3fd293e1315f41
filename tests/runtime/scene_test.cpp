// Scene files and the scene order: what they accept and how each fault is
// named by file and line.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "runtime/engine/files.h"
#include "runtime/engine/kinds.h"
#include "runtime/engine/runtime.h"
#include "runtime/engine/scene.h"
#include "runtime/engine/sprites.h"

namespace hp {
namespace {

// Entity with one whole number pair, one real and one text field, so that each kind of value check
// has something to act on. The names passed to the visitor are the keys a scene may write under
// "fields". The starting values matter too: dir begins at 1 and hp at 0, which is how a later test
// sees that an unfit value was not applied.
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
  // The body goes in without braces of its own, as in "dir": 1.5, because the braces of "fields"
  // and of the entity are closed here.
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
  // Each pair holds a scene text and the whole message expected for it. Line breaks are placed so
  // that the faulty part has a known line: in the first text two breaks come before the stray
  // brace, hence f.json:3. Range cases sit just past an edge where they can: -2147483649 is one
  // below the smallest 32-bit int, and -101 is one past the scale limit of 100.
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
      {R"({"version": 1, "name": "a", "role": "menu", "entities": []})",
       "f.json:1: \"role\" must be one of boot, title, world_select, level, endless, world_end, finale"},
      {R"({"version": 1, "name": "a", "role": 3, "entities": []})",
       "f.json:1: \"role\" must be one of boot, title, world_select, level, endless, world_end, finale"},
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
      // What scales or places a box stays within what a frame can file.
      {fields(R"("image_xscale": 4294967296)"),
       "f.json:2: field 'image_xscale' of 'ball1' is out of range (at most 100 either way)"},
      {fields(R"("image_yscale": -101)"),
       "f.json:2: field 'image_yscale' of 'ball1' is out of range (at most 100 either way)"},
      {"{\"version\": 1, \"name\": \"a\", \"entities\": [\n{\"kind\": \"ball1\", \"x\": 1e12, \"y\": 1}]}",
       "f.json:2: entity 'ball1' is placed at 1000000000000, further than 100000 from the field"},
  };
  // The same def and err serve all the passes. Since the message is compared whole, a parse that
  // added to the old text of err instead of replacing it would fail from the second pair on.
  for (auto& [text, want] : bad) {
    EXPECT_FALSE(parse_scene(text, "f.json", &kinds, def, err)) << text;
    EXPECT_EQ(err, want);
  }
}

TEST(SceneFileTest, ARoleIsReadByItsNameAndASceneWithoutOneIsALevel) {
  SceneDef def;
  std::string err;
  // No registry is passed here. These scenes have no entities, so there is no kind to look up.
  ASSERT_TRUE(parse_scene(R"({"version": 1, "name": "a", "entities": []})", "f.json", nullptr, def, err)) << err;
  EXPECT_EQ(def.role, SceneRole::level);
  // Goes through the names both ways: role_name() writes the text and parse_scene() must read the
  // same role back. def still holds the role of the pass before, and no two neighbours in the list
  // are equal, so a parser that left the role alone would be caught on each pass.
  for (SceneRole role : {SceneRole::boot, SceneRole::title, SceneRole::world_select, SceneRole::level,
                         SceneRole::endless, SceneRole::world_end, SceneRole::finale}) {
    const std::string text =
        std::string(R"({"version": 1, "name": "a", "role": ")") + role_name(role) + R"(", "entities": []})";
    ASSERT_TRUE(parse_scene(text, "f.json", nullptr, def, err)) << err;
    EXPECT_EQ(def.role, role) << role_name(role);
    EXPECT_EQ(is_play(role), role == SceneRole::level || role == SceneRole::endless) << role_name(role);
  }
}

TEST(SceneFileTest, EveryEntityKnowsItsLine) {
  KindRegistry kinds;
  kinds.add<placed>("ball1");
  kinds.finalize();
  std::string text = "{\"version\": 1, \"name\": \"many\", \"entities\": [\n";
  const int n = 3000;
  // Each entity covers two lines, with its kind on the first and its place on the second, and the
  // separator starts the next one on a fresh line.
  for (int i = 0; i < n; ++i) text += std::string(i ? ",\n" : "") + "{\"kind\": \"ball1\",\n \"x\": 1, \"y\": 2}";
  text += "]}";
  SceneDef def;
  std::string err;
  ASSERT_TRUE(parse_scene(text, "m.json", &kinds, def, err)) << err;
  // Stops the test on a short list, since the indexing below would otherwise run past its end.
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
  // With a null registry the parse cannot compare values with the fields of the kind, so it
  // succeeds here. With the registry, "dir": 1e300 is refused as out of range, as
  // FaultsNameTheLine shows. That leaves the fitting of values to start_scene().
  ASSERT_TRUE(parse_scene(fields(R"("dir": 1e300, "hp": 2.5, "yy": 4, "depth": 1e12)"), "f.json", nullptr, def, err));
  r.start_scene(def);
  auto* p = r.first<placed>();
  ASSERT_NE(p, nullptr);
  // dir and hp keep the values from the class and depth stays 0, while yy takes its 4. Each field
  // is judged alone, so an unfit value does not hold back a good one beside it.
  EXPECT_EQ(p->dir, 1);
  EXPECT_EQ(p->hp, 0);
  EXPECT_EQ(p->yy, 4);
  EXPECT_EQ(p->depth, 0);
}

class ball_like : public Entity {};
class wall_like : public Entity {};
// Derives from wall_like so that a rule stated for wall_like has a descendant to reach. The scenes
// below place this kind, not wall_like itself.
class brick : public wall_like {};
class door : public Entity {
 public:
  // The starting value is part of the test: a door whose scene writes no levelgoto leads to scene
  // 4.
  int levelgoto = 4;
  void fields(FieldVisitor& v) override { v.field("levelgoto", levelgoto); }
};

// References a scene makes, checked against the kinds, the sprite set and
// the order; each fault names the file and the line.
TEST(SceneReferencesTest, SpritesScenesAndPlacesAreChecked) {
  KindRegistry kinds;
  kinds.add<ball_like>("ball1", "ball");
  kinds.add<wall_like>("wall_parent", "wall");
  // The second template argument names the parent kind. The overlap cases depend on it, because
  // the rule below is given for wall_like while the scenes place "wall1".
  kinds.add<brick, wall_like>("wall1", "wall");
  kinds.add<door>("world_button", "");
  // The sprite "nowhere" is never put into the bank below, which is what the 'ghost' case needs.
  // "world_button" has an empty sprite name instead, and its scenes draw no complaint about a
  // sprite.
  kinds.add<placed>("ghost", "nowhere");
  kinds.placed_clear_of(kind_of<ball_like>(), kind_of<wall_like>());
  kinds.scene_index_field(kind_of<door>(), "levelgoto");
  kinds.finalize();
  SpriteBank sprites;
  for (const char* n : {"ball", "wall", "bg_world1"}) {
    Sprite sp;
    sp.name = n;
    // With the origin in the middle of a 32 by 32 sprite, an unscaled box reaches 16 to each side
    // of its position. The wall at x 200 therefore covers 184 to 216.
    sp.width = sp.height = 32;
    sp.xorigin = sp.yorigin = 16;
    sp.mask = {std::string(n) == "ball", 0, 0, 32, 32};
    sprites.add(sp);
  }
  auto scene = [](const std::string& background, const std::string& entities) {
    return "{\"version\": 1, \"name\": \"a\",\n \"background\": \"" + background + "\",\n \"entities\": [\n" +
           entities + "]}";
  };
  const std::string wall = "{\"kind\": \"wall1\", \"x\": 200, \"y\": 200}";
  struct Case {
    std::string text, error;
  };
  // An empty error means the scene must be accepted. A ball at x 240 starts at 224, clear of the
  // wall's edge at 216. One at 260 would be clear as well, but at scale 4 it reaches 64 to the
  // left, to 196, and overlaps. Scene indices count from 0, so 9 is the last one in an order of 10
  // and 10 is refused.
  const Case cases[] = {
      {scene("bg_world1", wall + ",\n{\"kind\": \"ball1\", \"x\": 240, \"y\": 200}"), ""},  // just clear
      {scene("bg_world9", wall), "s.json:2: unknown background 'bg_world9'"},
      {scene("bg_world1", "{\"kind\": \"ghost\", \"x\": 0, \"y\": 0}"),
       "s.json:4: kind 'ghost' draws 'nowhere', no such sprite"},
      {scene("bg_world1", wall + ",\n{\"kind\": \"ball1\", \"x\": 220, \"y\": 210}"),
       "s.json:5: 'ball1' is placed inside the 'wall1' of line 4"},
      {scene("bg_world1", wall + ",\n{\"kind\": \"ball1\", \"x\": 260, \"y\": 200, \"fields\": {\"image_xscale\": 4}}"),
       "s.json:5: 'ball1' is placed inside the 'wall1' of line 4"},  // grown by its scale
      {scene("bg_world1", "{\"kind\": \"world_button\", \"x\": 0, \"y\": 0, \"fields\": {\"levelgoto\": 10}}"),
       "s.json:4: 'world_button' leads to scene 10, outside the order of 10"},
      {scene("bg_world1", "{\"kind\": \"world_button\", \"x\": 0, \"y\": 0, \"fields\": {\"levelgoto\": 9}}"), ""},
  };
  for (const Case& c : cases) {
    SceneDef def;
    std::string err;
    // All these texts must parse even with the registry given: a missing sprite, an overlap or a
    // bad scene index is found by check_scene_references(), not by parse_scene().
    ASSERT_TRUE(parse_scene(c.text, "s.json", &kinds, def, err)) << err;
    def.source = "s.json";
    bool ok = check_scene_references(def, kinds, sprites, 10, err);
    EXPECT_EQ(ok, c.error.empty()) << c.text;
    if (!ok) {
      EXPECT_EQ(err, c.error);
    }
  }
  // The kind's own default counts too: an order too short for it.
  SceneDef def;
  std::string err;
  ASSERT_TRUE(
      parse_scene(scene("bg_world1", "{\"kind\": \"world_button\", \"x\": 0, \"y\": 0}"), "s.json", &kinds, def, err));
  def.source = "s.json";
  // An order of 4 has the indices 0 to 3, so the unwritten default of 4 is one too far.
  EXPECT_FALSE(check_scene_references(def, kinds, sprites, 4, err));
  EXPECT_EQ(err, "s.json:4: 'world_button' leads to scene 4, outside the order of 4");
}

// Gives each test a fresh folder with two good scenes, a.json without entities and b.json with one
// ball. The order file is not written here, since its content is what the tests vary.
struct SceneOrderTest : ::testing::Test {
  std::string dir;
  KindRegistry kinds;
  void SetUp() override {
    // mkdtemp() replaces the X characters in place, so the template must be a writable array and
    // not a string literal.
    char tmpl[] = "/tmp/hookpop_order_XXXXXX";
    dir = mkdtemp(tmpl);
    kinds.add<placed>("ball1");
    kinds.finalize();
    put("a.json", R"({"version": 1, "name": "A", "entities": []})");
    put("b.json", R"({"version": 1, "name": "B", "entities": [{"kind": "ball1", "x": 0, "y": 0}]})");
  }
  void TearDown() override { std::filesystem::remove_all(dir); }
  // Writing a name again replaces that file, which the tests use to change scenes.json and b.json
  // midway. A failed assertion leaves only this helper, and the calling test goes on.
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
    // Looks for the message inside err instead of comparing the whole, so a folder in front of the
    // file name does not matter; that folder is different on each run.
    EXPECT_NE(err.find(want), std::string::npos) << err << " wanted " << want;
  }
  std::filesystem::remove(dir + "/scenes.json");
  EXPECT_FALSE(load_scene_order(dir, &kinds, out, err));
  EXPECT_NE(err.find("scenes.json: cannot read"), std::string::npos) << err;
}

// A scene from a file (--scene-file) reads its file again on a restart, so an
// edit shows; a file that broke meanwhile leaves the scene as it was.
TEST_F(SceneOrderTest, RestartingASceneFileReadsItAgain) {
  Runtime r;
  r.kinds().add<placed>("ball1");
  r.kinds().finalize();
  r.debug().set_echo(false);
  SceneDef def;
  std::string err;
  // The kinds come from the runtime that will run the scene, not from the fixture's own registry.
  ASSERT_TRUE(load_scene_file(dir + "/b.json", &r.kinds(), def, err)) << err;
  r.start_scene(def);
  EXPECT_EQ(r.count<placed>(), 1);
  put("b.json", R"({"version": 1, "name": "B", "entities": [{"kind": "ball1", "x": 0, "y": 0},
 {"kind": "ball1", "x": 5, "y": 0, "fields": {"dir": 2}}]})");
  r.restart_scene();
  // The count is taken only after a frame has run following the restart request. The first
  // start_scene() above is counted without one.
  r.run_frame();
  ASSERT_EQ(r.count<placed>(), 2);
  // A dir of 2 can only come from the edited file, as the class starts it at 1.
  EXPECT_EQ(r.all<placed>()[1]->dir, 2);
  put("b.json", "{broken");
  r.restart_scene();
  r.run_frame();
  EXPECT_EQ(r.count<placed>(), 2);  // the last good reading
  // The failed reading must be the last thing logged, with file and line, although the scene goes
  // on.
  EXPECT_NE(r.debug().log().back().find("b.json:1: not valid JSON"), std::string::npos) << r.debug().log().back();
}

}  // namespace
}  // namespace hp
