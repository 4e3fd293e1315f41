// Built-in motion, masks and overlap queries, and the contact pass.
#include <gtest/gtest.h>

#include <cmath>

#include "runtime/engine/runtime.h"

namespace hp {
namespace {

class thing : public Entity {};
class round_thing : public thing {};
class counter : public Entity {
 public:
  int hits = 0;
  bool eat = false;
  void touch(thing& t) {
    ++hits;
    if (eat) t.destroy();
  }
};

class Queries : public ::testing::Test {
 protected:
  void SetUp() override {
    r.kinds().add<thing>("thing", "box");
    r.kinds().add<round_thing, thing>("round_thing", "disc");
    r.kinds().add<counter>("counter", "box");
    r.kinds().contact<counter, thing>(&counter::touch);
    r.kinds().finalize();
    Sprite box;
    box.name = "box";
    box.width = box.height = 10;
    box.xorigin = box.yorigin = 5;
    box.mask = {false, 0, 0, 10, 10};
    r.sprites().add(box);
    Sprite disc = box;
    disc.name = "disc";
    disc.mask.ellipse = true;
    r.sprites().add(disc);
    r.debug().set_echo(false);
    SceneDef s;
    s.name = "s";
    r.start_scene(s);
  }
  Runtime r;
};

TEST_F(Queries, SpeedAndDirectionAreViewsOfTheVelocity) {
  auto* e = r.create<thing>(0, 0);
  e->set_direction(90);  // up
  e->set_speed(2);
  EXPECT_NEAR(e->vspeed, -2, 1e-9);
  EXPECT_NEAR(e->hspeed, 0, 1e-9);
  e->motion_add(0, 2);  // add a vector to the right
  EXPECT_NEAR(e->direction(), 45, 1e-9);
  EXPECT_NEAR(e->speed(), std::sqrt(8.0), 1e-9);
  e->cap_speed(1);
  EXPECT_NEAR(e->speed(), 1, 1e-9);
  EXPECT_NEAR(e->direction(), 45, 1e-9);  // the cap keeps the direction
  e->set_speed(0);
  e->set_speed(3);  // a stopped entity remembers where it pointed
  EXPECT_NEAR(e->direction(), 45, 1e-9);

  auto* f = r.create<thing>(0, 0);
  f->gravity = 0.5;  // pulls down by default
  f->hspeed = 1;
  r.run_frame();
  r.run_frame();
  EXPECT_NEAR(f->x, 2, 1e-9);
  EXPECT_NEAR(f->y, 0.5 + 1.0, 1e-9);
}

TEST_F(Queries, OverlapQueries) {
  auto* a = r.create<thing>(100, 100);                                  // box 95..105
  auto* b = r.create<round_thing>(112, 100);                            // disc centred at 112, radius 5
  EXPECT_EQ(r.place_meeting(*a, 100, 100, kind_of<thing>()), nullptr);  // b starts at 107
  EXPECT_EQ(r.place_meeting(*a, 103, 100, kind_of<thing>()), b);        // at an offset
  EXPECT_EQ(r.place_meeting(*a, 103, 100, kind_of<round_thing>()), b);
  EXPECT_EQ(r.place_meeting(*a, 103, 100, kind_of<counter>()), nullptr);
  // Corner of a box against the disc: the boxes touch, the disc does not.
  EXPECT_EQ(r.place_meeting(*a, 104, 91, kind_of<thing>()), nullptr);
  EXPECT_EQ(r.collision_point(112, 100, kind_of<thing>()), b);
  EXPECT_EQ(r.collision_point(116.5, 104.5, kind_of<thing>()), nullptr);  // outside the disc's rim
  EXPECT_EQ(r.collision_point(104.5, 104.5, kind_of<thing>()), a);
  EXPECT_EQ(r.collision_circle(120, 100, 3.5, kind_of<thing>()), b);
  EXPECT_EQ(r.collision_circle(130, 100, 3.5, kind_of<thing>()), nullptr);
  EXPECT_FALSE(r.place_empty(*a, 103, 100));
  EXPECT_TRUE(r.place_empty(*a, 100, 100));  // itself does not count
  a->image_xscale = 2;                       // masks scale with the entity: 90..110
  EXPECT_EQ(r.place_meeting(*a, 100, 100, kind_of<thing>()), b);
}

TEST_F(Queries, ContactPassMatchesAllPairsPass) {
  // Many random layouts: the grid must find exactly the pairs the naive pass finds.
  Random rnd;
  rnd.seed(7);
  for (int round = 0; round < 20; ++round) {
    int totals[2];
    for (int mode = 0; mode < 2; ++mode) {
      r.set_broadphase(mode == 0 ? Broadphase::grid : Broadphase::naive);
      SceneDef s;
      s.name = "s";
      r.start_scene(s);
      Random layout;
      layout.seed(static_cast<std::uint64_t>(round) + 1);
      std::vector<counter*> cs;
      for (int i = 0; i < 30; ++i) {
        // Some off the field and some huge, to exercise the cell hashing.
        double x = layout.rand_real(1400) - 300, y = layout.rand_real(1000) - 250;
        if (i % 3 == 0)
          r.create<thing>(x, y);
        else if (i % 3 == 1)
          r.create<round_thing>(x, y)->image_xscale = 1 + layout.rand_int(80);
        else
          cs.push_back(r.create<counter>(x, y));
      }
      r.run_frame();
      totals[mode] = 0;
      for (auto* c : cs) totals[mode] += c->hits;
    }
    EXPECT_EQ(totals[0], totals[1]) << "round " << round;
  }
}

TEST_F(Queries, ContactSkipsEntitiesDestroyedEarlierInThePass) {
  auto* c1 = r.create<counter>(50, 50);
  EntityRef t = r.create<thing>(52, 50)->ref();
  auto* c2 = r.create<counter>(54, 50);
  c1->eat = c2->eat = true;  // the first contact destroys the thing
  r.run_frame();
  EXPECT_EQ(r.get(t), nullptr);
  EXPECT_EQ(c1->hits + c2->hits, 1);
}

// A handle kept past its entity's end names nothing, also once the slot holds
// a new entity.
TEST_F(Queries, AnOldHandleNeverReachesTheSlotsNextEntity) {
  thing* a = r.create<thing>(10, 10);
  EntityRef old = a->ref();
  a->destroy();
  EXPECT_EQ(r.get(old), nullptr);  // at once, before the store lets it go
  r.run_frame();
  thing* b = r.create<thing>(20, 20);
  EXPECT_EQ(b->ref().slot, old.slot);  // the freed slot is used again
  EXPECT_EQ(r.get(old), nullptr);
  EXPECT_EQ(r.get(b->ref()), b);
  EXPECT_EQ(r.get_as<counter>(b->ref()), nullptr);  // and a handle asked as the wrong kind
  EXPECT_EQ(r.get(EntityRef{}), nullptr);
}

class slab : public Entity {};

// Overlap queries on a static kind go through its spatial index once there
// are enough of them: the answers are those of a scan, moves and destroys
// within a frame included.
TEST(StaticIndexTest, AnswersAsAFullScanDoes) {
  Runtime r;
  r.kinds().add<slab>("slab", "box");
  r.kinds().add<thing>("thing", "box");
  r.kinds().set_static(kind_of<slab>());
  r.kinds().finalize();
  Sprite box;
  box.name = "box";
  box.width = box.height = 10;
  box.mask = {false, 0, 0, 10, 10};
  r.sprites().add(box);
  SceneDef s;
  s.name = "s";
  r.start_scene(s);
  Random layout;
  layout.seed(3);
  std::vector<slab*> slabs;
  for (int i = 0; i < 60; ++i) slabs.push_back(r.create<slab>(layout.rand_real(900) - 50, layout.rand_real(600) - 60));
  thing* probe = r.create<thing>(0, 0);
  auto scan = [&](double x, double y) -> Entity* {
    for (slab* o : slabs)
      if (o && x < o->x + 10 && o->x < x + 10 && y < o->y + 10 && o->y < y + 10) return o;
    return nullptr;
  };
  auto compare = [&](const char* when) {
    for (int i = 0; i < 400; ++i) {
      double x = layout.rand_real(1000) - 100, y = layout.rand_real(700) - 100;
      ASSERT_EQ(r.place_meeting(*probe, x, y, kind_of<slab>()), scan(x, y)) << when << " at " << x << "," << y;
    }
  };
  compare("as placed");
  for (int i = 0; i < 60; i += 3) {
    slabs[i]->destroy();
    slabs[i] = nullptr;  // the store frees it at the frame's end
  }
  compare("after destroys");
  r.run_frame();
  compare("in a new frame");
  for (int i = 1; i < 60; i += 3) slabs[i]->x += 200;  // moved into other cells
  r.run_frame();                                       // seen from the next phase on
  compare("after moves");
  for (int i = 1; i < 60; i += 3)
    EXPECT_EQ(r.place_meeting(*probe, slabs[i]->x + 2, slabs[i]->y + 2, kind_of<slab>()),
              scan(slabs[i]->x + 2, slabs[i]->y + 2))
        << "at moved slab " << i;
  for (int i = 0; i < 60; i += 3) slabs[i] = r.create<slab>(layout.rand_real(800), layout.rand_real(480));
  compare("after new ones");
}

// A contact handler pushes a wall; a later handler of the same pass asks
// where it is now: the index has it there, under either pass.
class shover : public Entity {
 public:
  bool pushed = false;
  void touch(slab& s) {
    if (pushed) return;
    pushed = true;
    rt().place_meeting(*this, x, y, kind_of<slab>());  // the index is built now
    s.x += 200;                                        // into cells where no other wall lies
  }
};
class asker : public Entity {
 public:
  double ask_x = 0, ask_y = 0;
  Entity* found = nullptr;
  void touch(slab&) { found = rt().place_meeting(*this, ask_x, ask_y, kind_of<slab>()); }
};

TEST(StaticIndexTest, AWallPushedInAHandlerIsFoundWhereItIsNow) {
  for (Broadphase pass : {Broadphase::grid, Broadphase::naive}) {
    Runtime r;
    r.kinds().add<slab>("slab", "box");
    r.kinds().add<shover>("shover", "box");
    r.kinds().add<asker>("asker", "box");
    r.kinds().set_static(kind_of<slab>());
    r.kinds().contact<shover, slab>(&shover::touch);
    r.kinds().contact<asker, slab>(&asker::touch);
    r.kinds().finalize();
    Sprite box;
    box.name = "box";
    box.width = box.height = 10;
    box.mask = {false, 0, 0, 10, 10};
    r.sprites().add(box);
    r.set_broadphase(pass);
    SceneDef s;
    s.name = "s";
    r.start_scene(s);
    for (int i = 0; i < 20; ++i) r.create<slab>(20 * i, 300);  // enough for the index
    slab* pushed = r.create<slab>(100, 100);
    r.create<shover>(102, 100);
    auto* a = r.create<asker>(0, 302);  // touches a wall of the row
    a->ask_x = 302;
    a->ask_y = 100;
    r.run_frame();
    EXPECT_EQ(a->found, pushed) << (pass == Broadphase::grid ? "grid" : "all pairs");
  }
}

}  // namespace
}  // namespace hp
