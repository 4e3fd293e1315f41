// A runtime with every game kind registered and sprites that carry only their
// geometry (size, origin, mask), so tests run without the generated assets.
#pragma once
#include <gtest/gtest.h>

#include <string>

#include "app/setup.h"
#include "play/play_state.h"
#include "runtime/runtime.h"

namespace hp::test {

inline void add_shape(Runtime& r, const std::string& name, int w, int h, double ox, double oy, bool ellipse,
                      double inset = 0, int frames = 1) {
  Sprite s;
  s.name = name;
  s.width = w;
  s.height = h;
  s.frames = frames;
  s.xorigin = ox;
  s.yorigin = oy;
  s.mask = {ellipse, inset, inset, w - inset, h - inset};
  r.sprites().add(s);
}

// The geometry the art follows: balls and the player stand on their bottom
// centre, items are centred, walls hang from their top-left corner.
inline void add_game_shapes(Runtime& r) {
  add_shape(r, "ball3", 64, 64, 32, 64, true, 2);
  add_shape(r, "ball2", 40, 40, 20, 40, true, 2);
  add_shape(r, "ball1", 24, 24, 12, 24, true, 1);
  add_shape(r, "goldball", 64, 64, 32, 64, true, 2);
  add_shape(r, "blueball", 64, 64, 32, 64, true, 2, 6);
  add_shape(r, "purplebig", 64, 64, 32, 64, true, 2);
  add_shape(r, "purplesmall", 20, 20, 10, 20, true, 1);
  add_shape(r, "egg", 44, 52, 22, 52, true, 2, 4);
  add_shape(r, "monster1", 28, 28, 14, 28, true, 2, 2);
  add_shape(r, "jitterball", 24, 24, 12, 24, true, 1);
  for (const char* w : {"wall_parent", "wall1", "wall_steel"}) add_shape(r, w, 32, 16, 0, 0, false);
  add_shape(r, "wall_moving", 32, 16, 0, 0, false, 0, 10);
  add_shape(r, "coin", 16, 16, 8, 8, true, 0, 8);
  add_shape(r, "fruit", 18, 18, 9, 9, true, 0, 6);
  add_shape(r, "level_start", 320, 140, 160, 70, false, 0, 4);
  add_shape(r, "level_end", 400, 120, 200, 60, false);
  add_shape(r, "gui", 800, 100, 0, 0, false);
  add_shape(r, "p1lives", 16, 16, 8, 8, false);
}

class GameFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    reset_play_state();
    setup_kinds(r);
    add_game_shapes(r);
    r.debug().set_echo(false);
    r.random().set_fixed_seed(1234);
  }
  // Enter a scene made of the entities given (kind, x, y).
  void start(std::vector<PlacedEntity> entities, const std::string& name = "test scene") {
    SceneDef def;
    def.name = name;
    def.entities = std::move(entities);
    r.start_scene(def);
  }
  void frames(int n) {
    for (int i = 0; i < n; ++i) r.run_frame();
  }
  void press(int code) { r.push_event(InputEvent::of(InputEvent::key_down, code)); }
  void release(int code) { r.push_event(InputEvent::of(InputEvent::key_up, code)); }

  Runtime r;
};

}  // namespace hp::test
