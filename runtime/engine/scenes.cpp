/*
 * Moves the runtime from one scene to another. goto_scene, next_scene and restart_scene only
 * record a wish in pending_, and apply_pending_scene later carries it out; start_scene enters at
 * once. Both ways end in enter, which clears the old entities, makes the new scene current and
 * creates what it places. A request made while a scene is being filled is applied at the end of
 * enter.
 */
#include "runtime.h"

#include "backend.h"

namespace hp {

// Returns the first match, or -1 when no scene has the name.
int Runtime::find_scene(const std::string& name) const {
  for (size_t i = 0; i < scenes().size(); ++i)
    if (scenes()[i].name == name) return static_cast<int>(i);
  return -1;
}

bool Runtime::start_scene(int index) {
  if (index < 0 || index >= static_cast<int>(scenes().size())) return false;
  enter(scenes()[index], index);
  return true;
}

// Index -1 marks a scene outside the order, so next_scene has nowhere to go from it.
bool Runtime::start_scene(const SceneDef& def) {
  enter(def, -1);
  return true;
}

void Runtime::goto_scene(const std::string& name) {
  int i = find_scene(name);
  if (i < 0) {
    debug_.message("no scene named '" + name + "'");
    return;
  }
  // Queued rather than entered, because enter walks current_.entities while handlers run, and
  // replacing current_ under that loop would leave it on destroyed elements. A later request
  // overwrites an earlier one.
  pending_ = Pending{i};
}

void Runtime::goto_scene(int index) {
  if (index < 0 || index >= static_cast<int>(scenes().size())) {
    debug_.message("no scene with index " + std::to_string(index));
    return;
  }
  pending_ = Pending{index};
}

void Runtime::next_scene() {
  if (scene_index_ < 0 || scene_index_ + 1 >= static_cast<int>(scenes().size())) {
    debug_.message("no scene after '" + current_.name + "'");
    return;
  }
  pending_ = Pending{scene_index_ + 1};
}

// -2 is the mark for a restart, kept apart from real indices, which start at 0.
void Runtime::restart_scene() { pending_ = Pending{-2}; }

void Runtime::apply_pending_scene() {
  if (!pending_) return;
  Pending p = *pending_;
  pending_.reset();
  if (p.index == -2) {
    // A copy, so the scene in memory is at hand if its file no longer loads; the error is then
    // shown and the restart goes on with the old data.
    SceneDef def = current_;
    if (!def.file.empty()) {
      // A scene from a file is read again, so edits show on restart.
      SceneDef fresh;
      std::string err;
      if (load_scene_file(def.file, &kinds_, fresh, err))
        def = fresh;
      else
        debug_.message(err);
    }
    // Keeps the index, so a restarted scene of the order still knows its successor.
    enter(def, scene_index_);
  } else {
    enter(scenes()[p.index], p.index);
  }
}

void Runtime::enter(const SceneDef& def, int index) {
  // Must come before the size is read for by_kind_ on the next line.
  kinds_.ensure_finalized();
  if (by_kind_.size() < static_cast<size_t>(kinds_.size())) by_kind_.resize(kinds_.size());
  // Persistent entities are passed over here and live on into the new scene.
  for (Entity* e : order_)
    if (e->alive_ && !e->persistent) destroy(*e);
  compact();
  current_ = def;
  scene_index_ = index;
  ++scene_entries_;
  // Drops any request left from before, so the checks on pending_ below see only those made from
  // here on.
  pending_.reset();
  // Entered before this frame's timers, the frame counts as the scene's first.
  scene_base_frame_ = entering_at_frame_start_ ? frame_ - 1 : frame_;
  if (enter_listener_) enter_listener_(index);
  input_.clear_touch_regions();
  draw_.reset_state();
  for (const PlacedEntity& p : current_.entities) {
    KindId k = kinds_.find(p.kind);
    if (k < 0) {
      debug_.message("scene '" + current_.name + "': unknown kind '" + p.kind + "'");
      continue;
    }
    Entity* e = create(k, p.x, p.y);
    // The setter and on_placed are reached only by live entities that carry fields.
    if (!e || !e->alive_ || p.fields.empty()) continue;
    // Field values act as per-instance creation code: after the create handler.
    struct Setter : FieldVisitor {
      const std::vector<PlacedField>& fs;
      explicit Setter(const std::vector<PlacedField>& f) : fs(f) {}
      const PlacedField* find(const char* n) {
        for (auto& f : fs)
          if (f.name == n) return &f;
        return nullptr;
      }
      void field(const char* n, double& v) override {
        if (auto f = find(n)) v = f->value.number();
      }
      void field(const char* n, int& v) override {
        // A scene read without its kinds may hold any number here; only one
        // that fits is converted.
        if (auto f = find(n)) {
          if (field_value_fault(FieldType::whole, f->value).empty())
            v = static_cast<int>(f->value.number());
          else
            rt().debug().message(std::string("field '") + n + "' ignored: " + f->value.text() +
                                 " is not a whole number");
        }
      }
      void field(const char* n, std::string& v) override {
        if (auto f = find(n)) v = f->value.text();
      }
    } setter(p.fields);
    e->fields(setter);
    // These built-in fields are set by hand, next to the ones the kind visits itself.
    for (auto& f : p.fields) {
      if (f.name == "image_index") e->image_index = f.value.number();
      if (f.name == "image_speed") e->image_speed = f.value.number();
      if (f.name == "image_xscale") e->image_xscale = f.value.number();
      if (f.name == "image_yscale") e->image_yscale = f.value.number();
      if (f.name == "depth" && field_value_fault(FieldType::whole, f.value).empty())
        e->depth = static_cast<int>(f.value.number());
    }
    e->on_placed();
    if (pending_) break;  // a create handler left the scene
  }
  // Stays after the loop, since the nested enter replaces the current_ that the loop reads.
  if (pending_) apply_pending_scene();
}

}  // namespace hp
