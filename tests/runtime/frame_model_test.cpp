// The frame model: the order of events in a frame, timers, creating and
// destroying inside handlers, persistence and scene changes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runtime/engine/runtime.h"

namespace hp {
namespace {

// Pins down when the runtime calls entity handlers: small entity classes append lines to this
// shared log, and the tests compare it with the expected list. A test registers its kinds,
// finalizes them, starts a scene, creates entities and then steps with run_frame. The log outlives
// a test, so those that compare it clear it first, often again after the setup to drop the create
// lines. Destroying, creating, re-arming a timer or changing scene inside a handler is checked
// both for what takes effect at once and for what waits.
std::vector<std::string> g_log;

// Logs each handler it overrides, with its tag in front so that probes can be told apart, and adds
// the frame number for timers and the position for step and draw.
class probe : public Entity {
 public:
  std::string tag = "p";
  int timer_start = 0;
  int refire = 0;  // re-arm timer 0 this many times
  void on_create() override {
    g_log.push_back(tag + ":create");
    // This runs inside create, before the caller has the pointer, so a timer_start set afterwards
    // comes too late; the timer table test therefore sets timer[0] as well.
    timer[0] = timer_start;
  }
  void on_timer(int n) override {
    g_log.push_back(tag + ":timer" + std::to_string(n) + "@" + std::to_string(rt().frame()));
    // The count drops at every firing, but only a value above zero re-arms: refire 2 gives two
    // re-arms and three firings in all.
    if (refire-- > 0) timer[0] = 2;
  }
  void on_input() override { g_log.push_back(tag + ":input"); }
  void on_step() override { g_log.push_back(tag + ":step x=" + std::to_string(static_cast<int>(x))); }
  void on_draw() override { g_log.push_back(tag + ":draw x=" + std::to_string(static_cast<int>(x))); }
  void on_game_end() override { g_log.push_back(tag + ":end"); }
  // Naming the field lets a scene's placed entity set the tag, as the scene change test does.
  void fields(FieldVisitor& v) override { v.field("tag", tag); }
};
// Adds nothing of its own; it gives the kind queries a derived kind to tell from its base.
class probe_child : public probe {};
class target : public Entity {};

class toucher : public Entity {
 public:
  // Reached through the contact registration in SetUp, not by overriding a handler.
  void touch(target&) { g_log.push_back("contact"); }
};

class FrameModel : public ::testing::Test {
 protected:
  void SetUp() override {
    g_log.clear();
    r.kinds().add<probe>("probe");
    // The second type names the parent kind, which lets queries for probe find probe_child too.
    r.kinds().add<probe_child, probe>("probe_child");
    r.kinds().add<target>("target", "box");
    r.kinds().add<toucher>("toucher", "box");
    r.kinds().contact<toucher, target>(&toucher::touch);
    r.kinds().finalize();
    Sprite box;
    box.name = "box";
    // With sides of 10, two boxes placed 5 apart in both directions, as in the frame order test,
    // overlap and make contact.
    box.width = box.height = 10;
    box.mask = {false, 0, 0, 10, 10};
    r.sprites().add(box);
    r.debug().set_echo(false);
    // The scenes hold no entities, so a test sees only those it creates itself.
    r.set_scenes({scene("one"), scene("two"), scene("three")});
    r.start_scene(0);
  }
  static SceneDef scene(const std::string& name) {
    SceneDef s;
    s.name = name;
    return s;
  }
  Runtime r;
};

TEST_F(FrameModel, EventsComeInFrameOrder) {
  auto* p = r.create<probe>(0, 0);
  p->timer[0] = 1;
  p->hspeed = 5;  // built-in motion runs after the update, before drawing
  r.create<toucher>(100, 100);
  r.create<target>(105, 105);
  g_log.clear();
  r.run_frame();
  // The toucher and the target log nothing but their contact, and the create line was cleared, so
  // these five lines are the whole frame.
  std::vector<std::string> want = {"p:timer0@1", "p:input", "p:step x=0", "contact", "p:draw x=5"};
  EXPECT_EQ(g_log, want);
}

TEST_F(FrameModel, TimersFireOnceWhenTheyReachZero) {
  struct Case {
    int start;
    int refire;
    std::vector<std::string> fired;
  };
  // In the last row the firing at frame 2 sets the count to 2 again, giving 4 and then 6; by then
  // refire is 0 and the remaining frames stay silent.
  const std::vector<Case> cases = {
      {3, 0, {"p:timer0@3"}},
      {1, 0, {"p:timer0@1"}},
      {0, 0, {}},                                          // 0 never fires
      {-1, 0, {}},                                         // nor does a negative count
      {2, 2, {"p:timer0@2", "p:timer0@4", "p:timer0@6"}},  // re-armed by its own handler
  };
  for (const auto& c : cases) {
    // Starting the scene afresh removes the probe of the previous case, which would otherwise log
    // as well.
    r.start_scene(0);
    auto* p = r.create<probe>(0, 0);
    p->timer_start = c.start;
    p->timer[0] = c.start;
    p->refire = c.refire;
    long base = r.frame();
    g_log.clear();
    for (int i = 0; i < 10; ++i) r.run_frame();
    std::vector<std::string> fired;
    for (auto& l : g_log)
      if (l.find(":timer") != std::string::npos) {
        // Logged frames are absolute while the table counts from creation: with a base of 10,
        // "p:timer0@13" becomes "p:timer0@3".
        long at = std::stol(l.substr(l.find('@') + 1)) - base;
        fired.push_back(l.substr(0, l.find('@')) + "@" + std::to_string(at));
      }
    EXPECT_EQ(fired, c.fired) << "timer start " << c.start;
  }
}

// Records each firing as timer number and frame, and sets other timers from within the handler.
class chainer : public Entity {
 public:
  std::vector<std::pair<int, long>> fired;
  void on_timer(int n) override {
    fired.push_back({n, rt().frame()});
    if (n == 1) timer[2] = 3;  // a later timer, set from an earlier one's handler
    if (n == 3) timer[4] = 5;  // timer 4 reached zero this frame too: re-armed, it waits
  }
};

TEST(FrameModelTimers, ACountSetInAHandlerStartsNextFrame) {
  Runtime r;
  r.kinds().add<chainer>("chainer");
  r.kinds().finalize();
  r.debug().set_echo(false);
  SceneDef s;
  s.name = "s";
  r.start_scene(s);
  auto* c = r.create<chainer>(0, 0);
  c->timer[1] = 1;
  c->timer[3] = 2;
  c->timer[4] = 2;
  long base = r.frame();
  for (int i = 0; i < 8; ++i) r.run_frame();
  // Timer 1 fires in frame 1 and sets timer 2 to 3; counting starts a frame later, so it fires in
  // frame 4, not 3. Timers 3 and 4 are both due in frame 2, but 3 is handled first and sets 4 to
  // 5, which cancels the firing that was due and moves it to 2 + 5 = 7.
  std::vector<std::pair<int, long>> want = {{1, base + 1}, {3, base + 2}, {2, base + 4}, {4, base + 7}};
  EXPECT_EQ(c->fired, want);
}

// Reads the W key from its timer, the way the level controller does.
class key_watcher : public Entity {
 public:
  std::vector<std::pair<long, bool>> seen;  // frame, W held
  void on_timer(int) override {
    seen.push_back({rt().frame(), rt().input().key_held(key::w)});
    // A timer fires once per setting, so re-arming it with 1 gives a firing in every frame.
    timer[0] = 1;
  }
};

TEST(FrameModelTimers, TimersSeeTheFramesOwnInput) {
  Runtime r;
  r.kinds().add<key_watcher>("key_watcher");
  r.kinds().finalize();
  SceneDef s;
  s.name = "s";
  r.start_scene(s);
  auto* w = r.create<key_watcher>(0, 0);
  w->timer[0] = 1;
  long base = r.frame();
  r.run_frame();
  // An event pushed between frames is taken in by the next run_frame before its timers fire,
  // although the on_input handlers come after the timers.
  r.push_event(InputEvent::of(InputEvent::key_down, key::w));
  r.run_frame();
  r.push_event(InputEvent::of(InputEvent::key_up, key::w));
  r.run_frame();
  std::vector<std::pair<long, bool>> want = {{base + 1, false}, {base + 2, true}, {base + 3, false}};
  EXPECT_EQ(w->seen, want);
}

class spawner : public Entity {
 public:
  int seen_child_x = -1;
  void on_step() override {
    // Without this guard every step would create another probe.
    if (done) return;
    done = true;
    Entity* c = rt().create<probe>(7, 0);
    seen_child_x = static_cast<int>(c->x);
    // The create handler has run before the creator goes on.
    saw_create = !g_log.empty() && g_log.back() == "p:create";
  }
  bool done = false;
  bool saw_create = false;
};

TEST(FrameModelCreate, CreateInsideAHandlerRunsTheCreateHandlerAtOnce) {
  g_log.clear();
  Runtime r;
  r.kinds().add<probe>("probe");
  r.kinds().add<spawner>("spawner");
  r.kinds().finalize();
  r.debug().set_echo(false);
  SceneDef s;
  s.name = "s";
  r.start_scene(s);
  auto* sp = r.create<spawner>(0, 0);
  r.run_frame();
  EXPECT_TRUE(sp->saw_create);
  EXPECT_EQ(sp->seen_child_x, 7);
  // The new entity waits for the next phase: no update this frame, but it draws.
  std::vector<std::string> want = {"p:create", "p:draw x=7"};
  EXPECT_EQ(g_log, want);
}

class self_destroyer : public Entity {
 public:
  bool after = false;
  void on_timer(int) override {
    // The object has to stay valid until the handler returns, since the next lines still write a
    // member and ask for its kind. The count already leaves it out.
    destroy();
    after = true;  // the rest of the handler still runs
    g_log.push_back("after destroy, count=" + std::to_string(rt().count(kind())));
  }
  // The step and draw handlers exist only to leave a trace if an event still arrives after the
  // destroy.
  void on_step() override { g_log.push_back("step after destroy"); }
  void on_draw() override { g_log.push_back("draw after destroy"); }
};

TEST(FrameModelDestroy, DestroyInsideAHandlerFinishesItThenNoMoreEvents) {
  g_log.clear();
  Runtime r;
  r.kinds().add<self_destroyer>("self_destroyer");
  r.kinds().finalize();
  r.debug().set_echo(false);
  SceneDef s;
  s.name = "s";
  r.start_scene(s);
  auto* d = r.create<self_destroyer>(0, 0);
  // Taken while the entity lives: a handle can be asked later whether it still resolves, whereas
  // the pointer must not be used once the entity is gone.
  EntityRef ref = d->ref();
  d->timer[0] = 1;
  r.run_frame();
  std::vector<std::string> want = {"after destroy, count=0"};
  EXPECT_EQ(g_log, want);
  EXPECT_EQ(r.get(ref), nullptr);  // the handle no longer resolves
  r.run_frame();
  EXPECT_EQ(g_log, want);
}

TEST_F(FrameModel, QueriesByKindMatchDerivedKinds) {
  r.create<probe>(0, 0);
  r.create<probe_child>(0, 0);
  r.create<probe_child>(0, 0);
  // One probe and two children make 3 for the base kind; count_exact leaves the children out and
  // gives 1.
  EXPECT_EQ(r.count<probe>(), 3);
  EXPECT_EQ(r.count<probe_child>(), 2);
  EXPECT_EQ(r.count_exact(kind_of<probe>()), 1);
  EXPECT_TRUE(r.exists<probe_child>());
  EXPECT_EQ(r.all<probe>().size(), 3u);
  EXPECT_EQ(r.first<probe>()->kind(), kind_of<probe>());  // the oldest
  r.first<probe>()->destroy();
  EXPECT_EQ(r.count<probe>(), 2);  // gone from queries at once
  EXPECT_EQ(r.first<probe>()->kind(), kind_of<probe_child>());
}

class morph_from : public Entity {
 public:
  int hp = 4;
  std::string note = "kept";
  void fields(FieldVisitor& v) override {
    v.field("hp", hp);
    v.field("note", note);
  }
};
// Shares its field names with morph_from but starts hp at 0 instead of 4, so a value carried over
// can't be mistaken for a default.
class morph_to : public Entity {
 public:
  int hp = 0;
  std::string note;
  bool created = false;
  void on_create() override { created = true; }
  void fields(FieldVisitor& v) override {
    v.field("hp", hp);
    v.field("note", note);
  }
};

TEST(FrameModelChangeKind, AnEntityTurnsIntoAnotherKindInPlace) {
  Runtime r;
  r.kinds().add<morph_from>("morph_from");
  r.kinds().add<morph_to>("morph_to");
  r.kinds().finalize();
  r.debug().set_echo(false);
  SceneDef s;
  s.name = "s";
  r.start_scene(s);
  r.create<morph_to>(0, 0);  // an older entity of the target kind
  auto* a = r.create<morph_from>(10, 20);
  a->hspeed = 3;
  EntityRef ref = a->ref();
  r.create<morph_to>(0, 0);  // and a younger one
  // From here on the handle and the place in the list belong to b and no morph_from is left, so
  // the test no longer touches a.
  auto* b = r.change_kind<morph_to>(*a);
  ASSERT_NE(b, nullptr);
  EXPECT_TRUE(b->created);
  EXPECT_EQ(r.get(ref), b);  // the same handle now names the new kind
  EXPECT_EQ(b->x, 10);
  EXPECT_EQ(b->hspeed, 3);
  EXPECT_EQ(b->hp, 4);  // fields both kinds name carry over
  EXPECT_EQ(b->note, "kept");
  EXPECT_EQ(r.count<morph_from>(), 0);
  EXPECT_EQ(r.count<morph_to>(), 3);
  // Index 1 lies between the older and the younger entity; a replacement appended as new would be
  // at index 2.
  EXPECT_EQ(r.all<morph_to>()[1], b);  // keeps its place in creation order
  r.run_frame();
  EXPECT_EQ(r.get(ref), b);
}

TEST_F(FrameModel, PersistentEntitiesSurviveSceneChanges) {
  auto* keep = r.create<probe>(1, 0);
  keep->persistent = true;
  EntityRef keep_ref = keep->ref();
  EntityRef gone = r.create<probe>(2, 0)->ref();
  r.goto_scene("two");
  r.run_frame();
  EXPECT_EQ(r.scene_name(), "two");
  EXPECT_NE(r.get(keep_ref), nullptr);
  EXPECT_EQ(r.get(gone), nullptr);
}

class scene_changer : public Entity {
 public:
  void on_step() override {
    // This only asks for the change: the next line still runs, and the log shows it ahead of
    // anything from the new scene.
    rt().next_scene();
    g_log.push_back("handler went on");
  }
};

TEST(FrameModelScenes, SceneChangeHappensAfterTheHandler) {
  g_log.clear();
  Runtime r;
  r.kinds().add<probe>("probe");
  r.kinds().add<scene_changer>("scene_changer");
  r.kinds().finalize();
  r.debug().set_echo(false);
  SceneDef a, b;
  a.name = "a";
  // The changer is listed before the probe, so its step comes first and the change leaves this
  // probe without one.
  a.entities = {{"scene_changer", 0, 0, {}, 0}, {"probe", 0, 0, {}, 0}};
  b.name = "b";
  // The tag arrives as a field value after on_create, so the create line still says p while the
  // draw line says b.
  PlacedEntity tagged{"probe", 3, 0, {{"tag", Value("b")}}, 0};
  b.entities = {tagged};
  r.set_scenes({a, b});
  r.start_scene(0);
  g_log.clear();
  r.run_frame();
  EXPECT_EQ(r.scene_name(), "b");
  // The probe of scene a got its input event but no update after the change;
  // the new scene's probe was created, then drawn.
  // Its field values came after its create handler.
  std::vector<std::string> want = {"p:input", "handler went on", "p:create", "b:draw x=3"};
  EXPECT_EQ(g_log, want);
}

TEST_F(FrameModel, ScenesByNameIndexNextAndRestart) {
  r.goto_scene("three");
  r.run_frame();
  // Scene indexes start at 0 in the order given to set_scenes, so the third scene is 2.
  EXPECT_EQ(r.scene_index(), 2);
  r.goto_scene(0);
  r.run_frame();
  EXPECT_EQ(r.scene_name(), "one");
  r.next_scene();
  r.run_frame();
  EXPECT_EQ(r.scene_name(), "two");
  // This probe is neither persistent nor part of the scene's own list, so the restart has nothing
  // to make it from again.
  r.create<probe>(0, 0);
  r.restart_scene();
  r.run_frame();
  EXPECT_EQ(r.scene_name(), "two");
  EXPECT_EQ(r.count<probe>(), 0);  // entities made anew from the scene
  r.goto_scene("nowhere");         // unknown: reported, nothing changes
  r.run_frame();
  EXPECT_EQ(r.scene_name(), "two");
}

TEST_F(FrameModel, GameEndRunsEveryGameEndHandlerOnce) {
  r.create<probe>(0, 0);
  g_log.clear();
  r.game_end();
  r.run_game_end();
  // The second call must add nothing, so the end may be run from more than one place.
  r.run_game_end();
  std::vector<std::string> want = {"p:end"};
  EXPECT_EQ(g_log, want);
}

}  // namespace
}  // namespace hp
