// Collision boxes: an entity's mask placed in the field (a rectangle or the
// ellipse inside it), the overlap test of two, and the hashed cells of 64
// pixels that the contact pass and the static index file boxes under.
#pragma once
#include <cmath>

#include "entity.h"

namespace hp {

class SpriteBank;

struct Box {
  bool ellipse = false;
  double l = 0, t = 0, r = 0, b = 0;
};

bool boxes_overlap(const Box& a, const Box& b);

// The mask of e placed at (px, py), scaled with the entity; false when it has
// none (no sprite, or an empty mask).
bool mask_box(const SpriteBank& sprites, const Entity& e, double px, double py, Box& out);

// A box with what it was computed from, so that a move or a change of sprite
// or scale is noticed and the box read again.
struct CachedBox {
  Box box;
  double x = 0, y = 0, xscale = 0, yscale = 0;
  SpriteId sprite = no_sprite;
  bool override_mask = false;
  bool valid = false;
  bool filled = false;
  bool current(const Entity& e) const {
    return filled && x == e.x && y == e.y && xscale == e.image_xscale && yscale == e.image_yscale &&
           sprite == e.sprite && override_mask == e.has_mask_override;
  }
  // Reads the box again when it is out of date; true when the entity has one.
  bool refresh(const SpriteBank& sprites, const Entity& e);
};

// The field hashed into cells. Positions far off the field wrap around, so
// every box has cells; a box wider than the hash covers all of it.
namespace cells {
constexpr double size = 64.0;
constexpr int across = 16;  // covering -256 .. 768 before the wrap
constexpr int down = 12;
constexpr int count = across * down;
struct Range {
  int x0, x1, y0, y1;
};
// The cells a span covers, for any double: one wider than the hash (or not a
// number at all) covers all of it, and cells far out are taken modulo the
// hash before they become ints, so no cast overflows. Inline: every entity's
// box is filed under its cells every frame.
inline void span(double lo, double hi, int n, int& a, int& b) {
  const double c0 = std::floor(lo / size), c1 = std::floor(hi / size);
  if (!std::isfinite(c0) || !std::isfinite(c1) || !(c1 - c0 < n)) {
    a = 0;
    b = n - 1;
    return;
  }
  // fmod of a whole number in int range is its remainder, sign and all.
  if (c0 > -2147483648.0 && c0 < 2147483648.0)
    a = static_cast<int>(c0) % n;
  else
    a = static_cast<int>(std::fmod(c0, static_cast<double>(n)));
  b = a + static_cast<int>(c1 - c0);
}
inline Range of(const Box& b) {
  Range r{};
  span(b.l, b.r, across, r.x0, r.x1);
  span(b.t, b.b, down, r.y0, r.y1);
  return r;
}
inline int index(int cx, int cy) {
  int gx = ((cx % across) + across) % across, gy = ((cy % down) + down) % down;
  return gy * across + gx;
}
template <class F>
void each(const Box& b, F&& f) {
  Range r = of(b);
  for (int cy = r.y0; cy <= r.y1; ++cy)
    for (int cx = r.x0; cx <= r.x1; ++cx) f(index(cx, cy));
}
}  // namespace cells

}  // namespace hp
