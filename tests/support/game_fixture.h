// A runtime with every game kind registered and sprites that carry only their
// geometry (size, origin, mask) as the game ships it, without pixels.
#pragma once
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "app/setup.h"
#include "play/play_state.h"
#include "runtime/engine/runtime.h"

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

// The sprite geometry the game ships (sizes, origins, masks) from the asset
// catalogue the build writes; no pixels are loaded.
inline void add_game_shapes(Runtime& r) {
  std::string err = r.sprites().load_catalogue(HOOKPOP_ASSET_DIR);
  if (!err.empty()) throw std::runtime_error(err + " (the build writes it)");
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
