// The play field's kinds on top of the game fixture (with the sprite geometry
// the game ships), plus helpers to place entities and read what was played.
#pragma once
#include <string>

#include "play/balls.h"
#include "play/play_state.h"
#include "support/game_fixture.h"

namespace hp::test {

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
    SceneDef title;
    title.name = "main";
    title.role = SceneRole::title;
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
