/*
 * Answers overlap questions by turning entities into mask boxes and testing those boxes against
 * each other. An entity for which no box can be made overlaps nothing. Queries by kind include
 * derived kinds and skip dead entities; for static kinds with enough instances, candidates come
 * from a cell index cached per kind instead of a full scan.
 */
#include "runtime.h"

#include <algorithm>
#include <cmath>

namespace hp {

bool Runtime::box_of(const Entity& e, double px, double py, Box& out) const {
  return mask_box(sprites_, e, px, py, out);
}

bool Runtime::overlaps(const Entity& a, const Entity& b) const {
  Box ba, bb;
  return box_of(a, a.x, a.y, ba) && box_of(b, b.x, b.y, bb) && boxes_overlap(ba, bb);
}

bool Runtime::point_in(const Entity& e, double px, double py) const {
  Box b;
  if (!box_of(e, e.x, e.y, b)) return false;
  // A point is tested as a box 1e-9 wide, so it goes through the same overlap test as everything
  // else.
  Box p{false, px, py, px + 1e-9, py + 1e-9};
  return boxes_overlap(b, p);
}

namespace {
constexpr int index_threshold = 12;  // fewer instances: a plain scan is cheaper
}  // namespace

const Runtime::StaticIndex& Runtime::static_index(KindId k) const {
  if (static_indexes_.size() < static_cast<size_t>(kinds_.size())) static_indexes_.resize(kinds_.size());
  StaticIndex& ix = static_indexes_[k];
  // Reused only while both the frame phase and the static version match; a change in either
  // rebuilds the cells from the live entities.
  if (ix.phase == phase_ && ix.version == static_version_) return ix;
  ix.phase = phase_;
  ix.version = static_version_;
  ix.cells.assign(cells::count, {});
  for (KindId d : kinds_.info(k).self_and_descendants) {
    if (d >= static_cast<KindId>(by_kind_.size())) continue;
    for (Entity* o : by_kind_[d]) {
      if (!o->alive_) continue;
      Box b;
      if (box_of(*o, o->x, o->y, b)) cells::each(b, [&](int c) { ix.cells[c].push_back(o); });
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
    // An entity spanning several cells comes up more than once, which is harmless here. Serials
    // grow with creation, so if 9 overlaps first and 5 later, 5 replaces it, and a younger
    // candidate is dropped before its box is computed.
    if (o == &e || !o->alive_ || (best && o->serial_ > best->serial_)) return;
    Box ob;
    if (box_of(*o, o->x, o->y, ob) && boxes_overlap(me, ob)) best = o;
  };
  size_t stored = 0;  // dead ones included: only a hint of the size
  if (kinds_.info(k).static_hint)
    for (KindId d : kinds_.info(k).self_and_descendants)
      if (d < static_cast<KindId>(by_kind_.size())) stored += by_kind_[d].size();
  if (stored >= index_threshold) {
    // Candidates from the index; every one is checked against its box as it is now.
    const StaticIndex& ix = static_index(k);
    cells::each(me, [&](int c) {
      for (Entity* o : ix.cells[c]) consider(o);
    });
    return best;
  }
  for (KindId d : kinds_.info(k).self_and_descendants)
    if (d < static_cast<KindId>(by_kind_.size()))
      for (Entity* o : by_kind_[d]) consider(o);
  return best;
}

bool Runtime::place_empty(const Entity& e, double px, double py) const {
  Box me;
  // Without a box there is nothing to collide, so the place counts as empty.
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
  for (Entity* o : all(k))
    if (point_in(*o, px, py)) return o;
  return nullptr;
}

Entity* Runtime::collision_circle(double cx, double cy, double r, KindId k) const {
  if (k < 0 || k >= kinds_.size()) return nullptr;
  // The true flag marks a round box, given by its bounding square: centre (100, 50) with radius 8
  // spans 92 to 108 and 42 to 58.
  Box c{true, cx - r, cy - r, cx + r, cy + r};
  for (Entity* o : all(k)) {
    Box ob;
    if (box_of(*o, o->x, o->y, ob) && boxes_overlap(c, ob)) return o;
  }
  return nullptr;
}

}  // namespace hp
