// The play field's kinds on top of the game fixture: sprite geometry as the
// art draws it (the player and balls stand on their bottom centre, items are
// centred), plus helpers to place entities and read what was played.
#pragma once
#include <string>

#include "play/balls.h"
#include "play/play_state.h"
#include "support/game_fixture.h"

namespace hp::test {

inline void add_play_shapes(Runtime& r) {
  for (const char* p : {"p1_left", "p1_right", "p1_still", "p1death"}) {
    Sprite s;
    s.name = p;
    s.width = 32;
    s.height = 48;
    s.frames = 4;
    s.xorigin = 16;
    s.yorigin = 48;
    s.mask = {false, 8, 5, 24, 48};
    r.sprites().add(s);
  }
  Sprite h;
  h.name = "hook";
  h.width = 12;
  h.height = 16;
  h.xorigin = 6;
  h.mask = {false, 1, 0, 11, 16};
  r.sprites().add(h);
  add_shape(r, "hook_chain", 6, 8, 3, 0, false);
  add_shape(r, "bit2", 32, 32, 16, 16, false, 0, 4);
  add_shape(r, "bit", 6, 6, 3, 3, false, 0, 2);
  add_shape(r, "wall_bit", 8, 8, 4, 4, false, 0, 4);
  for (const char* p : {"freeze_pickup", "doublehook_pickup", "bomb_pickup", "shield_pickup", "pet_pickup"})
    add_shape(r, p, 22, 22, 11, 11, false, 1, 2);
  for (const char* p : {"freeze", "double_hook", "triple_hook", "multi_hook"})
    add_shape(r, p, 32, 32, 16, 16, false, 0, 2);
  add_shape(r, "bomb_piece", 16, 8, 8, 4, false, 1, 2);
  add_shape(r, "shield", 56, 64, 28, 64, true, 2);
  add_shape(r, "pet", 20, 16, 10, 8, true, 2, 2);
  add_shape(r, "createball", 16, 20, 8, 10, true, 2, 2);
  add_shape(r, "boss1", 96, 96, 48, 48, true, 4, 5);
  add_shape(r, "spr_bug", 32, 24, 16, 12, true, 4, 2);
  add_shape(r, "spr_bug_birth", 36, 28, 18, 14, true, 3, 2);
  add_shape(r, "sperm", 16, 8, 8, 4, false, 1, 2);
  add_shape(r, "game_over", 300, 205, 150, 110, false);
}

// A handle to an entity for tests: the store frees destroyed entities at the
// end of a frame, so a raw pointer kept across frames may dangle.
template <class T>
struct Handle {
  Runtime* r = nullptr;
  EntityRef ref;
  T* get() const { return static_cast<T*>(r->get(ref)); }
  bool alive() const {
    Entity* e = r->get(ref);
    return e && e->alive();
  }
  T* operator->() const {
    T* e = get();
    if (!e) ADD_FAILURE() << "entity is gone";
    return e;
  }
  T& operator*() const { return *operator->(); }
  operator T*() const { return get(); }
};

class PlayFixture : public GameFixture {
 protected:
  void SetUp() override {
    GameFixture::SetUp();
    add_play_shapes(r);
    SceneDef title;
    title.name = "main";
    SceneDef level;
    level.name = "level";
    r.set_scenes({title, level});
    r.start_scene(1);
    ps().ballmove = 1;
    ps().playershoot = 1;
    ps().playermove = 1;
    ps().playercollision = 1;
    ps().gamemode = 2;
  }
  template <class T>
  Handle<T> handle(T* e) {
    return Handle<T>{&r, e ? e->ref() : EntityRef{}};
  }
  template <class T>
  Handle<T> make(double x, double y) {
    return handle(r.create<T>(x, y));
  }
  Handle<Entity> make(const std::string& kind, double x, double y) {
    return handle(r.create(r.kinds().find(kind), x, y));
  }
  Handle<ball_parent> ball(const std::string& kind, double x, double y) {
    return handle(static_cast<ball_parent*>(r.create(r.kinds().find(kind), x, y)));
  }
  int count(const std::string& kind) { return r.count(r.kinds().find(kind)); }
  int played(const std::string& sound) { return r.recorded_audio().count(sound); }
  int stopped(const std::string& sound) { return r.recorded_audio().count(sound, false); }
  void hold(int code) { press(code); }
  void tap(int code) {
    press(code);
    frames(1);
    release(code);
  }
};

}  // namespace hp::test
