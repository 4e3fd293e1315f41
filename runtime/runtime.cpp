/*
 * Keeps a game world of entities and runs it frame by frame: scenes are entered, handlers called
 * in a fixed order of phases, contacts found, and the result drawn or dumped as JSON. Slots own
 * the entities, while the creation-order list and the per-kind lists hold plain pointers to them.
 * Destroying an entity just marks it dead; compact() frees it later, at points where no loop is
 * walking those lists. A scene change asked for during play is likewise stored as pending, which
 * stops the running phase, and is applied between phases.
 */
#include "runtime.h"

#include <algorithm>
#include <cmath>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "backend.h"

namespace hp {

namespace {
// Set by the constructor and cleared by the destructor, so the runtime built last is the current
// one unless set_current_runtime() says otherwise.
Runtime* g_current = nullptr;
// With the two sizes below, the hash spans 1024 by 768 units before it wraps. Places that far
// apart share a cell, which costs extra candidates but no wrong hits, since a box test follows.
constexpr double cell_size = 64.0;
constexpr int grid_w = 16;  // cells over x, covering -256 .. 768 + wraps by modulo
constexpr int grid_h = 12;
}  // namespace

Runtime& rt() {
  // Throws instead of returning null, so callers can use the reference without a check.
  if (!g_current) throw std::logic_error("no runtime");
  return *g_current;
}
void set_current_runtime(Runtime* r) { g_current = r; }

Runtime::Runtime() : draw_(sprites_) {
  g_current = this;
  data_dir_ = ".";
}

Runtime::~Runtime() {
  // Entities go while this runtime can still be the current one, so a destructor that calls rt()
  // finds it.
  slots_.clear();
  // A newer runtime may have taken over; destroying an older one must not unset it.
  if (g_current == this) g_current = nullptr;
}

// The backend is kept as a plain pointer and is not deleted here. Null detaches it, and drawing
// then has no renderer.
void Runtime::set_backend(Backend* b) {
  backend_ = b;
  draw_.set_renderer(b ? &b->renderer() : nullptr);
}

// Without a backend, sound calls go to the recorded audio, so game code need not ask whether there
// is a device.
Audio& Runtime::audio() { return backend_ ? backend_->audio() : recorded_audio_; }

// ---------------------------------------------------------------- scenes

int Runtime::find_scene(const std::string& name) const {
  // With duplicate names the first scene in the list wins.
  for (size_t i = 0; i < scenes_.size(); ++i)
    if (scenes_[i].name == name) return static_cast<int>(i);
  return -1;
}

// Enters at once, unlike goto_scene(), which waits for the next safe point. Entering frees
// entities, so do not call this from an entity's handler.
bool Runtime::start_scene(int index) {
  if (index < 0 || index >= static_cast<int>(scenes_.size())) return false;
  enter(scenes_[index], index);
  return true;
}

bool Runtime::start_scene(const SceneDef& def) {
  // Index -1 marks a scene outside the list. next_scene() refuses to move on from it, but
  // restart_scene() still works because it uses the stored definition.
  enter(def, -1);
  return true;
}

void Runtime::set_fixed_seed(std::uint64_t seed) {
  random_.set_fixed_seed(seed);
  // Distinct streams from the same seed, so the side sources never mirror the play's.
  service_random_.set_fixed_seed(seed ^ 0x9e3779b97f4a7c15ULL);
  cosmetic_random_.set_fixed_seed(seed ^ 0xc2b2ae3d27d4eb4fULL);
}

void Runtime::goto_scene(const std::string& name) {
  int i = find_scene(name);
  if (i < 0) {
    // An unknown name leaves the current scene and any earlier request as they were.
    debug_.message("no scene named '" + name + "'");
    return;
  }
  // Only stored here, because the caller may be a handler of an entity that the change will free.
  // A later request before the change replaces this one.
  pending_ = Pending{i};
}

void Runtime::goto_scene(int index) {
  if (index < 0 || index >= static_cast<int>(scenes_.size())) {
    debug_.message("no scene with index " + std::to_string(index));
    return;
  }
  pending_ = Pending{index};
}

void Runtime::next_scene() {
  // With three scenes, index 2 is the last: 2 + 1 reaches the count, so the request is refused.
  if (scene_index_ < 0 || scene_index_ + 1 >= static_cast<int>(scenes_.size())) {
    debug_.message("no scene after '" + current_.name + "'");
    return;
  }
  pending_ = Pending{scene_index_ + 1};
}

// The value -2 means restart. It must stay apart from -1, the index of a scene that is not in the
// list.
void Runtime::restart_scene() { pending_ = Pending{-2}; }

void Runtime::apply_pending_scene() {
  if (!pending_) return;
  // Copied and cleared before entering, so that a request made by the new scene's handlers is a
  // new one and is not lost.
  Pending p = *pending_;
  pending_.reset();
  if (p.index == -2) {
    // Works on a copy, since enter() overwrites the current definition. If the file can't be read,
    // this copy is entered and the error is reported.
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
    enter(def, scene_index_);
  } else {
    enter(scenes_[p.index], p.index);
  }
}

// Clears out the old scene, then builds the new one entity by entity: create handler, placed field
// values, then on_placed(). Persistent entities stay alive with their handles. It compacts, so no
// handler or loop may still be using the old entities.
void Runtime::enter(const SceneDef& def, int index) {
  kinds_.ensure_finalized();
  if (by_kind_.size() < static_cast<size_t>(kinds_.size())) by_kind_.resize(kinds_.size());
  for (Entity* e : order_)
    if (e->alive_ && !e->persistent) destroy(*e);
  compact();
  current_ = def;
  scene_index_ = index;
  ++scene_entries_;
  pending_.reset();
  // Entered before this frame's timers, the frame counts as the scene's first.
  scene_base_frame_ = entering_at_frame_start_ ? frame_ - 1 : frame_;
  // The listener runs when the new scene's definition and index are set but none of its entities
  // exist yet.
  if (enter_listener_) enter_listener_(index);
  input_.clear_touch_regions();
  draw_.reset_state();
  for (const PlacedEntity& p : current_.entities) {
    KindId k = kinds_.find(p.kind);
    if (k < 0) {
      // A kind that is not registered costs just this one entity; the rest of the scene still
      // loads.
      debug_.message("scene '" + current_.name + "': unknown kind '" + p.kind + "'");
      continue;
    }
    Entity* e = create(k, p.x, p.y);
    // The create handler may already have destroyed the entity, and then there is nothing to fill
    // in.
    if (!e || !e->alive_ || p.fields.empty()) continue;
    // Field values act as per-instance creation code: after the create handler.
    struct Setter : FieldVisitor {
      const std::vector<PlacedField>& fs;
      explicit Setter(const std::vector<PlacedField>& f) : fs(f) {}
      // The first field of a given name wins. Returning null leaves the entity's own value in
      // place.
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
    // The entity passes its named fields to the visitor by reference, so the setter writes
    // straight into them. change_kind() and dump_json() use the same call to read.
    e->fields(setter);
    // These engine values are matched by name here. With duplicates the last one wins, unlike in
    // the setter, which takes the first.
    for (auto& f : p.fields) {
      if (f.name == "image_index") e->image_index = f.value.number();
      if (f.name == "image_speed") e->image_speed = f.value.number();
      if (f.name == "image_xscale") e->image_xscale = f.value.number();
      if (f.name == "image_yscale") e->image_yscale = f.value.number();
      if (f.name == "depth" && field_value_fault(FieldType::whole, f.value).empty())
        e->depth = static_cast<int>(f.value.number());
    }
    // Runs once the placed values are in, for set-up that on_create() was too early to do.
    e->on_placed();
    if (pending_) break;  // a create handler left the scene
  }
  // Applied at once through a nested enter(), which destroys the non-persistent entities just
  // placed.
  if (pending_) apply_pending_scene();
}

// ---------------------------------------------------------------- entities

Entity* Runtime::create(KindId kind, double x, double y) {
  kinds_.ensure_finalized();
  if (kind < 0 || kind >= kinds_.size()) throw std::logic_error("create: unregistered kind");
  // Kinds may have been registered since the last scene was entered, so the lists grow here before
  // the new entity is added.
  if (by_kind_.size() < static_cast<size_t>(kinds_.size())) by_kind_.resize(kinds_.size());
  const KindInfo& info = kinds_.info(kind);
  std::unique_ptr<Entity> owned = info.make();
  Entity* e = owned.get();
  std::uint32_t slot;
  if (!free_slots_.empty()) {
    // Freed slots are reused, latest first. compact() has already raised the slot's generation, so
    // handles to the former owner no longer match.
    slot = free_slots_.back();
    free_slots_.pop_back();
  } else {
    slot = static_cast<std::uint32_t>(slots_.size());
    slots_.push_back({});
  }
  slots_[slot].entity = std::move(owned);
  e->ref_ = {slot, slots_[slot].generation};
  e->kind_ = kind;
  // Serials rise with creation and are not reused. They settle which entity is older, and tell a
  // new entity from an earlier one in the same slot.
  e->serial_ = next_serial_++;
  e->x = e->xstart = x;
  e->y = e->ystart = y;
  if (!info.sprite.empty()) e->sprite = sprites_.find(info.sprite);
  order_.push_back(e);
  by_kind_[kind].push_back(e);
  // Makes the cell indexes used by place_meeting() out of date, so a new wall is found even within
  // the same phase.
  if (info.static_hint) ++static_version_;
  // Comes last, when the entity is in its slot and in the lists, so the handler can look itself
  // up, create others or destroy itself. The returned pointer may therefore be to a dead entity.
  e->on_create();
  return e;
}

// Gives null for a handle whose entity is gone. If slot 5 was freed at generation 3, it now has
// generation 4, and an old handle {5, 3} fails the match. An entity marked dead but not yet freed
// gives null too.
Entity* Runtime::get(EntityRef r) const {
  if (!r.valid() || r.slot >= slots_.size()) return nullptr;
  const Slot& s = slots_[r.slot];
  if (s.generation != r.generation || !s.entity || !s.entity->alive_) return nullptr;
  return s.entity.get();
}

// Only marks the entity, so a handler may destroy itself or an entity that a loop still has to
// reach. A second call on the same entity has no further effect.
void Runtime::destroy(Entity& e) {
  if (e.alive_ && kinds_.info(e.kind_).static_hint) ++static_version_;
  e.alive_ = false;
}

namespace {
// Carries named fields from one entity to another by name and type.
struct FieldBag : FieldVisitor {
  std::vector<std::pair<std::string, Value>> values;
  // Used in two passes: true collects values from the old entity, false writes them into the new
  // one. Fields without a match keep the new object's defaults.
  bool reading = true;
  const Value* find(const char* n) const {
    for (auto& [k, v] : values)
      if (k == n) return &v;
    return nullptr;
  }
  void field(const char* n, double& v) override {
    if (reading)
      values.push_back({n, Value(v)});
    else if (auto f = find(n); f && f->is_number())
      v = f->number();
  }
  // Whole and real numbers can cross over. A real value put into a whole field loses its fraction,
  // so 2.75 becomes 2.
  void field(const char* n, int& v) override {
    if (reading)
      values.push_back({n, Value(v)});
    else if (auto f = find(n); f && f->is_number())
      v = static_cast<int>(f->number());
  }
  void field(const char* n, std::string& v) override {
    if (reading)
      values.push_back({n, Value(v)});
    else if (auto f = find(n); f && f->is_text())
      v = f->text();
  }
};
}  // namespace

// Replaces the object behind an entity while its slot, generation and serial stay the same, so
// existing handles lead to the new object. Returns null for a dead entity or a kind out of range.
Entity* Runtime::change_kind(Entity& e, KindId k) {
  kinds_.ensure_finalized();
  if (!e.alive_ || k < 0 || k >= kinds_.size()) return nullptr;
  const KindInfo& info = kinds_.info(k);
  std::unique_ptr<Entity> owned = info.make();
  Entity* n = owned.get();
  // Casting both sides to the base type copies just the base part. Kind, sprite and animation came
  // along with it and are set anew below.
  static_cast<Entity&>(*n) = static_cast<const Entity&>(e);  // position, motion, timers, handle
  const KindId old_kind = e.kind_;
  n->kind_ = k;
  n->sprite = info.sprite.empty() ? no_sprite : sprites_.find(info.sprite);
  n->image_index = 0;
  n->image_speed = 1;
  FieldBag bag;
  e.fields(bag);
  bag.reading = false;
  n->fields(bag);
  e.alive_ = false;  // the old object gets no further events
  if (kinds_.info(old_kind).static_hint || info.static_hint) ++static_version_;
  Slot& slot = slots_[e.ref_.slot];
  // The old object may be the one whose handler is running now, so it is kept until compact()
  // instead of being freed here.
  retired_.push_back(std::move(slot.entity));
  slot.entity = std::move(owned);
  // Takes the same place in the list, so the order of handlers and of drawing at equal depth does
  // not change.
  std::replace(order_.begin(), order_.end(), &e, n);
  auto& from = by_kind_[old_kind];
  from.erase(std::remove(from.begin(), from.end(), &e), from.end());
  auto& to = by_kind_[k];
  // Kind lists stay sorted by serial, which first() and all() rely on. Serial 5 entering a list of
  // 3 and 9 goes between them.
  to.insert(std::upper_bound(to.begin(), to.end(), n, [](Entity* a, Entity* b) { return a->serial_ < b->serial_; }), n);
  // Runs after the fields were carried over, so the create handler can overwrite them.
  n->on_create();
  return n;
}

// Frees dead entities and retired objects. Plain pointers to them dangle afterwards, so call it
// only when no handler is running and no loop is walking the lists.
void Runtime::compact() {
  retired_.clear();
  bool any = false;
  for (Entity* e : order_)
    if (!e->alive_) {
      any = true;
      break;
    }
  if (!any) return;
  // Must come before the slots are reset below, because the test reads alive_ through the
  // pointers.
  for (auto& list : by_kind_)
    list.erase(std::remove_if(list.begin(), list.end(), [](Entity* e) { return !e->alive_; }), list.end());
  std::vector<Entity*> keep;
  keep.reserve(order_.size());
  for (Entity* e : order_) {
    if (e->alive_) {
      keep.push_back(e);
      continue;
    }
    std::uint32_t slot = e->ref_.slot;
    // Raising the generation is what makes old handles to this slot fail in get().
    slots_[slot].generation++;
    slots_[slot].entity.reset();
    free_slots_.push_back(slot);
  }
  order_.swap(keep);
}

// Returns a copy of the list, oldest first and with derived kinds included, so the caller may
// create or destroy entities while walking it.
std::vector<Entity*> Runtime::all(KindId k) const {
  std::vector<Entity*> out;
  if (k < 0 || k >= kinds_.size()) return out;
  const auto& kinds = kinds_.info(k).self_and_descendants;
  // A single kind's list is already in serial order, so the sort is skipped.
  if (kinds.size() == 1) {
    for (Entity* e : by_kind_[k])
      if (e->alive_) out.push_back(e);
    return out;
  }
  for (KindId d : kinds)
    if (d < static_cast<KindId>(by_kind_.size()))
      for (Entity* e : by_kind_[d])
        if (e->alive_) out.push_back(e);
  // Lists of several kinds are joined one after another: serials 1, 4 and then 2 become 1, 2, 4.
  std::sort(out.begin(), out.end(), [](Entity* a, Entity* b) { return a->serial_ < b->serial_; });
  return out;
}

Entity* Runtime::first(KindId k) const {
  if (k < 0 || k >= kinds_.size()) return nullptr;
  Entity* best = nullptr;
  for (KindId d : kinds_.info(k).self_and_descendants)
    if (d < static_cast<KindId>(by_kind_.size()))
      for (Entity* e : by_kind_[d])
        if (e->alive_) {
          // The first live entity in a kind's list is its oldest, so one comparison per kind is
          // enough.
          if (!best || e->serial_ < best->serial_) best = e;
          break;
        }
  return best;
}

int Runtime::count(KindId k) const {
  if (k < 0 || k >= kinds_.size()) return 0;
  int n = 0;
  // Adding the flag counts 1 for a live entity and 0 for a dead one that is still waiting for
  // compact().
  for (KindId d : kinds_.info(k).self_and_descendants)
    if (d < static_cast<KindId>(by_kind_.size()))
      for (Entity* e : by_kind_[d]) n += e->alive_;
  return n;
}

int Runtime::count_exact(KindId k) const {
  // Derived kinds are left out here, unlike in count(). A kind that has no list yet counts as 0.
  if (k < 0 || k >= static_cast<KindId>(by_kind_.size())) return 0;
  int n = 0;
  for (Entity* e : by_kind_[k]) n += e->alive_;
  return n;
}

int Runtime::entity_count() const {
  int n = 0;
  for (Entity* e : order_) n += e->alive_;
  return n;
}

// ---------------------------------------------------------------- masks

bool Runtime::box_of(const Entity& e, double px, double py, Box& out) const {
  // Works out the box as if the entity stood at (px, py), so a move can be tested before it is
  // made. Override edges are relative to the position itself, sprite edges to the sprite's origin.
  double l, t, r, b, ox = 0, oy = 0;
  if (e.has_mask_override) {
    l = e.mask_left;
    t = e.mask_top;
    r = e.mask_right;
    b = e.mask_bottom;
    out.ellipse = e.mask_override_ellipse;
  } else {
    // No sprite and no override means no box, and callers treat such an entity as touching
    // nothing.
    if (e.sprite == no_sprite || !sprites_.exists(e.sprite)) return false;
    const Sprite& s = sprites_.get(e.sprite);
    l = s.mask.left;
    t = s.mask.top;
    r = s.mask.right;
    b = s.mask.bottom;
    ox = s.xorigin;
    oy = s.yorigin;
    out.ellipse = s.mask.ellipse;
  }
  // A negative scale swaps the edges, hence the min and max below. With a mask from 0 to 32,
  // origin 8, scale -1 and px 100, the edges come out as 108 and 76, giving the box 76 to 108.
  double x1 = px + (l - ox) * e.image_xscale, x2 = px + (r - ox) * e.image_xscale;
  double y1 = py + (t - oy) * e.image_yscale, y2 = py + (b - oy) * e.image_yscale;
  out.l = std::min(x1, x2);
  out.r = std::max(x1, x2);
  out.t = std::min(y1, y2);
  out.b = std::max(y1, y2);
  // An empty box, as from a scale of 0, is refused. This also keeps the radii that boxes_overlap()
  // divides by above zero.
  return out.r > out.l && out.b > out.t;
}

bool Runtime::cached_box(const Entity& e, CachedBox& c) const {
  // Exact comparison is intended: it asks whether the inputs changed at all, not whether they are
  // close.
  if (c.valid && c.x == e.x && c.y == e.y && c.xscale == e.image_xscale && c.yscale == e.image_yscale &&
      c.sprite == e.sprite && c.override_mask == e.has_mask_override)
    return true;
  c.x = e.x;
  c.y = e.y;
  c.xscale = e.image_xscale;
  c.yscale = e.image_yscale;
  c.sprite = e.sprite;
  c.override_mask = e.has_mask_override;
  c.valid = box_of(e, e.x, e.y, c.box);
  return c.valid;
}

bool Runtime::boxes_overlap(const Box& a, const Box& b) {
  // Boxes that only share an edge do not overlap: one ending at 32 and one starting at 32 are
  // apart.
  if (a.r <= b.l || b.r <= a.l || a.b <= b.t || b.b <= a.t) return false;
  if (!a.ellipse && !b.ellipse) return true;
  auto ellipse_rect = [](const Box& e, const Box& r) {
    // Scale space so the ellipse is a unit circle; the rectangle stays one.
    double cx = (e.l + e.r) / 2, cy = (e.t + e.b) / 2, rx = (e.r - e.l) / 2, ry = (e.b - e.t) / 2;
    // Finds the rectangle's point nearest the centre. For a circle of radius 10 at (0, 0) and a
    // rectangle whose near corner is (8, 8), the scaled distance is 0.64 + 0.64 = 1.28, so they
    // miss although their bounds cross.
    double nx = std::clamp(cx, r.l, r.r), ny = std::clamp(cy, r.t, r.b);
    double dx = (nx - cx) / rx, dy = (ny - cy) / ry;
    return dx * dx + dy * dy < 1.0;
  };
  if (a.ellipse && !b.ellipse) return ellipse_rect(a, b);
  if (!a.ellipse && b.ellipse) return ellipse_rect(b, a);
  // Two ellipses: exact for circles and for ellipses of one shape.
  double acx = (a.l + a.r) / 2, acy = (a.t + a.b) / 2, bcx = (b.l + b.r) / 2, bcy = (b.t + b.b) / 2;
  // The radii are added, turning the test into a point against one larger ellipse. Two circles of
  // radius 10 at distance 15 give 15 / 20 = 0.75, squared 0.5625, which is a hit.
  double sx = (a.r - a.l) / 2 + (b.r - b.l) / 2, sy = (a.b - a.t) / 2 + (b.b - b.t) / 2;
  double dx = (acx - bcx) / sx, dy = (acy - bcy) / sy;
  return dx * dx + dy * dy < 1.0;
}

bool Runtime::overlaps(const Entity& a, const Entity& b) const {
  Box ba, bb;
  return box_of(a, a.x, a.y, ba) && box_of(b, b.x, b.y, bb) && boxes_overlap(ba, bb);
}

bool Runtime::point_in(const Entity& e, double px, double py) const {
  Box b;
  if (!box_of(e, e.x, e.y, b)) return false;
  // The point gets a tiny width because a box of no width would miss on the left and top edges. As
  // it is, those edges count as inside and the right and bottom ones do not.
  Box p{false, px, py, px + 1e-9, py + 1e-9};
  return boxes_overlap(b, p);
}

namespace {
void cell_range(double l, double t, double r, double b, int& cx0, int& cx1, int& cy0, int& cy1) {
  // Rounds down rather than toward zero, so -10 falls in cell -1 and not in cell 0 with the small
  // positive values.
  cx0 = static_cast<int>(std::floor(l / cell_size));
  cx1 = static_cast<int>(std::floor(r / cell_size));
  cy0 = static_cast<int>(std::floor(t / cell_size));
  cy1 = static_cast<int>(std::floor(b / cell_size));
  // Very large boxes cover the whole hash anyway.
  if (cx1 - cx0 >= grid_w) cx1 = cx0 + grid_w - 1;
  // Stopping at one full turn also means that no cell is visited twice for the same box.
  if (cy1 - cy0 >= grid_h) cy1 = cy0 + grid_h - 1;
}
int cell_of(int cx, int cy) {
  // The % operator keeps the sign, so the size is added and the remainder taken again: -1 becomes
  // 15 across, and 17 becomes 1.
  int gx = ((cx % grid_w) + grid_w) % grid_w, gy = ((cy % grid_h) + grid_h) % grid_h;
  return gy * grid_w + gx;
}
constexpr int index_threshold = 12;  // fewer instances: a plain scan is cheaper
}  // namespace

// Returns the cell index for a kind and its derived kinds, building it on demand. An entity that
// moves within a phase stays in its old cells until the next rebuild, so static_hint suits kinds
// that stay put.
const Runtime::StaticIndex& Runtime::static_index(KindId k) const {
  if (static_indexes_.size() < static_cast<size_t>(kinds_.size())) static_indexes_.resize(kinds_.size());
  StaticIndex& ix = static_indexes_[k];
  // Good for one phase at most, and for less if an entity with static_hint is created, destroyed
  // or changes kind meanwhile.
  if (ix.phase == phase_ && ix.version == static_version_) return ix;
  ix.phase = phase_;
  ix.version = static_version_;
  ix.cells.assign(grid_w * grid_h, {});
  for (KindId d : kinds_.info(k).self_and_descendants) {
    if (d >= static_cast<KindId>(by_kind_.size())) continue;
    for (Entity* o : by_kind_[d]) {
      Box b;
      if (!o->alive_ || !box_of(*o, o->x, o->y, b)) continue;
      int cx0, cx1, cy0, cy1;
      cell_range(b.l, b.t, b.r, b.b, cx0, cx1, cy0, cy1);
      for (int cy = cy0; cy <= cy1; ++cy)
        for (int cx = cx0; cx <= cx1; ++cx) ix.cells[cell_of(cx, cy)].push_back(o);
    }
  }
  return ix;
}

Entity* Runtime::place_meeting(const Entity& e, double px, double py, KindId k) const {
  Box me;
  if (!box_of(e, px, py, me) || k < 0 || k >= kinds_.size()) return nullptr;
  // The oldest entity that overlaps wins, whichever way the candidates come.
  Entity* best = nullptr;
  auto consider = [&](Entity* o) {
    // Anything younger than the best so far is dropped before its box is worked out. An entity met
    // again through a second cell does no harm.
    if (o == &e || !o->alive_ || (best && o->serial_ > best->serial_)) return;
    Box ob;
    if (box_of(*o, o->x, o->y, ob) && boxes_overlap(me, ob)) best = o;
  };
  size_t stored = 0;  // dead ones included: only a hint of the size
  if (kinds_.info(k).static_hint)
    for (KindId d : kinds_.info(k).self_and_descendants)
      if (d < static_cast<KindId>(by_kind_.size())) stored += by_kind_[d].size();
  // Kinds without static_hint leave the count at 0 and so take the plain scan below.
  if (stored >= index_threshold) {
    // Candidates from the index; every one is checked against its box as it is now.
    const StaticIndex& ix = static_index(k);
    int cx0, cx1, cy0, cy1;
    cell_range(me.l, me.t, me.r, me.b, cx0, cx1, cy0, cy1);
    for (int cy = cy0; cy <= cy1; ++cy)
      for (int cx = cx0; cx <= cx1; ++cx)
        for (Entity* o : ix.cells[cell_of(cx, cy)]) consider(o);
    return best;
  }
  for (KindId d : kinds_.info(k).self_and_descendants)
    if (d < static_cast<KindId>(by_kind_.size()))
      for (Entity* o : by_kind_[d]) consider(o);
  return best;
}

bool Runtime::place_empty(const Entity& e, double px, double py) const {
  Box me;
  // An entity without a box fits anywhere.
  if (!box_of(e, px, py, me)) return true;
  for (Entity* o : order_) {
    if (o == &e || !o->alive_) continue;
    Box ob;
    if (box_of(*o, o->x, o->y, ob) && boxes_overlap(me, ob)) return false;
  }
  return true;
}

Entity* Runtime::collision_point(double px, double py, KindId k) const {
  if (k < 0 || k >= kinds_.size()) return nullptr;
  // The list comes oldest first, so the first hit is the oldest entity there.
  for (Entity* o : all(k))
    if (point_in(*o, px, py)) return o;
  return nullptr;
}

Entity* Runtime::collision_circle(double cx, double cy, double r, KindId k) const {
  if (k < 0 || k >= kinds_.size()) return nullptr;
  // The circle is passed as an ellipse box. The radius must be above zero, since the overlap test
  // divides by it.
  Box c{true, cx - r, cy - r, cx + r, cy + r};
  for (Entity* o : all(k)) {
    Box ob;
    if (box_of(*o, o->x, o->y, ob) && boxes_overlap(c, ob)) return o;
  }
  return nullptr;
}

// ---------------------------------------------------------------- frame

template <class F>
void Runtime::for_each_live(F&& f) {
  // Entities made during this phase wait for the next phase.
  const size_t n = order_.size();
  // Uses an index because a handler that creates an entity may make the list reallocate. A pending
  // scene ends the loop, so the remaining entities miss the phase.
  for (size_t i = 0; i < n && !pending_; ++i) {
    Entity* e = order_[i];
    if (e->alive_) f(*e);
  }
}

void Runtime::step_motion(Entity& e) {
  // Gravity is applied before the move, so it already counts in this frame's position.
  if (e.gravity != 0) e.motion_add(e.gravity_direction, e.gravity);
  e.x += e.hspeed;
  e.y += e.vspeed;
  if (e.image_speed != 0 && e.sprite != no_sprite && sprites_.exists(e.sprite)) {
    int n = sprites_.get(e.sprite).frames;
    e.image_index += e.image_speed;
    // Wraps by whole cycles, keeping the fraction: with 4 frames, 9.5 loses 8 and becomes 1.5.
    // Below zero, the next line turns -0.5 into 3.5.
    if (e.image_index >= n) e.image_index -= n * std::floor(e.image_index / n);
    if (e.image_index < 0) e.image_index += n * std::ceil(-e.image_index / n);
  }
}

// Calls the contact handlers for overlapping pairs. The handler is looked up by the ordered pair,
// so if both kinds name each other, each side gets its own call on its turn.
void Runtime::contact_events() {
  kinds_.ensure_finalized();
  // Who may take part: entities whose kind has handlers, and entities of kinds
  // some handler names.
  std::vector<Entity*> colliders;
  for (Entity* e : order_)
    if (e->alive_ && kinds_.has_contacts(e->kind_)) colliders.push_back(e);
  if (colliders.empty()) return;

  if (broadphase_ == Broadphase::naive) {
    for (Entity* a : colliders) {
      Box ba;
      // Handlers may destroy or move either side or leave the scene, so life and pending scene are
      // checked for each pair and the boxes are worked out afresh.
      for (size_t j = 0; j < order_.size() && a->alive_ && !pending_; ++j) {
        Entity* b = order_[j];
        if (b == a || !b->alive_) continue;
        const ContactHandler* h = kinds_.contact_handler(a->kind_, b->kind_);
        if (!h) continue;
        Box bb;
        if (box_of(*a, a->x, a->y, ba) && box_of(*b, b->x, b->y, bb) && boxes_overlap(ba, bb)) (*h)(*a, *b);
      }
      if (pending_) return;
    }
    return;
  }

  // Uniform grid over every entity that some handler could name, hashed by cell.
  grid_.assign(grid_w * grid_h, {});
  grid_entries_.clear();
  // Marks the kinds that some collider's handlers name; entities of other kinds stay out of the
  // grid.
  std::vector<char> wanted(kinds_.size(), 0);
  for (Entity* a : colliders)
    for (KindId o : kinds_.contact_kinds(a->kind_)) wanted[o] = 1;
  for (Entity* e : order_) {
    if (!e->alive_ || !wanted[e->kind_]) continue;
    CachedBox cb;
    // Forces the first cached_box() call to compute the box instead of comparing with unset
    // values.
    cb.valid = false;
    if (!cached_box(*e, cb)) continue;
    // Entries are numbered in creation order, which is why sorting the candidate numbers later
    // restores that order.
    int idx = static_cast<int>(grid_entries_.size());
    grid_entries_.push_back({e, cb});
    const Box& b = cb.box;
    int cx0, cx1, cy0, cy1;
    cell_range(b.l, b.t, b.r, b.b, cx0, cx1, cy0, cy1);
    for (int cy = cy0; cy <= cy1; ++cy)
      for (int cx = cx0; cx <= cx1; ++cx) grid_[cell_of(cx, cy)].push_back(idx);
  }
  stamp_.assign(grid_entries_.size(), 0);
  std::vector<int> candidates;
  for (Entity* a : colliders) {
    if (!a->alive_) continue;
    CachedBox ca;
    ca.valid = false;
    if (!cached_box(*a, ca)) continue;
    const Box& ba = ca.box;
    // A new number per collider makes old marks stale without clearing them. An entity that shares
    // four cells with the collider is thus added once.
    ++stamp_no_;
    candidates.clear();
    int cx0, cx1, cy0, cy1;
    cell_range(ba.l, ba.t, ba.r, ba.b, cx0, cx1, cy0, cy1);
    for (int cy = cy0; cy <= cy1; ++cy)
      for (int cx = cx0; cx <= cx1; ++cx)
        for (int idx : grid_[cell_of(cx, cy)])
          if (stamp_[idx] != stamp_no_) {
            stamp_[idx] = stamp_no_;
            candidates.push_back(idx);
          }
    // Same order as the all-pairs pass: creation order.
    std::sort(candidates.begin(), candidates.end());
    for (int idx : candidates) {
      if (!a->alive_ || pending_) break;
      Entity* b = grid_entries_[idx].e;
      if (b == a || !b->alive_) continue;
      const ContactHandler* h = kinds_.contact_handler(a->kind_, b->kind_);
      if (!h) continue;
      // An earlier handler may have moved either side: the cached boxes
      // are read again when what they came from changed.
      CachedBox& cb = grid_entries_[idx].box;
      if (!cached_box(*a, ca) || !cached_box(*b, cb) || !boxes_overlap(ca.box, cb.box)) continue;
      (*h)(*a, *b);
    }
    if (pending_) return;
  }
}

void Runtime::run_frame(bool draw) {
  ++frame_;
  // Positions are saved by slot before anything moves, for draw_blended(). The serial is kept with
  // them because a slot may change owner during the frame.
  previous_.resize(slots_.size());
  for (Entity* e : order_)
    if (e->alive_) previous_[e->ref_.slot] = {e->serial_, e->x, e->y};
  // The frame's input is in place before its first handler, replies and
  // timers included, so every handler of a frame sees the same keys.
  input_.begin_frame(events_);
  if (input_listener_) input_listener_(events_);
  events_.clear();
  for (auto& p : pollers_) p();
  // Tells enter() that this frame still lies ahead. If the counter has just become 11, a scene
  // entered here gets base 10, while one entered at the end of the frame gets base 11 and starts
  // with frame 12.
  entering_at_frame_start_ = true;
  if (pending_) apply_pending_scene();
  entering_at_frame_start_ = false;

  // A new phase number makes the cell indexes rebuild on their next use, which picks up entities
  // moved in the phase before.
  ++phase_;
  // Timers, entity by entity in creation order. All of an entity's
  // countdowns step first, then the ones that reached zero
  // fire, lowest first: a count that a handler sets now is not counted down
  // until the next frame, and one that an earlier handler re-armed waits for it.
  for_each_live([&](Entity& e) {
    // One bit per timer that reached zero. If timers 0 and 3 both run out, the mask is 9; should
    // timer 0's handler set timer 3 to 5, the zero check below holds timer 3 back.
    std::uint32_t due = 0;
    for (int n = 0; n < timer_count; ++n)
      if (e.timer[n] > 0 && --e.timer[n] == 0) due |= 1u << n;
    for (int n = 0; n < timer_count && due && e.alive_ && !pending_; ++n)
      if ((due & (1u << n)) && e.timer[n] == 0) e.on_timer(n);
  });
  ++phase_;
  if (!pending_) for_each_live([&](Entity& e) { e.on_input(); });
  ++phase_;
  if (!pending_) for_each_live([&](Entity& e) { e.on_step(); });
  if (!pending_) for_each_live([&](Entity& e) { step_motion(e); });
  ++phase_;
  if (!pending_) contact_events();
  ++phase_;
  // The frame's play is done; a scene asked for comes after it.
  if (frame_listener_) frame_listener_();
  // The listener above still saw the finished scene; the old entities go only now.
  if (pending_) apply_pending_scene();
  compact();
  if (draw) draw_frame();
  // A draw handler may have asked for a scene as well, and drawing is over by now.
  if (pending_) apply_pending_scene();
  compact();
}

// Draws again between frames without running any play. A blend of 0 shows entities where the last
// frame began, 1 where they are now.
void Runtime::draw_blended(double blend) {
  draw_frame(std::clamp(blend, 0.0, 1.0));
  if (pending_) apply_pending_scene();
  compact();
}

void Runtime::draw_frame(double blend) {
  draw_.begin_frame();
  // Without a backend the draw handlers still run; just the renderer's frame calls are skipped.
  Renderer* r = backend_ ? &backend_->renderer() : nullptr;
  if (r) r->begin_frame(0x201810);
  if (!current_.background.empty()) {
    SpriteId bg = sprites_.find(current_.background);
    if (bg != no_sprite) draw_.sprite(bg, 0, 0, 0);
  }
  // Higher depth draws first (further back); ties in creation order.
  std::vector<Entity*> list;
  list.reserve(order_.size());
  for (Entity* e : order_)
    if (e->alive_ && e->visible) list.push_back(e);
  // The sort has to be stable, since the list arrives in creation order and that is what decides
  // ties.
  std::stable_sort(list.begin(), list.end(), [](Entity* a, Entity* b) { return a->depth > b->depth; });
  // A jump further than this is a teleport (a wrap, a respawn), drawn where it landed.
  constexpr double max_blend_step = 48;
  for (Entity* e : list) {
    if (pending_) break;
    if (!e->alive_) continue;
    // Entities made during the frame may have a slot beyond the saved positions, or one saved for
    // an earlier owner. Both are drawn where they stand.
    const Previous* p = blend < 1 && e->ref_.slot < previous_.size() ? &previous_[e->ref_.slot] : nullptr;
    if (!p || p->serial != e->serial_ || std::fabs(e->x - p->x) > max_blend_step ||
        std::fabs(e->y - p->y) > max_blend_step) {
      e->on_draw();
      continue;
    }
    const double x = e->x, y = e->y;
    // With a saved x of 100, a current x of 110 and a blend of 0.25, the entity is drawn at 102.5.
    e->x = p->x + (x - p->x) * blend;
    e->y = p->y + (y - p->y) * blend;
    e->on_draw();
    // Drawing must not move anything; whatever it did, the logic's place comes back.
    e->x = x;
    e->y = y;
  }
  if (r) r->end_frame();
}

void Runtime::run_game_end() {
  if (game_end_done_) return;
  // Set before the handlers run, so one that ends the game again does not start a second round.
  game_end_done_ = true;
  // Walks a copy, because a handler may create entities and change the list. Those newcomers are
  // not told of the end.
  for (Entity* e : std::vector<Entity*>(order_))
    if (e->alive_) e->on_game_end();
}

// ---------------------------------------------------------------- dump

namespace {
// Writes into an object owned by the caller, which must outlive the visitor.
struct JsonFields : FieldVisitor {
  nlohmann::json& j;
  explicit JsonFields(nlohmann::json& o) : j(o) {}
  void field(const char* n, double& v) override { j[n] = v; }
  void field(const char* n, int& v) override { j[n] = v; }
  void field(const char* n, std::string& v) override { j[n] = v; }
};
}  // namespace

std::string Runtime::dump_json() {
  nlohmann::json out;
  out["frame"] = frame_;
  out["scene"] = current_.name;
  out["scene_index"] = scene_index_;
  // Made an object from the start, so that having no fields is written as {} and not as null.
  nlohmann::json state = nlohmann::json::object();
  JsonFields sv(state);
  visit_state_fields(sv);
  out["state"] = state;
  nlohmann::json list = nlohmann::json::array();
  for (Entity* e : order_) {
    if (!e->alive_) continue;
    nlohmann::json je;
    je["kind"] = e->kind_name();
    je["x"] = e->x;
    je["y"] = e->y;
    nlohmann::json f = nlohmann::json::object();
    JsonFields fv(f);
    e->fields(fv);
    // Animation, sprite and running timers share the object with the entity's own fields and would
    // replace one of the same name. Values at rest are left out.
    if (e->image_index != 0) f["image_index"] = e->image_index;
    if (e->sprite != no_sprite && sprites_.exists(e->sprite)) f["sprite"] = sprites_.get(e->sprite).name;
    for (int n = 0; n < timer_count; ++n)
      if (e->timer[n] > 0) f["timer" + std::to_string(n)] = e->timer[n];
    je["fields"] = f;
    list.push_back(je);
  }
  out["entities"] = list;
  // The library keeps object keys sorted by default, so dumps of equal states come out as equal
  // text, indented by one space.
  return out.dump(1);
}

}  // namespace hp
