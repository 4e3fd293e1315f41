// The contact pass: the grid finds the contacts the all-pairs pass finds, in
// the same order, also when handlers move entities during the pass.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <set>

#include <string>
#include <vector>

#include "runtime/engine/boxes.h"
#include "runtime/engine/runtime.h"

namespace hp {
namespace {

std::vector<std::string> g_contacts;

class block : public Entity {
 public:
  int id = 0;
};
// Pushes what it touches 300 px to the right (a hook shoving a moving wall).
class pusher : public Entity {
 public:
  void touch(block& b) {
    g_contacts.push_back("push " + std::to_string(b.id));
    b.x += 300;
  }
};
// Jumps 300 px to the right on its first contact, then keeps meeting.
class jumper : public Entity {
 public:
  bool jumped = false;
  void touch(block& b) {
    g_contacts.push_back("jump " + std::to_string(b.id));
    if (!jumped) x += 300;
    jumped = true;
  }
};
class watcher : public Entity {
 public:
  void touch(block& b) { g_contacts.push_back("watch " + std::to_string(b.id)); }
};

class Contacts : public ::testing::TestWithParam<int> {
 protected:
  void SetUp() override {
    r.kinds().add<block>("block", "box");
    r.kinds().add<pusher>("pusher", "box");
    r.kinds().add<jumper>("jumper", "box");
    r.kinds().add<watcher>("watcher", "box");
    r.kinds().contact<pusher, block>(&pusher::touch);
    r.kinds().contact<jumper, block>(&jumper::touch);
    r.kinds().contact<watcher, block>(&watcher::touch);
    r.kinds().finalize();
    Sprite box;
    box.name = "box";
    box.width = box.height = 20;
    box.mask = {false, 0, 0, 20, 20};
    r.sprites().add(box);
    r.debug().set_echo(false);
  }
  // Runs one frame of the layout under a pass; the contacts in order.
  std::vector<std::string> run(Broadphase pass, int layout) {
    g_contacts.clear();
    r.set_broadphase(pass);
    SceneDef s;
    s.name = "s";
    r.start_scene(s);
    auto put_block = [&](double x, double y, int id) { r.create<block>(x, y)->id = id; };
    if (layout == 0) {
      // The pusher shoves block 1 onto the watcher, which comes later.
      r.create<pusher>(100, 100);
      put_block(105, 100, 1);
      r.create<watcher>(410, 100);
    } else if (layout == 1) {
      // The jumper lands on block 2, which lies far from where it started.
      r.create<jumper>(100, 200);
      put_block(105, 200, 1);
      put_block(405, 200, 2);
    } else {
      // A pushed block that leaves the watcher's cells, and one that arrives.
      r.create<pusher>(100, 300);
      put_block(105, 300, 1);
      put_block(115, 300, 2);
      r.create<watcher>(120, 300);
      r.create<watcher>(415, 300);
    }
    r.run_frame();
    return g_contacts;
  }
  Runtime r;
};

TEST_P(Contacts, GridPassFindsWhatTheAllPairsPassFinds) {
  std::vector<std::string> all_pairs = run(Broadphase::naive, GetParam());
  std::vector<std::string> grid = run(Broadphase::grid, GetParam());
  EXPECT_EQ(grid, all_pairs);
  EXPECT_GT(all_pairs.size(), 1u);  // the layout has a contact after the move
}

INSTANTIATE_TEST_SUITE_P(Layouts, Contacts, ::testing::Values(0, 1, 2));

// A box of any size or place files into at most every cell once: a scale of
// 2^32 once made the frame visit billions of cells through an int overflow.
TEST(ContactCells, AnyBoxCoversAtMostTheWholeHash) {
  const double inf = std::numeric_limits<double>::infinity(), nan = std::nan("");
  auto box = [](double l, double t, double r, double b) {
    Box x;
    x.l = l, x.t = t, x.r = r, x.b = b;
    return x;
  };
  const Box boxes[] = {box(0, 0, 10, 10),
                       box(-1e300, -1e300, 1e300, 1e300),
                       box(-3e10, 5, 2.7e11, 6),
                       box(4294967296.0 * 64, 0, 4294967296.0 * 64 + 1, 1),
                       box(-inf, 0, inf, 1),
                       box(nan, nan, nan, nan),
                       box(1e18, 1e18, 1e18 + 1e6, 1e18 + 1e6)};
  for (const Box& b : boxes) {
    std::set<int> seen;
    long visits = 0;
    cells::each(b, [&](int c) {
      ++visits;
      ASSERT_GE(c, 0);
      ASSERT_LT(c, cells::count);
      seen.insert(c);
    });
    EXPECT_GE(visits, 1) << b.l;
    EXPECT_LE(visits, cells::count) << b.l;
    EXPECT_EQ(static_cast<size_t>(visits), seen.size()) << b.l;
  }
  // An ordinary box keeps its cells.
  std::set<int> small;
  cells::each(box(0, 0, 10, 10), [&](int c) { small.insert(c); });
  EXPECT_EQ(small, std::set<int>{cells::index(0, 0)});
}

}  // namespace
}  // namespace hp
