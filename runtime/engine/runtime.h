// The runtime: the entity store, the fixed scene order and the frame loop.
// One frame delivers, in order: asynchronous replies, timer events, input
// handlers, the per-frame update, built-in motion and animation, contact
// events, drawing. Creating runs the create handler at once; a destroy takes
// effect for events at once and leaves the store at the end of the frame; a
// scene change asked for inside a handler happens right after that handler.
#pragma once
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "audio.h"
#include "boxes.h"
#include "contact_grid.h"
#include "debug.h"
#include "draw.h"
#include "entity.h"
#include "input.h"
#include "kinds.h"
#include "random.h"
#include "runtime/game/bindings.h"
#include "scene.h"
#include "sprites.h"

namespace hp {

class Backend;

enum class Broadphase { grid, naive };

class Runtime {
 public:
  Runtime();
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  // --- set-up
  KindRegistry& kinds() { return kinds_; }
  SpriteBank& sprites() { return sprites_; }
  void set_scenes(std::vector<SceneDef> scenes) {
    scenes_ = std::make_shared<const std::vector<SceneDef>>(std::move(scenes));
  }
  // The scene order loaded once and read by many games at once.
  void share_scenes(std::shared_ptr<const std::vector<SceneDef>> scenes) {
    scenes_ = scenes ? std::move(scenes) : std::make_shared<const std::vector<SceneDef>>();
  }
  const std::vector<SceneDef>& scenes() const { return *scenes_; }
  void set_backend(Backend* b);  // not owned; null means no renderer and recorded audio
  void set_data_dir(std::string d) { data_dir_ = std::move(d); }
  const std::string& data_dir() const { return data_dir_; }
  // A replay's run is not the player's: while set, the game neither stores
  // progress nor reports scores.
  void set_replaying(bool on) { replaying_ = on; }
  // The player's key bindings as the desktop shell applies them, so that
  // every hint can name the keys in use.
  void set_bindings(const Bindings& b) { bindings_ = b; }
  const Bindings& bindings() const { return bindings_; }
  // The keys of an action as a hint names them ("Space", "Esc or P").
  std::string binding_name(Action a, int most = 2) const { return hp::binding_name(bindings_, a, most); }
  bool replaying() const { return replaying_; }
  void set_broadphase(Broadphase b) { broadphase_ = b; }
  // Called at the start of each frame, before timers: delivers HTTP replies
  // and loaded images as events.
  void add_poller(std::function<void()> f) { pollers_.push_back(std::move(f)); }
  // Extra state printed in dumps (the play-state globals).
  void set_state_fields(std::function<void(FieldVisitor&)> f) { state_fields_ = std::move(f); }
  void visit_state_fields(FieldVisitor& v) {
    if (state_fields_) state_fields_(v);
  }

  // --- scenes
  // Enter a scene at once (outside handlers: start-up and tests).
  bool start_scene(int index);
  bool start_scene(const SceneDef& def);  // a scene outside the order (--scene-file)
  void goto_scene(const std::string& name);
  void goto_scene(int index);
  void next_scene();
  void restart_scene();
  int scene_index() const { return scene_index_; }
  // Counts scene entries (restarts included), so watchers can tell a new scene.
  long scene_entries() const { return scene_entries_; }
  const std::string& scene_name() const { return current_.name; }
  const SceneDef& scene() const { return current_; }
  SceneRole scene_role() const { return current_.role; }
  int scene_speed() const { return current_.speed; }
  int find_scene(const std::string& name) const;  // -1 when unknown
  // Frames run since the current scene was entered: 1 in its first frame.
  long scene_frame() const { return frame_ - scene_base_frame_; }
  // Called on every scene entry, before the scene's entities are created.
  void set_enter_listener(std::function<void(int index)> f) { enter_listener_ = std::move(f); }
  // Called with the input events as they take effect in a frame, and at the
  // end of every frame (what a recording of the play needs).
  void set_input_listener(std::function<void(const std::vector<InputEvent>&)> f) { input_listener_ = std::move(f); }
  void set_frame_listener(std::function<void()> f) { frame_listener_ = std::move(f); }

  // --- the frame loop
  // One logic frame; a catch-up frame may skip drawing (draw handlers must not
  // change state).
  void run_frame(bool draw = true);
  // Draws the current frame again with moving things placed between the last
  // two logic frames: 0 shows them where they were, 1 where they are. Only the
  // picture moves; positions stay as the logic left them. The renderer's frame
  // is left open for the caller's overlays: the caller ends it, once, so the
  // renderer sees the whole frame's list.
  void draw_blended(double blend);
  long frame() const { return frame_; }
  void game_end() { quit_ = true; }
  bool quitting() const { return quit_; }
  // Runs every entity's game-end handler (once).
  void run_game_end();

  // --- entities
  template <class T>
  T* create(double x, double y) {
    return static_cast<T*>(create(kind_of<T>(), x, y));
  }
  Entity* create(KindId kind, double x, double y);
  Entity* get(EntityRef r) const;
  template <class T>
  T* get_as(EntityRef r) const {
    Entity* e = get(r);
    return e && e->is_a(kind_of<T>()) ? static_cast<T*>(e) : nullptr;
  }
  void destroy(Entity& e);
  // Turn e into an entity of kind k in place: it keeps its handle, its place
  // in creation order, its position and motion, and the named fields both
  // kinds share; then k's create handler runs. References to the old object
  // stay readable until the end of the frame. Returns the new entity.
  Entity* change_kind(Entity& e, KindId k);
  template <class T>
  T* change_kind(Entity& e) {
    return static_cast<T*>(change_kind(e, kind_of<T>()));
  }
  // Every live entity of kind k or a kind derived from it, in creation order.
  std::vector<Entity*> all(KindId k) const;
  template <class T>
  std::vector<T*> all() const {
    std::vector<T*> out;
    for (Entity* e : all(kind_of<T>())) out.push_back(static_cast<T*>(e));
    return out;
  }
  template <class T, class F>
  void each(F&& f) const {
    for (Entity* e : all(kind_of<T>()))
      if (e->alive()) f(*static_cast<T*>(e));
  }
  Entity* first(KindId k) const;
  template <class T>
  T* first() const {
    return static_cast<T*>(first(kind_of<T>()));
  }
  int count(KindId k) const;
  bool exists(KindId k) const { return first(k) != nullptr; }
  int count_exact(KindId k) const;
  template <class T>
  int count() const {
    return count(kind_of<T>());
  }
  template <class T>
  bool exists() const {
    return exists(kind_of<T>());
  }
  int entity_count() const;

  // --- overlap queries (masks as their sprites give them, scaled with the entity)
  // The first entity of kind k that e would overlap if placed at (px, py).
  Entity* place_meeting(const Entity& e, double px, double py, KindId k) const;
  // True when e placed at (px, py) overlaps no other entity with a mask.
  bool place_empty(const Entity& e, double px, double py) const;
  Entity* collision_point(double px, double py, KindId k) const;
  Entity* collision_circle(double cx, double cy, double r, KindId k) const;
  bool overlaps(const Entity& a, const Entity& b) const;
  bool point_in(const Entity& e, double px, double py) const;

  // --- services
  Input& input() { return input_; }
  Draw& draw() { return draw_; }
  Audio& audio();
  // The play's source. The service client and cosmetic effects draw from
  // their own, so that network timing and whether a frame is drawn never
  // change the play's stream.
  Random& random() { return random_; }
  Random& service_random() { return service_random_; }
  Random& cosmetic_random() { return cosmetic_random_; }
  // A repeatable run: every source fixed, each from the one seed.
  void set_fixed_seed(std::uint64_t seed);
  DebugChannel& debug() { return debug_; }
  RecordingAudio& recorded_audio() { return recorded_audio_; }
  Backend* backend() { return backend_; }

  // Raw events for the next frame (backends and tests push here).
  void push_event(const InputEvent& e) { events_.push_back(e); }

  // A JSON dump of the frame, the scene, the state and every entity.
  std::string dump_json();

 private:
  struct Slot {
    std::unique_ptr<Entity> entity;
    std::uint32_t generation = 0;
  };
  bool box_of(const Entity& e, double px, double py, Box& out) const;
  void enter(const SceneDef& def, int index);
  void apply_pending_scene();
  // The frame's phases (frame.cpp, contacts.cpp).
  void remember_places();
  void apply_input();
  void deliver_replies();
  void timer_phase();
  void step_motion(Entity& e);
  void contact_events();
  void all_pairs_contacts(const std::vector<Entity*>& colliders);
  void grid_contacts(const std::vector<Entity*>& colliders);
  bool refile_contact_entry(const Entity& e);
  void noticed_move(const Entity& e);
  void end_of_phase();  // a scene asked for is entered; destroyed entities leave the store
  void draw_frame(double blend = 1);
  void compact();
  template <class F>
  void for_each_live(F&& f);  // entities alive at the start, in creation order; stops on a scene change

  KindRegistry kinds_;
  SpriteBank sprites_;
  Draw draw_;
  Input input_;
  Random random_;
  Random service_random_;
  Random cosmetic_random_;
  DebugChannel debug_;
  RecordingAudio recorded_audio_;
  Backend* backend_ = nullptr;
  std::string data_dir_ = ".";
  bool replaying_ = false;
  Bindings bindings_ = Bindings::defaults();
  std::shared_ptr<const std::vector<SceneDef>> scenes_ = std::make_shared<const std::vector<SceneDef>>();
  SceneDef current_;
  int scene_index_ = -1;
  long scene_entries_ = 0;
  struct Pending {
    int index;  // -2: restart the current (possibly out-of-order) scene
  };
  std::optional<Pending> pending_;
  std::vector<Slot> slots_;
  std::vector<std::unique_ptr<Entity>> retired_;  // replaced by change_kind, freed at compaction
  std::vector<std::uint32_t> free_slots_;
  std::vector<Entity*> order_;                 // creation order (live and dead until compaction)
  std::vector<std::vector<Entity*>> by_kind_;  // exact kind -> entities, creation order
  std::uint64_t next_serial_ = 1;
  long frame_ = 0;
  long scene_base_frame_ = 0;
  bool entering_at_frame_start_ = false;
  std::function<void(int)> enter_listener_;
  std::function<void(const std::vector<InputEvent>&)> input_listener_;
  std::function<void()> frame_listener_;
  bool quit_ = false;
  bool game_end_done_ = false;
  Broadphase broadphase_ = Broadphase::grid;
  std::vector<std::function<void()>> pollers_;
  std::function<void(FieldVisitor&)> state_fields_;
  std::vector<InputEvent> events_;
  // Where each slot's entity stood when the frame began, for blended drawing.
  struct Previous {
    std::uint64_t serial = 0;
    double x = 0, y = 0;
  };
  std::vector<Previous> previous_;
  // Spatial index of a static kind for overlap queries, valid for one phase.
  struct StaticIndex {
    long phase = -1;
    long version = -1;
    std::vector<std::vector<Entity*>> cells;
  };
  const StaticIndex& static_index(KindId k) const;
  mutable std::vector<StaticIndex> static_indexes_;
  long phase_ = 0;  // bumped at the start of every frame phase
  // Bumped when an entity of a static kind comes or goes, or a contact
  // handler moves one (a hook pushing a wall): the index is built again.
  long static_version_ = 0;
  // Contact pass scratch: the grid, each entry's box, each slot's entry.
  ContactGrid contact_grid_;
  std::vector<CachedBox> contact_boxes_;
  std::vector<int> contact_entry_of_slot_;
};

// The runtime of the game running on this thread (runtime/engine/current.h).
Runtime& rt();
void set_current_runtime(Runtime* r);

}  // namespace hp
