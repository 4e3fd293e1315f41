/*
 * Creates, finds, converts and frees the runtime's entities. Slots own the objects, while order_
 * and the per-kind lists in by_kind_ hold raw pointers to them, so compact() has to drop the
 * pointers along with the objects. Killing an entity only clears alive_, and lookups pass over it
 * until compact() frees it and recycles its slot. create() hands out rising serials, and the kind
 * lists stay in serial order, which first() and change_kind() rely on.
 */
#include "runtime.h"

#include <algorithm>
#include <stdexcept>

namespace hp {

Entity* Runtime::create(KindId kind, double x, double y) {
  kinds_.ensure_finalized();
  if (kind < 0 || kind >= kinds_.size()) throw std::logic_error("create: unregistered kind");
  if (by_kind_.size() < static_cast<size_t>(kinds_.size())) by_kind_.resize(kinds_.size());
  const KindInfo& info = kinds_.info(kind);
  std::unique_ptr<Entity> owned = info.make();
  Entity* e = owned.get();
  std::uint32_t slot;
  // A recycled slot keeps the generation that compact() raised, so a stale handle cannot reach the
  // new tenant. If slot 3 went from generation 4 to 5, the new entity gets {3, 5} and get()
  // answers null for {3, 4}.
  if (!free_slots_.empty()) {
    slot = free_slots_.back();
    free_slots_.pop_back();
  } else {
    slot = static_cast<std::uint32_t>(slots_.size());
    slots_.push_back({});
  }
  slots_[slot].entity = std::move(owned);
  e->ref_ = {slot, slots_[slot].generation};
  e->kind_ = kind;
  e->serial_ = next_serial_++;
  e->x = e->xstart = x;
  e->y = e->ystart = y;
  if (!info.sprite.empty()) e->sprite = sprites_.find(info.sprite);
  order_.push_back(e);
  by_kind_[kind].push_back(e);
  if (info.static_hint) ++static_version_;
  // Runs last, when the entity has its handle, serial and list places, so code in on_create can
  // already look it up.
  e->on_create();
  return e;
}

Entity* Runtime::get(EntityRef r) const {
  if (!r.valid() || r.slot >= slots_.size()) return nullptr;
  const Slot& s = slots_[r.slot];
  if (s.generation != r.generation || !s.entity || !s.entity->alive_) return nullptr;
  return s.entity.get();
}

// Only marks the entity: its memory, slot and list places stay until compact(), so a loop over the
// lists keeps valid pointers. A second call finds alive_ false and leaves static_version_ alone.
void Runtime::destroy(Entity& e) {
  if (e.alive_ && kinds_.info(e.kind_).static_hint) ++static_version_;
  e.alive_ = false;
}

namespace {
// Carries named fields from one entity to another by name and type.
struct FieldBag : FieldVisitor {
  std::vector<std::pair<std::string, Value>> values;
  // True while the source's fields() fills values, then false while the target's fields() takes
  // them back. A field with no match, or with a text where a number is due, keeps what it had; 2.7
  // reaches an int field as 2.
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

Entity* Runtime::change_kind(Entity& e, KindId k) {
  kinds_.ensure_finalized();
  if (!e.alive_ || k < 0 || k >= kinds_.size()) return nullptr;
  const KindInfo& info = kinds_.info(k);
  std::unique_ptr<Entity> owned = info.make();
  Entity* n = owned.get();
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
  // The old object is kept in retired_ rather than freed, because the caller still holds e and may
  // be running one of its methods.
  retired_.push_back(std::move(slot.entity));
  slot.entity = std::move(owned);
  std::replace(order_.begin(), order_.end(), &e, n);
  auto& from = by_kind_[old_kind];
  from.erase(std::remove(from.begin(), from.end(), &e), from.end());
  auto& to = by_kind_[k];
  // n inherited the old serial, so appending would break the order of the list: serial 5 joining
  // 2, 4, 9 goes in before 9.
  to.insert(std::upper_bound(to.begin(), to.end(), n, [](Entity* a, Entity* b) { return a->serial_ < b->serial_; }), n);
  n->on_create();
  return n;
}

// Raw pointers to destroyed or converted entities end here, so call it only when nothing is still
// using them.
void Runtime::compact() {
  retired_.clear();
  bool any = false;
  for (Entity* e : order_)
    if (!e->alive_) {
      any = true;
      break;
    }
  if (!any) return;
  // The kind lists are purged first, because the test reads alive_ from objects that the loop
  // below frees.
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
    slots_[slot].generation++;
    slots_[slot].entity.reset();
    free_slots_.push_back(slot);
  }
  order_.swap(keep);
}

std::vector<Entity*> Runtime::all(KindId k) const {
  std::vector<Entity*> out;
  if (k < 0 || k >= kinds_.size()) return out;
  const auto& kinds = kinds_.info(k).self_and_descendants;
  if (kinds.size() == 1) {
    for (Entity* e : by_kind_[k])
      if (e->alive_) out.push_back(e);
    return out;
  }
  for (KindId d : kinds)
    if (d < static_cast<KindId>(by_kind_.size()))
      for (Entity* e : by_kind_[d])
        if (e->alive_) out.push_back(e);
  // Each kind's list is in serial order but the lists joined together are not, so creation order
  // is restored here.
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
          if (!best || e->serial_ < best->serial_) best = e;
          // The first live entry of a list is its oldest, so the rest of that list cannot win.
          break;
        }
  return best;
}

int Runtime::count(KindId k) const {
  if (k < 0 || k >= kinds_.size()) return 0;
  int n = 0;
  for (KindId d : kinds_.info(k).self_and_descendants)
    if (d < static_cast<KindId>(by_kind_.size()))
      for (Entity* e : by_kind_[d]) n += e->alive_;
  return n;
}

int Runtime::count_exact(KindId k) const {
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

}  // namespace hp
