// The contact pass: the grid finds the contacts the all-pairs pass finds, in
// the same order, also when handlers move entities during the pass.
#include <gtest/gtest.h>

#include <string>
#include <vector>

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

}  // namespace
}  // namespace hp
