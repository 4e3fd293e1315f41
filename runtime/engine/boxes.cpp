/*
 * Turns an entity's mask into a box in the field and tests two such boxes for overlap. CachedBox
 * keeps the last result and recomputes it through mask_box only when the entity no longer matches
 * the values stored with it.
 */
#include "boxes.h"

#include <algorithm>
#include <cmath>

#include "sprites.h"

namespace hp {

bool boxes_overlap(const Box& a, const Box& b) {
  // Edges that only touch don't overlap: a right edge at 10 misses a left edge at 10.
  if (a.r <= b.l || b.r <= a.l || a.b <= b.t || b.b <= a.t) return false;
  if (!a.ellipse && !b.ellipse) return true;
  auto ellipse_rect = [](const Box& e, const Box& r) {
    // Scale space so the ellipse is a unit circle; the rectangle stays one.
    double cx = (e.l + e.r) / 2, cy = (e.t + e.b) / 2, rx = (e.r - e.l) / 2, ry = (e.b - e.t) / 2;
    // The rectangle's point nearest the centre decides; a centre inside it gives distance 0.
    double nx = std::clamp(cx, r.l, r.r), ny = std::clamp(cy, r.t, r.b);
    double dx = (nx - cx) / rx, dy = (ny - cy) / ry;
    return dx * dx + dy * dy < 1.0;
  };
  if (a.ellipse && !b.ellipse) return ellipse_rect(a, b);
  if (!a.ellipse && b.ellipse) return ellipse_rect(b, a);
  // Two ellipses: exact for circles and for ellipses of one shape.
  double acx = (a.l + a.r) / 2, acy = (a.t + a.b) / 2, bcx = (b.l + b.r) / 2, bcy = (b.t + b.b) / 2;
  // Half-sizes add up: circles of radius 10 and 6 with centres 15 apart overlap, as (15/16)² is
  // below 1.
  double sx = (a.r - a.l) / 2 + (b.r - b.l) / 2, sy = (a.b - a.t) / 2 + (b.b - b.t) / 2;
  double dx = (acx - bcx) / sx, dy = (acy - bcy) / sy;
  return dx * dx + dy * dy < 1.0;
}

bool mask_box(const SpriteBank& sprites, const Entity& e, double px, double py, Box& out) {
  double l, t, r, b, ox = 0, oy = 0;
  // Override edges are offsets from the position itself, so no sprite origin is subtracted.
  if (e.has_mask_override) {
    l = e.mask_left;
    t = e.mask_top;
    r = e.mask_right;
    b = e.mask_bottom;
    out.ellipse = e.mask_override_ellipse;
  } else {
    if (e.sprite == no_sprite || !sprites.exists(e.sprite)) return false;
    const Sprite& s = sprites.get(e.sprite);
    l = s.mask.left;
    t = s.mask.top;
    r = s.mask.right;
    b = s.mask.bottom;
    ox = s.xorigin;
    oy = s.yorigin;
    out.ellipse = s.mask.ellipse;
  }
  double x1 = px + (l - ox) * e.image_xscale, x2 = px + (r - ox) * e.image_xscale;
  double y1 = py + (t - oy) * e.image_yscale, y2 = py + (b - oy) * e.image_yscale;
  // A negative scale swaps the edges: 0..32 with origin 16 and scale -1 at x 100 gives 116 and 84.
  out.l = std::min(x1, x2);
  out.r = std::max(x1, x2);
  out.t = std::min(y1, y2);
  out.b = std::max(y1, y2);
  // Requiring a positive size also keeps the ellipse divisions away from zero.
  return out.r > out.l && out.b > out.t;
}

bool CachedBox::refresh(const SpriteBank& sprites, const Entity& e) {
  // A missing mask is remembered too, as valid false.
  if (current(e)) return valid;
  x = e.x;
  y = e.y;
  xscale = e.image_xscale;
  yscale = e.image_yscale;
  sprite = e.sprite;
  override_mask = e.has_mask_override;
  filled = true;
  valid = mask_box(sprites, e, e.x, e.y, box);
  return valid;
}

}  // namespace hp
