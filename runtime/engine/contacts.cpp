// The contact pass: each entity whose kind has contact handlers meets the
// entities it overlaps, in creation order on both sides. The grid pass and
// the all-pairs pass find the same contacts in the same order; the grid only
// spares the pairs that are far apart.
#include "runtime.h"

#include <algorithm>

namespace hp {

void Runtime::contact_events() {
  kinds_.ensure_finalized();
  // Who may take part: entities whose kind has handlers, and entities of kinds
  // some handler names.
  std::vector<Entity*> colliders;
  for (Entity* e : order_)
    if (e->alive_ && kinds_.has_contacts(e->kind_)) colliders.push_back(e);
  if (colliders.empty()) return;
  if (broadphase_ == Broadphase::naive)
    all_pairs_contacts(colliders);
  else
    grid_contacts(colliders);
}

void Runtime::all_pairs_contacts(const std::vector<Entity*>& colliders) {
  for (Entity* a : colliders) {
    Box ba;
    for (size_t j = 0; j < order_.size() && a->alive_ && !pending_; ++j) {
      Entity* b = order_[j];
      if (b == a || !b->alive_) continue;
      const ContactHandler* h = kinds_.contact_handler(a->kind_, b->kind_);
      if (!h) continue;
      Box bb;
      if (!box_of(*a, a->x, a->y, ba) || !box_of(*b, b->x, b->y, bb) || !boxes_overlap(ba, bb)) continue;
      const double ax = a->x, ay = a->y, bx = b->x, by = b->y;
      (*h)(*a, *b);
      if (a->x != ax || a->y != ay) noticed_move(*a);
      if (b->x != bx || b->y != by) noticed_move(*b);
    }
    if (pending_) return;
  }
}

// A static kind's entity that a handler moved is filed again in its index.
void Runtime::noticed_move(const Entity& e) {
  if (kinds_.info(e.kind_).static_hint) ++static_version_;
}

// After a handler: an entry whose entity moved is filed under its new cells,
// so a later collider finds it where it is now. True when it moved.
bool Runtime::refile_contact_entry(const Entity& e) {
  if (e.ref_.slot >= contact_entry_of_slot_.size()) return false;
  int entry = contact_entry_of_slot_[e.ref_.slot];
  if (entry < 0 || contact_grid_.entity(entry) != &e) return false;
  CachedBox& c = contact_boxes_[entry];
  if (c.current(e)) return false;
  noticed_move(e);
  if (c.refresh(sprites_, e))
    contact_grid_.move(entry, c.box);
  else
    contact_grid_.remove(entry);
  return true;
}

void Runtime::grid_contacts(const std::vector<Entity*>& colliders) {
  contact_grid_.clear();
  contact_boxes_.clear();
  contact_entry_of_slot_.assign(slots_.size(), -1);
  std::vector<char> wanted(kinds_.size(), 0);
  for (Entity* a : colliders)
    for (KindId o : kinds_.contact_kinds(a->kind_)) wanted[o] = 1;
  // Filed in creation order, so entry numbers sort like the all-pairs pass.
  for (Entity* e : order_) {
    if (!e->alive_ || !wanted[e->kind_]) continue;
    CachedBox cb;
    if (!cb.refresh(sprites_, *e)) continue;
    contact_entry_of_slot_[e->ref_.slot] = contact_grid_.add(e, cb.box);
    contact_boxes_.push_back(cb);
  }
  std::vector<int> candidates, more;
  for (Entity* a : colliders) {
    if (!a->alive_) continue;
    CachedBox ca;
    if (!ca.refresh(sprites_, *a)) continue;
    contact_grid_.candidates(ca.box, candidates);
    for (size_t i = 0; i < candidates.size() && a->alive_ && !pending_; ++i) {
      int entry = candidates[i];
      Entity* b = contact_grid_.entity(entry);
      if (b == a || !b->alive_) continue;
      const ContactHandler* h = kinds_.contact_handler(a->kind_, b->kind_);
      if (!h) continue;
      // An earlier handler may have moved either side: the boxes are read
      // again when what they came from changed.
      CachedBox& cb = contact_boxes_[entry];
      if (!ca.refresh(sprites_, *a) || !cb.refresh(sprites_, *b) || !boxes_overlap(ca.box, cb.box)) continue;
      (*h)(*a, *b);
      refile_contact_entry(*b);
      if (!refile_contact_entry(*a) && ca.current(*a)) continue;
      // The collider itself moved: what lies at its new place and comes later
      // in creation order joins the candidates still to come.
      if (!ca.refresh(sprites_, *a)) break;
      contact_grid_.candidates(ca.box, more);
      std::vector<int> rest(candidates.begin() + static_cast<long>(i) + 1, candidates.end());
      for (int m : more)
        if (m > entry) rest.push_back(m);
      std::sort(rest.begin(), rest.end());
      rest.erase(std::unique(rest.begin(), rest.end()), rest.end());
      candidates.swap(rest);
      i = static_cast<size_t>(-1);  // the loop's ++ starts the new list at 0
    }
    if (pending_) return;
  }
}

}  // namespace hp
