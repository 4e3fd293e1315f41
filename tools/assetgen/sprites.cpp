// Every sprite of the game, drawn with the shapes of canvas.h. Light comes
// from the top-left everywhere; every kind differs in outline or pattern, not
// only in colour, so it reads in grey-scale too.
#include <cstdint>

#include "catalogue.h"

namespace assetgen {

namespace {

// ---- palette -------------------------------------------------------------
const Col kRed = hex(0xe4453a);
const Col kGold = hex(0xf3bb2e);
const Col kBlue = hex(0x3b82e0);
const Col kPurple = hex(0x8d52cf);
const Col kCream = hex(0xf1e3bf);
const Col kGreen = hex(0x5cbf45);
const Col kSkin = hex(0xf4c39c);
const Col kHelmet = hex(0xf6a623);
const Col kShirt = hex(0x3c7bd6);
const Col kTrousers = hex(0x2e3d5e);
const Col kInk = hex(0x1c2230);
const Col kWhite = hex(0xffffff);
const Col kSteel = hex(0xb9c3ce);

// Deterministic pseudo-random numbers, so builds are reproducible.
struct Rng {
  uint32_t s;
  // The added 1 keeps seed 0 from giving a zero state, from which the xorshift below would return
  // zero for ever.
  explicit Rng(uint32_t seed) : s(seed * 2654435761u + 1) {}
  float next() {
    s ^= s << 13, s ^= s >> 17, s ^= s << 5;
    // Takes the low 24 bits, which a float holds exactly, so the result is at least 0 and stays
    // below 1. range(a, b) relies on that to stay between its ends.
    return float(s & 0xffffff) / float(0x1000000);
  }
  float range(float a, float b) { return a + (b - a) * next(); }
};

// The leading flag tells an ellipse from a rectangle. The four numbers are the left, top, right
// and bottom edges in the sprite's own pixels, for both kinds.
Mask ellipse_mask(int l, int t, int r, int b) { return {true, l, t, r, b}; }
Mask rect_mask(int l, int t, int r, int b) { return {false, l, t, r, b}; }

SpriteDef def(std::string name, int w, int h, int frames, int ox, int oy, Mask m,
              std::function<void(Canvas&, int)> draw) {
  // The numbers are frame width and height, the frame count and the origin. The drawing function
  // is only stored here; it takes a canvas and the frame number when it is called.
  return {std::move(name), w, h, frames, ox, oy, m, std::move(draw)};
}

Polygon star(float cx, float cy, float ro, float ri, int points, float rot = -kPi / 2) {
  Polygon p;
  for (int i = 0; i < points * 2; ++i) {
    // Corners alternate between the outer and inner radius, so a star of 4 points has 8 corners,
    // 45 degrees apart. As y grows downward, the default turn of -pi/2 puts the first point at the
    // top.
    float a = rot + i * kPi / points, r = (i & 1) ? ri : ro;
    p.p.push_back({cx + r * std::cos(a), cy + r * std::sin(a)});
  }
  return p;
}

Polygon regular(float cx, float cy, float r, int n, float rot = 0) {
  Polygon p;
  for (int i = 0; i < n; ++i) {
    // With rot at 0 the first corner lies straight to the right of the centre. The blue ball's
    // chips pass their own angle, so that one corner points outward to the rim.
    float a = rot + i * 2 * kPi / n;
    p.p.push_back({cx + r * std::cos(a), cy + r * std::sin(a)});
  }
  return p;
}

// Nonuniform resample of a whole canvas (used to squash the fallen player).
Canvas squash(const Canvas& src, float sx, float sy, float ax, float ay) {
  Canvas out(src.width(), src.height());
  for (int y = 0; y < out.height(); ++y)
    for (int x = 0; x < out.width(); ++x) {
      // Works backwards: each target pixel's centre is mapped to the place in the source it comes
      // from, with (ax, ay) staying put. With sy = 0.5 and ay = 48, row 24 reads from 0.5, halfway
      // between source rows 0 and 1, while row 23 reads from -1.5 and stays blank. sx and sy must
      // not be zero.
      float qx = (x + 0.5f - ax) / sx + ax - 0.5f, qy = (y + 0.5f - ay) / sy + ay - 0.5f;
      int ix = int(std::floor(qx)), iy = int(std::floor(qy));
      float fx = qx - ix, fy = qy - iy, r = 0, g = 0, b = 0, a = 0;
      for (int k = 0; k < 4; ++k) {
        int X = ix + (k & 1), Y = iy + (k >> 1);
        // Neighbours outside the source add nothing, as if they were transparent, so the picture's
        // border fades out and is not smeared.
        if (X < 0 || Y < 0 || X >= src.width() || Y >= src.height()) continue;
        float w = ((k & 1) ? fx : 1 - fx) * ((k >> 1) ? fy : 1 - fy);
        const Col& p = src.at(X, Y);
        // Colours are weighted by their alpha and divided by the total alpha below. Averaging them
        // plainly would let the colour of clear pixels bleed into the edges.
        r += p.r * p.a * w, g += p.g * p.a * w, b += p.b * p.a * w, a += p.a * w;
      }
      // The threshold also prevents a division by zero; a pixel that gathers no alpha keeps the
      // value the new canvas gave it.
      if (a > 1e-5f) out.at(x, y) = {r / a, g / a, b / a, a};
    }
  return out;
}

// ---- balls -----------------------------------------------------------------

Circle ball_disc(const Canvas& c) { return {c.width() * 0.5f, c.height() * 0.5f, c.width() * 0.5f - 0.6f}; }

// The sizes come from the canvas, so one routine serves the 64, 40 and 24 pixel balls: the radius
// is 31.4, 19.4 or 11.4.
void red_ball(Canvas& c) { glossy(c, ball_disc(c), {kRed, 2, c.width() * 0.14f}); }

void gold_ball(Canvas& c) {
  Circle d = ball_disc(c);
  glossy(c, d, {kGold, 2, 7});
  // An embossed ring and a four-point glint mark it as treasure in grey too.
  fill(c, intersect(stroke(Circle{d.cx, d.cy, d.r * 0.66f}, 2.0f), d), shade(kGold, 0.7f));
  // A thin light ring, shifted 0.8 px down and right on top of the dark one, makes the groove look
  // pressed in by light from the top left.
  fill(c, intersect(stroke(Circle{d.cx + 0.8f, d.cy + 0.8f, d.r * 0.66f}, 1.0f), d),
       with_alpha(shade(kGold, 1.5f), 0.8f));
  fill(c, star(d.cx - d.r * 0.38f, d.cy - d.r * 0.4f, d.r * 0.36f, d.r * 0.07f, 4), kWhite);
  fill(c, star(d.cx + d.r * 0.35f, d.cy + d.r * 0.15f, d.r * 0.17f, d.r * 0.04f, 4), with_alpha(kWhite, 0.85f));
}

// hp is the frame number and counts damage, not health: 0 is the whole ball and 5 the most broken
// one.
void blue_ball(Canvas& c, int hp) {
  Circle d = ball_disc(c);
  glossy(c, d, {kBlue, 2, 7});
  // Armour band: a darker equator ring with rivets, so it differs from the
  // plain red ball whatever the colour vision.
  auto band = intersect(stroke(Circle{d.cx, d.cy, d.r * 0.64f}, 3.0f), d);
  fill(c, band, shade(kBlue, 0.55f));
  fill(c, stroke(Circle{d.cx - 0.7f, d.cy - 0.7f, d.r * 0.64f - 2.0f}, 0.9f), with_alpha(shade(kBlue, 1.5f), 0.7f));
  for (int i = 0; i < 8; ++i) {
    // The offset of pi/8 puts the eight rivets at 22.5, 67.5 degrees and so on, which keeps them
    // off the vertical and horizontal axes.
    float a = i * kPi / 4 + kPi / 8;
    fill(c, Circle{d.cx + d.r * 0.64f * std::cos(a), d.cy + d.r * 0.64f * std::sin(a), 1.6f}, shade(kBlue, 1.45f));
  }
  if (hp <= 0) return;
  // Cracks: random walks from fixed starting points, more and longer per hit.
  Rng rng(41);
  // The fixed seed gives every damage frame the same start, so the first crack follows one path
  // and only runs further as hp grows. Later cracks can begin elsewhere from frame to frame,
  // because a longer walk has used up more random numbers.
  const Col crack = shade(kBlue, 0.3f), edge = with_alpha(shade(kBlue, 1.6f), 0.8f);
  // hp 1 gives two cracks of up to 4 steps; hp 5 gives six of up to 12.
  int cracks = std::min(6, 1 + hp);
  for (int k = 0; k < cracks; ++k) {
    float a = rng.range(0, 2 * kPi);
    float x = d.cx + std::cos(a) * d.r * 0.98f, y = d.cy + std::sin(a) * d.r * 0.98f;
    // a + pi points from the rim straight at the centre; up to half a radian either way keeps the
    // cracks from all meeting there.
    float dir = a + kPi + rng.range(-0.5f, 0.5f);
    int steps = 2 + hp * 2;
    for (int s = 0; s < steps; ++s) {
      float len = rng.range(3.5f, 6.0f);
      float nx = x + std::cos(dir) * len, ny = y + std::sin(dir) * len;
      // A walk that would come within a pixel of the rim, or cross it, ends there, so a crack can
      // have fewer steps than planned.
      if (std::hypot(nx - d.cx, ny - d.cy) > d.r - 1) break;
      float w = std::max(0.55f, 1.3f - s * 0.12f) * (hp >= 4 ? 1.2f : 1.0f);
      // The light edge goes first, 0.9 px down and right, so that the dark crack drawn next covers
      // all but a sliver of it and looks cut in.
      fill(c, intersect(Segment{x + 0.9f, y + 0.9f, nx + 0.9f, ny + 0.9f, w * 0.6f}, d), edge);
      fill(c, intersect(Segment{x, y, nx, ny, w}, d), crack);
      x = nx, y = ny;
      dir += rng.range(-0.7f, 0.7f);
    }
  }
  if (hp >= 5) {
    // Missing chips at the rim: the ball is about to go.
    for (int k = 0; k < 4; ++k) {
      float a = k * kPi / 2 + 0.6f;
      // Small triangles centred at 0.86 of the radius and clipped to the disc. They are painted
      // dark, not cut out, so the ball's outline and its transparent area stay the same.
      Polygon chip = regular(d.cx + std::cos(a) * d.r * 0.86f, d.cy + std::sin(a) * d.r * 0.86f, 5, 3, a);
      fill(c, intersect(chip, d), hex(0x14223a));
    }
  }
}

void purple_ball(Canvas& c) {
  Circle d = ball_disc(c);
  glossy(c, d, {kPurple, 2, d.r * 0.2f, false});
  // Diamond facets: alternate cells lit and shaded, with bright seams.
  float cell = std::max(5.0f, d.r * 0.55f);
  Circle inner{d.cx, d.cy, d.r - 2.0f};
  fill_with(c, inner, [&](float x, float y, float) {
    // u and v run along the two diagonals, so whole numbers of them mark diamond cells and not
    // upright squares. At the 64 px size a cell is 0.55 * 31.4, about 17.3, in these units.
    float u = (x - d.cx + y - d.cy) / cell, v = (x - d.cx - (y - d.cy)) / cell;
    float fu = u - std::floor(u), fv = v - std::floor(v);
    // Taking floor before the cast makes cells left of or above the centre count down evenly, and
    // & 1 works for negative numbers too, so the chequer pattern runs through the centre unbroken.
    int parity = (int(std::floor(u)) + int(std::floor(v))) & 1;
    float seam = std::min(std::min(fu, 1 - fu), std::min(fv, 1 - fv)) * cell;
    Col base = parity ? with_alpha(hex(0x000000), 0.28f) : with_alpha(hex(0xffffff), 0.16f);
    // seam is the distance to the nearest cell border: the bright line is full up to 0.2 and gone
    // from 1.1 on, which gives it a soft edge.
    float s = 1 - smoothstep(0.2f, 1.1f, seam);
    return mix(base, with_alpha(shade(kPurple, 1.7f), 0.85f), s);
  });
  Ellipse hl{d.cx - d.r * 0.35f, d.cy - d.r * 0.42f, d.r * 0.28f, d.r * 0.16f};
  fill(c, rotated(hl, hl.cx, hl.cy, -0.6f), with_alpha(kWhite, 0.6f));
}

// The small purple ball is fast and small: a light rim inside a dark line
// keeps it visible on dark skies and light ones alike.
void small_purple_ball(Canvas& c) {
  Circle d = ball_disc(c);
  fill(c, d, kInk);
  fill(c, Circle{d.cx, d.cy, d.r - 1.2f}, with_alpha(kWhite, 0.95f));
  // At 20 px wide the discs have radii 9.4, 8.2 and 6.2: a dark line of 1.2 px, a white rim of 2
  // px, then the purple body.
  Circle in{d.cx, d.cy, d.r - 3.2f};
  glossy(c, in, {shade(kPurple, 1.2f), 1.2f, in.r * 0.25f, false});
  fill(c, Circle{in.cx - in.r * 0.35f, in.cy - in.r * 0.4f, in.r * 0.28f}, with_alpha(kWhite, 0.7f));
}

void jitter_ball(Canvas& c) {
  red_ball(c);
  Circle d = ball_disc(c);
  Polygon zig = star(d.cx, d.cy, d.r * 0.8f, d.r * 0.55f, 9);
  // The dark zigzag is wider and goes first, so it remains visible on both sides of the white one.
  // Many sprites below outline their lines in this order.
  fill(c, stroke(zig, 2.4f), shade(kRed, 0.45f));
  fill(c, stroke(zig, 1.3f), kWhite);
}

// ---- egg, monster ---------------------------------------------------------------

Polygon egg_shape(float cx, float bottom, float rx, float h) {
  Polygon p;
  // Point 0 is the top and the points go round from there. The width factor rises from 0.8 at the
  // top to 1.0 at the bottom: at t = pi/3 it is 0.85 and at 2 * pi/3 it is 0.95, so the lower half
  // is fatter.
  float cy = bottom - h * 0.5f, ry = h * 0.5f;
  for (int i = 0; i < 72; ++i) {
    float t = i * 2 * kPi / 72;
    float w = 0.9f - 0.1f * std::cos(t);  // narrower at the top
    p.p.push_back({cx + rx * std::sin(t) * w, cy - ry * std::cos(t)});
  }
  return p;
}

void egg(Canvas& c, int f) {
  // The rocking cycle: upright, tilted one way, upright, tilted the other way. It has four
  // entries, so the sprite must not have more frames than that.
  const float angles[4] = {0.0f, 0.13f, 0.0f, -0.13f};
  Canvas e(44, 52);
  Polygon shape = egg_shape(22, 51.2f, 19.5f, 49);
  glossy(e, shape, {kCream, 2, 5});
  Rng rng(7);
  // Speckles are clipped to a slightly smaller egg, which leaves the rim and its shading clear of
  // them.
  auto shell = inset(shape, 2.4f);
  for (int i = 0; i < 16; ++i) {
    float x = rng.range(8, 36), y = rng.range(8, 46);
    float r = rng.range(1.0f, 2.3f);
    fill(e, intersect(Ellipse{x, y, r * 1.2f, r}, shell), with_alpha(hex(0x9c7a4a), 0.75f));
  }
  // The egg is drawn upright on its own canvas and then turned about (22, 51), its lowest point,
  // so it rocks on the floor and does not spin about its middle.
  c.draw_transformed(e, 22, 51, 22, 51, angles[f], 1.0f);
}

void monster(Canvas& c, int f) {
  // Frame 0 stretched tall, frame 1 squashed on landing: the hop.
  float squash = f ? 0.84f : 1.0f;
  // Only the top moves: it is at 3 in frame 0 and at 6.84 in frame 1, while the bottom stays at
  // 26.5, so the feet keep their height.
  float top = 27 - 24 * squash, bottom = 26.5f;
  // Feet first, so the body sits on them.
  float spread = f ? 8.5f : 5.5f;
  glossy(c, Ellipse{14 - spread, 25.4f, 4.5f, 2.6f}, {shade(kGreen, 0.7f), 1.5f, 1.5f, false});
  glossy(c, Ellipse{14 + spread, 25.4f, 4.5f, 2.6f}, {shade(kGreen, 0.7f), 1.5f, 1.5f, false});
  // Two horns break the round silhouette.
  fill(c, Polygon{{{6, top + 6}, {4, top - 1}, {10, top + 3}}}, shade(kGreen, 0.5f));
  fill(c, Polygon{{{22, top + 6}, {24, top - 1}, {18, top + 3}}}, shade(kGreen, 0.5f));
  glossy(c, RoundRect{2.5f, top + 1, 25.5f, bottom, 9.5f}, {kGreen, 2, 3});
  // Eyes and mouth are measured from the top of the body, so they sink with it when it is
  // squashed: the eyes go from y 11.5 to about 15.3.
  float ey = top + 8.5f;
  for (float ex : {9.5f, 18.5f}) {
    fill(c, Circle{ex, ey, 4.2f}, shade(kGreen, 0.4f));
    fill(c, Circle{ex, ey, 3.4f}, kWhite);
    fill(c, Circle{ex + 0.9f, ey + 0.6f, 1.8f}, kInk);
    fill(c, Circle{ex + 0.2f, ey - 0.4f, 0.7f}, kWhite);
  }
  float my = ey + 6.5f;
  fill(c, Ellipse{14, my, f ? 5.0f : 4.0f, f ? 1.6f : 2.3f}, hex(0x2a1a1a));
  fill(c, Polygon{{{11.5f, my - 1.2f}, {12.8f, my + 0.8f}, {13.9f, my - 1.2f}}}, kWhite);
  fill(c, Polygon{{{14.6f, my - 1.2f}, {15.8f, my + 0.8f}, {16.9f, my - 1.2f}}}, kWhite);
}

// ---- player ------------------------------------------------------------------

enum class Face { Front, Left, Right };
enum class Eyes { Open, Closed, Dead };

// Head with helmet, centred at (cx, cy), s = scale (1 for the 32 x 48 player).
void head(Canvas& c, float cx, float cy, float s, Face face, Eyes eyes) {
  // A sideways glance in pixels. The eyes shift by all of it, the brim by half, and lamp and nose
  // by more than the eyes, which makes the round head seem turned.
  float look = face == Face::Right ? 1.4f : face == Face::Left ? -1.4f : 0.0f;
  glossy(c, Circle{cx, cy + 1 * s, 8.2f * s}, {kSkin, 1.6f * s, 2.5f * s, false});
  // Helmet dome with a brim; a lamp disc on the front makes it read as a helmet.
  auto dome = intersect(Circle{cx, cy - 0.5f * s, 9.4f * s},
                        RoundRect{cx - 12 * s, cy - 12 * s, cx + 12 * s, cy + 0.2f * s, 0});
  glossy(c, dome, {kHelmet, 1.8f * s, 2.5f * s});
  fill(c, RoundRect{cx - 10.5f * s + look * 0.5f, cy - 1.3f * s, cx + 10.5f * s + look * 0.5f, cy + 1.6f * s, 1.4f * s},
       shade(kHelmet, 0.55f));
  fill(c, RoundRect{cx - 9.8f * s + look * 0.5f, cy - 0.8f * s, cx + 9.8f * s + look * 0.5f, cy + 0.6f * s, 0.7f * s},
       shade(kHelmet, 0.95f));
  float lx = cx + look * 1.6f * s;
  fill(c, Circle{lx, cy - 5.3f * s, 2.4f * s}, shade(kHelmet, 0.5f));
  fill(c, Circle{lx, cy - 5.3f * s, 1.6f * s}, hex(0xfff6c8));
  float ey = cy + 3.6f * s;
  // Nose, eye glints, cheeks and mouth need a scale of at least 1. The 16 px lives icon draws the
  // head at 0.68, where such details would only blur.
  if (face != Face::Front && s >= 1) {
    float nx = cx + look * 5.6f * s;
    glossy(c, Circle{nx, ey + 1.6f * s, 1.8f * s}, {shade(kSkin, 0.95f), 0.9f * s, 1, false});
  }
  for (float side : {-1.0f, 1.0f}) {
    float ex = cx + side * 3.2f * s + look * s;
    if (eyes == Eyes::Open) {
      fill(c, Ellipse{ex, ey, 1.3f * s, 1.8f * s}, kInk);
      if (s >= 1) fill(c, Circle{ex - 0.4f * s, ey - 0.7f * s, 0.5f * s}, kWhite);
    } else if (eyes == Eyes::Closed) {
      fill(c, Segment{ex - 1.4f * s, ey, ex + 1.4f * s, ey, 0.6f * s}, kInk);
    } else {
      fill(c, Segment{ex - 1.5f * s, ey - 1.5f * s, ex + 1.5f * s, ey + 1.5f * s, 0.6f * s}, kInk);
      fill(c, Segment{ex - 1.5f * s, ey + 1.5f * s, ex + 1.5f * s, ey - 1.5f * s, 0.6f * s}, kInk);
    }
  }
  // The smile is the bottom of a ring: its lowest point lies at ey + 3.8, and the box keeps only
  // what is below ey + 2.4. A knocked-out face gets an open mouth instead.
  if (s >= 1) {
    fill(c, Circle{cx - 5.4f * s + look, ey + 2.3f * s, 1.2f * s}, with_alpha(hex(0xf07a7a), 0.55f));
    fill(c, Circle{cx + 5.4f * s + look, ey + 2.3f * s, 1.2f * s}, with_alpha(hex(0xf07a7a), 0.55f));
    if (eyes == Eyes::Dead)
      fill(c, Ellipse{cx + look, ey + 3.8f * s, 1.6f * s, 1.2f * s}, hex(0x7a2a2a));
    else
      fill(c,
           intersect(stroke(Circle{cx + look, ey + 1.2f * s, 2.6f * s}, 0.9f * s),
                     RoundRect{cx - 4 * s, ey + 2.4f * s, cx + 4 * s, ey + 5 * s, 0}),
           hex(0x7a2a2a));
  }
}

// The full player. phase: walk phase in [0, 1) or negative for standing.
void player(Canvas& c, Face face, float phase, float breathe, Eyes eyes) {
  // Four poses: stride, passing, opposite stride, passing (raised a pixel).
  static const float kSwing[4] = {1.0f, 0.25f, -1.0f, -0.25f};
  // The small addition keeps a phase that lands just under a quarter from falling back into the
  // pose before it, and & 3 wraps the index. Phases 0, 0.25, 0.5 and 0.75 give poses 0 to 3.
  int pose = phase >= 0 ? int(phase * 4 + 0.01f) & 3 : 0;
  float swing = phase >= 0 ? kSwing[pose] * 1.2f : 0.0f;
  // Since y grows downward, -1 lifts the body in the two passing poses, while a positive breathe
  // lowers it when standing.
  float bob = phase >= 0 ? ((pose & 1) ? -1.0f : 0.0f) : breathe;
  float dir = face == Face::Left ? -1.0f : 1.0f;
  // The hip moves with the bob but the feet stay at a fixed y, so the legs stretch or shorten and
  // the shoes keep to the floor.
  float hipy = 35 + bob;
  // Back leg, back arm, body, front leg, front arm.
  auto leg = [&](float off, float shadek) {
    float fx = 16 + off * 4.5f * (face == Face::Front ? 0 : 1) + (face == Face::Front ? (off > 0 ? 3.5f : -3.5f) : 0);
    float hx = 16 + (face == Face::Front ? (off > 0 ? 3 : -3) : off * 1.2f);
    fill(c, Segment{hx, hipy, fx, 44.5f, 2.6f}, shade(kTrousers, 0.55f * shadek));
    fill(c, Segment{hx, hipy, fx, 44.5f, 1.8f}, shade(kTrousers, shadek));
    glossy(c, Ellipse{fx + dir * (face == Face::Front ? 0 : 1.2f), 45.6f, 3.6f, 2.2f},
           {shade(hex(0x6b4426), shadek), 1.2f, 1, false});
  };
  auto arm = [&](float off, float shadek) {
    // In profile the hand swings up to 4.8 px from the shoulder. From the front only the sign of
    // off matters: it picks the side of the body on which the arm hangs.
    float sx = 16 + (face == Face::Front ? (off > 0 ? 7 : -7) : -off * 1.5f);
    float hx = sx + (face == Face::Front ? (off > 0 ? 1 : -1) : off * 4.0f), hy = 31.5f + bob;
    fill(c, Segment{sx, 24.5f + bob, hx, hy, 2.3f}, shade(kShirt, 0.5f * shadek));
    fill(c, Segment{sx, 24.5f + bob, hx, hy, 1.5f}, shade(kShirt, shadek));
    glossy(c, Circle{hx, hy + 0.8f, 2.1f}, {shade(kSkin, shadek), 1.0f, 1, false});
  };
  // Parts are painted from back to front, the far ones at 0.8 brightness. Each arm gets the
  // opposite sign to the leg on its own side, as in a natural walk.
  leg(-swing, 0.8f);
  if (face != Face::Front) arm(swing, 0.8f);
  fill(c, RoundRect{13, 19 + bob, 19, 23 + bob, 1}, shade(kSkin, 0.8f));  // neck
  glossy(c, RoundRect{8.5f, 21 + bob, 23.5f, 37 + bob, 4}, {kShirt, 1.8f, 2.5f, false});
  // Belt with a buckle and a collar give the torso a clear top and bottom.
  fill(c, RoundRect{8.8f, 32 + bob, 23.2f, 34.5f + bob, 0.8f}, hex(0x3a2a20));
  fill(c, RoundRect{14.6f, 31.8f + bob, 17.4f, 34.7f + bob, 0.6f}, hex(0xe8c860));
  fill(c, Polygon{{{12.5f, 21.5f + bob}, {16, 25 + bob}, {19.5f, 21.5f + bob}}}, hex(0xeaeef4));
  leg(swing, 1.0f);
  if (face != Face::Front)
    arm(-swing, 1.0f);
  else {
    arm(-1, 1.0f);
    arm(1, 1.0f);
  }
  head(c, 16 + (face == Face::Front ? 0 : dir * 0.5f), 12 + bob, 1.0f, face, eyes);
}

// Four frames make one full stride: f / 4 selects the poses in turn, and the cycle then starts
// again.
void player_walk(Canvas& c, int f, Face face) { player(c, face, f / 4.0f, 0, Eyes::Open); }

// Frame 1 lowers the body by a pixel and shuts the eyes, so the two frames together show a breath
// and a blink.
void player_still(Canvas& c, int f) { player(c, Face::Front, -1, f ? 1.0f : 0.0f, f ? Eyes::Closed : Eyes::Open); }

void player_death(Canvas& c, int f) {
  if (f == 0) {
    // Dizzy: knocked-out face, tilted, with stars circling.
    Canvas p(32, 48);
    player(p, Face::Front, -1, 1.0f, Eyes::Dead);
    // Tilted about a point between the feet and shrunk a little. Turning the finished picture, not
    // its parts, keeps the pose intact.
    c.draw_transformed(p, 16, 47, 16, 47.5f, -0.16f, 0.94f);
    for (int i = 0; i < 3; ++i) {
      float a = i * 2 * kPi / 3 + 0.4f;
      // Three stars, 120 degrees apart, on a flat ellipse 11 px wide and 3 px high to each side of
      // its centre, which looks like a ring seen from the side.
      float x = 16 + 11 * std::cos(a), y = 6 + 3 * std::sin(a);
      fill(c, star(x, y, 3.0f, 1.2f, 5), hex(0xffe04a));
      fill(c, stroke(star(x, y, 3.0f, 1.2f, 5), 0.8f), hex(0x8a6a10));
    }
  } else {
    // Flattened on the floor.
    Canvas p(32, 48);
    player(p, Face::Front, -1, 0, Eyes::Dead);
    // Half the height with the bottom edge held at 48, so the figure lies flat on the floor and
    // its picture ends at about y 24. The two stars at y 20 and 17 hang above it.
    c.draw(squash(p, 1.0f, 0.5f, 16, 48), 0, 0);
    fill(c, Ellipse{16, 47, 14, 1.2f}, with_alpha(hex(0x000000), 0.3f));
    for (int i = 0; i < 2; ++i) {
      float x = 9 + 14 * i;
      fill(c, star(x, 20 - 3 * i, 3.0f, 1.2f, 5), hex(0xffe04a));
      fill(c, stroke(star(x, 20 - 3 * i, 3.0f, 1.2f, 5), 0.8f), hex(0x8a6a10));
    }
  }
}

// ---- hook --------------------------------------------------------------------

void hook_tip(Canvas& c) {
  glossy(c, Segment{6, 8, 6, 17, 1.6f}, {kSteel, 1.0f, 1.0f, false});
  // The notch at y 7.5 lies higher than the two tips at y 10, which gives the head its barbs. The
  // shaft is drawn first, so the head covers its upper end.
  Polygon head{{{6, 0.3f}, {11.6f, 10}, {6, 7.5f}, {0.4f, 10}}};
  glossy(c, head, {kSteel, 1.4f, 1.5f, false});
  fill(c, Polygon{{{6, 1.8f}, {8.5f, 7.2f}, {6, 6.2f}}}, with_alpha(kWhite, 0.7f));
}

void hook_chain(Canvas& c) {
  // The link spans y -0.9 + 1 to 7.9, almost the full 8 px of the sprite, so copies set 8 px apart
  // nearly touch.
  Ellipse link{3, 4, 2.0f, 3.9f};
  fill(c, stroke(link, 2.0f), shade(kSteel, 0.45f));
  fill(c, stroke(link, 1.1f), kSteel);
  fill(c, intersect(stroke(link, 0.6f), RoundRect{0, 0, 3, 4, 0}), kWhite);
}

// ---- items -------------------------------------------------------------------

void coin(Canvas& c, int f) {
  // Eight frames are half a turn: the width shrinks to nothing at frame 4 and grows again as the
  // cosine turns negative. A ninth frame would look like frame 0, so the loop has no jump.
  float w = std::cos(f * kPi / 8);
  // The floor of 1.2 keeps a thin edge in view at frame 4, where the true width would be zero.
  float rx = std::max(1.2f, 7.0f * std::fabs(w)), ry = 7.0f;
  // The coin's edge shows as a darker band when it turns sideways.
  if (std::fabs(w) < 0.95f) glossy(c, Ellipse{8 + 0.9f, 8, rx, ry}, {shade(kGold, 0.6f), 1.0f, 1.0f, false});
  glossy(c, Ellipse{8, 8, rx, ry}, {kGold, 1.4f, 1.5f});
  // Frames 3, 4 and 5 are too narrow for the ring and bar: at frame 3 the half-width is only about
  // 2.7.
  if (rx > 3) {
    fill(c, stroke(Ellipse{8, 8, rx * 0.6f, ry * 0.6f}, 1.0f), shade(kGold, 0.62f));
    fill(c, Segment{8, 5.6f, 8, 10.4f, std::max(0.5f, 0.9f * std::fabs(w))}, shade(kGold, 0.62f));
  }
}

void fruit(Canvas& c, int f) {
  // Here a frame is a kind of fruit, not a step of an animation. Numbers 0 to 4 have their own
  // case and the rest gives the strawberry, so a new fruit needs a case and a higher frame count
  // in the catalogue.
  switch (f) {
    case 0:  // cherries
      fill(c, Segment{5.5f, 11, 10, 2.5f, 0.7f}, hex(0x4e7a2a));
      fill(c, Segment{12.5f, 12, 10, 2.5f, 0.7f}, hex(0x4e7a2a));
      fill(c, Ellipse{12.5f, 3, 3, 1.5f}, hex(0x6fb03a));
      glossy(c, Circle{5.5f, 12.5f, 4.3f}, {hex(0xd8243a), 1.3f, 1.5f});
      glossy(c, Circle{12.5f, 13, 4.3f}, {hex(0xd8243a), 1.3f, 1.5f});
      break;
    case 1:  // green apple
      glossy(c, unite(Circle{6.8f, 10.5f, 6.2f}, Circle{11.2f, 10.5f, 6.2f}), {hex(0x8fcf3a), 1.5f, 2});
      fill(c, Segment{9, 5, 10, 1.5f, 0.8f}, hex(0x6b4a2a));
      fill(c, rotated(Ellipse{13, 3.5f, 3, 1.4f}, 13, 3.5f, -0.5f), hex(0x3f8a2a));
      break;
    case 2:  // banana: a crescent
      // A disc with a second, shifted disc cut out of it leaves the crescent; the two small brown
      // dots then mark its ends.
      glossy(c, subtract(Circle{6, 5, 11}, Circle{3.5f, 1.5f, 9.5f}), {hex(0xf5d33a), 1.3f, 1.5f});
      fill(c, Circle{16.2f, 6.3f, 1.0f}, hex(0x5a4020));
      fill(c, Circle{1.6f, 15.5f, 1.0f}, hex(0x5a4020));
      break;
    case 3:  // grapes
      fill(c, Segment{9, 1, 9, 4, 0.7f}, hex(0x6b4a2a));
      for (auto [x, y] : std::vector<std::pair<float, float>>{{5, 6},
                                                              {9, 6},
                                                              {13, 6},
                                                              {7, 9.5f},
                                                              {11, 9.5f},
                                                              {5, 9.5f},
                                                              {13, 9.5f},
                                                              {9, 13},
                                                              {7, 13},
                                                              {11, 13},
                                                              {9, 16}})
        glossy(c, Circle{x, y, 2.5f}, {hex(0x7a4fb0), 1.0f, 1.0f});
      break;
    case 4:  // orange with dimples and a leaf
      glossy(c, Circle{9, 10, 7.3f}, {hex(0xf58a1f), 1.5f, 2});
      for (auto [x, y] : std::vector<std::pair<float, float>>{{7, 9}, {11, 12}, {12, 8}, {7, 13}, {9.5f, 10.5f}})
        fill(c, Circle{x, y, 0.5f}, with_alpha(shade(hex(0xf58a1f), 0.7f), 0.8f));
      fill(c, rotated(Ellipse{11.5f, 2.8f, 3, 1.5f}, 11.5f, 2.8f, -0.4f), hex(0x3f8a2a));
      break;
    default: {  // strawberry
      Polygon berry{{{2, 6}, {5, 3.5f}, {9, 3.2f}, {13, 3.5f}, {16, 6}, {14.5f, 11}, {9, 17}, {3.5f, 11}}};
      glossy(c, berry, {hex(0xe8333f), 1.4f, 1.5f});
      for (auto [x, y] : std::vector<std::pair<float, float>>{
               {6, 7}, {9, 6.5f}, {12, 7}, {7.5f, 10}, {10.5f, 10}, {9, 13}, {5, 9.5f}, {13, 9.5f}})
        fill(c, Ellipse{x, y, 0.55f, 0.8f}, hex(0xfff0a0));
      // The leaves go on last, over the berry's top edge; the turn of pi/2 makes one of the five
      // points hang down.
      fill(c, star(9, 3.2f, 4.5f, 1.5f, 5, kPi / 2), hex(0x3f9a2a));
      break;
    }
  }
}

void burst(Canvas& c, int f) {
  // Expanding ring of sparks that thins and fades; clean at 10x.
  float t = f / 3.0f;
  // Over frames 0 to 3 the radius grows from 6 to 14.5 and the opacity falls from 1 to 0.35, while
  // the ring's stroke thins from 2.6 to 1.
  float r = 6 + t * 8.5f, alpha = 1 - t * 0.65f;
  Col warm = hex(0xfff2a8), core = kWhite;
  fill(c, stroke(Circle{16, 16, r}, 2.6f - t * 1.6f), with_alpha(warm, alpha * 0.85f));
  for (int i = 0; i < 8; ++i) {
    // Odd frames are turned by 0.2 radians, so the eight sparks flicker and do not just slide
    // outward.
    float a = i * kPi / 4 + (f & 1) * 0.2f;
    // Both ends move out, the inner one faster: a spark is 6 px long in frame 0 and 2.5 px in
    // frame 3.
    float r0 = r - 2 + t * 2, r1 = r + 4 - t * 1.5f;
    fill(c,
         Segment{16 + r0 * std::cos(a), 16 + r0 * std::sin(a), 16 + r1 * std::cos(a), 16 + r1 * std::sin(a),
                 1.3f - t * 0.5f},
         with_alpha(core, alpha));
  }
  if (f == 0) fill(c, Circle{16, 16, 4.5f}, with_alpha(core, 0.9f));
}

void spark(Canvas& c, int f) {
  // Frame 1 is smaller and turned by 45 degrees, so switching between the two frames twinkles.
  fill(c, star(3, 3, f ? 2.4f : 3.0f, 0.8f, 4, f ? kPi / 4 : -kPi / 2), hex(0xfff2a8));
  fill(c, Circle{3, 3, 0.9f}, kWhite);
}

void wall_bit(Canvas& c, int f) {
  Canvas b(8, 8);
  glossy(b, Polygon{{{1, 2}, {6, 1}, {7, 5.5f}, {3, 7}, {1, 5}}}, {hex(0xc4553b), 1.0f, 1.0f, false});
  // A quarter turn per frame gives a full tumble in four frames; the extra 0.3 radians keeps the
  // piece from ever standing square to the pixels.
  c.draw_transformed(b, 4, 4, 4, 4, f * kPi / 2 + 0.3f, 1.0f);
}

// ---- icons (shared by pick-ups and indicators) --------------------------------------

enum class Icon { Snowflake, TwoArrows, Bomb, Shield, Paw };

void arrow_up(Canvas& c, float x, float y, float s, Col col, Col line) {
  // Listed clockwise from the tip, the shape is 12 * s high and 8 * s wide with (x, y) at
  // mid-height. The outline is stroked first, so the fill hides its inner half.
  Polygon a{{{x, y - 6 * s},
             {x + 4 * s, y - 1.5f * s},
             {x + 1.5f * s, y - 1.5f * s},
             {x + 1.5f * s, y + 6 * s},
             {x - 1.5f * s, y + 6 * s},
             {x - 1.5f * s, y - 1.5f * s},
             {x - 4 * s, y - 1.5f * s}}};
  fill(c, stroke(a, 1.6f * s), line);
  fill(c, a, col);
}

void icon(Canvas& c, Icon k, float cx, float cy, float s, Col col, Col line) {
  switch (k) {
    case Icon::Snowflake:
      // The whole flake is drawn wide in the line colour before any of it is drawn narrow in the
      // main one. Outlining arm by arm would lay dark edges across the arms already coloured.
      for (int pass = 0; pass < 2; ++pass) {
        float w = pass ? 0.75f * s : 1.5f * s;
        Col cc = pass ? col : line;
        for (int i = 0; i < 3; ++i) {
          float a = i * kPi / 3 + kPi / 2;
          float dx = std::cos(a) * 7 * s, dy = std::sin(a) * 7 * s;
          fill(c, Segment{cx - dx, cy - dy, cx + dx, cy + dy, w}, cc);
          for (float e : {-1.0f, 1.0f})
            for (float side : {-1.0f, 1.0f}) {
              float bx = cx + e * dx * 0.6f, by = cy + e * dy * 0.6f;
              // Each of the six half-arms carries two barbs at 60 percent of its length. For the
              // opposite half (e = -1) the angle is turned by pi, so that its barbs also slant
              // back toward the centre.
              float b = a + side * kPi / 4 * (e > 0 ? 1 : -1) + (e > 0 ? 0 : kPi);
              fill(c, Segment{bx, by, bx + std::cos(b) * -2.6f * s * e * e, by + std::sin(b) * -2.6f * s, w}, cc);
            }
        }
      }
      break;
    case Icon::TwoArrows:
      arrow_up(c, cx - 3.6f * s, cy, s, col, line);
      arrow_up(c, cx + 3.6f * s, cy, s, col, line);
      break;
    case Icon::Bomb:
      // This icon takes only its outline from the caller: the body, cap, fuse and spark have fixed
      // colours, and col has no effect on it.
      fill(c, Circle{cx - 0.5f * s, cy + 1.5f * s, 6.3f * s}, line);
      glossy(c, Circle{cx - 0.5f * s, cy + 1.5f * s, 5.2f * s}, {hex(0x2a2d36), 0, 1.5f * s});
      fill(c, RoundRect{cx + 1.6f * s, cy - 5.5f * s, cx + 5 * s, cy - 2.8f * s, 0.5f * s}, hex(0x55596a));
      fill(c, Segment{cx + 4 * s, cy - 5 * s, cx + 6 * s, cy - 7.5f * s, 0.7f * s}, hex(0xd8c090));
      fill(c, star(cx + 6.5f * s, cy - 8 * s, 2.6f * s, 1 * s, 5), hex(0xffd23a));
      break;
    case Icon::Shield: {
      Polygon sh{{{cx, cy - 7 * s},
                  {cx + 6 * s, cy - 5 * s},
                  {cx + 5.5f * s, cy + 1 * s},
                  {cx, cy + 7.5f * s},
                  {cx - 5.5f * s, cy + 1 * s},
                  {cx - 6 * s, cy - 5 * s}}};
      fill(c, stroke(sh, 1.8f * s), line);
      fill(c, sh, col);
      // Darkening the right half alone suggests a ridge down the middle, lit from the left.
      fill(c, intersect(sh, RoundRect{cx, cy - 8 * s, cx + 8 * s, cy + 8 * s, 0}), with_alpha(line, 0.3f));
      break;
    }
    case Icon::Paw:
      for (int pass = 0; pass < 2; ++pass) {
        // The outline here comes from growing every ellipse by s on all sides in the first pass.
        // All the dark shapes lie below all the coloured ones, so neighbouring toes do not cover
        // each other.
        float g = pass ? 0 : 1.0f * s;
        Col cc = pass ? col : line;
        fill(c, Ellipse{cx, cy + 2.5f * s, 4.2f * s + g, 3.4f * s + g}, cc);
        for (auto [x, y] : std::vector<std::pair<float, float>>{{-4.8f, -2}, {-1.8f, -5}, {1.8f, -5}, {4.8f, -2}})
          fill(c, Ellipse{cx + x * s, cy + y * s, 1.7f * s + g, 2.1f * s + g}, cc);
      }
      break;
  }
}

void pickup(Canvas& c, int f, Icon k, Col tile) {
  // Frame 1 only lights up the tile. The symbol's outline is taken from the unlit tile colour, so
  // it stays steady while the tile blinks.
  Col t = f ? shade(tile, 1.35f) : tile;
  glossy(c, RoundRect{1, 1, 21, 21, 5}, {t, 1.6f, 2.5f});
  icon(c, k, 11, 11.5f, 0.78f, kWhite, shade(tile, 0.35f));
}

void indicator(Canvas& c, int f, int arrows, const char* label, bool snow) {
  // The badge is composed on a canvas of its own, so the 0.45 of frame 1 applies to it as one
  // picture and overlapping parts do not show through each other.
  Canvas b(32, 32);
  glossy(b, RoundRect{1, 1, 31, 31, 7}, {hex(0x34465e), 1.6f, 2.5f});
  Col line = hex(0x141c28);
  if (snow)
    icon(b, Icon::Snowflake, 16, 16, 1.45f, hex(0xdff3ff), line);
  else {
    float s = arrows >= 5 ? 0.6f : 0.8f;
    // The outer arrows sit half the span from the middle: three arrows stand at x 9, 16 and 23,
    // while five smaller ones share 17 px in steps of 4.25. The test for more than one arrow below
    // avoids dividing by zero.
    float span = arrows >= 5 ? 17 : (arrows - 1) * 7.0f;
    for (int i = 0; i < arrows; ++i)
      arrow_up(b, 16 - span / 2 + (arrows > 1 ? span * i / (arrows - 1) : 0), 12, s, hex(0xffd24a), line);
    draw_text(b, label, 16, 25, TextStyle{true, 11, kWhite, 1, line});
  }
  c.draw(b, 0, 0, f ? 0.45f : 1.0f);
}

// ---- hazards, bits -----------------------------------------------------------------

void bomb_piece(Canvas& c, int f) {
  // Flame trail to the left, shard pointing right.
  fill(c, Ellipse{5.5f, 4, f ? 5.5f : 4.5f, f ? 2.6f : 3.2f}, with_alpha(hex(0xff7a1a), 0.9f));
  fill(c, Ellipse{7, 4, 3.2f, 1.8f}, hex(0xffd84a));
  glossy(c, Polygon{{{8, 1}, {15.6f, 4}, {8, 7}, {9.5f, 4}}}, {hex(0x5a5f6e), 1.0f, 1.0f, false});
}

void shield_bubble(Canvas& c) {
  Ellipse e{28, 32.5f, 27, 31};
  fill_with(c, e, [&](float, float, float d) {
    // d is 0 at the ellipse's edge and negative inside it. The bubble is therefore 0.18 opaque
    // from 6 px inwards and rises to 0.68 at the rim, which leaves whatever is behind it visible.
    float rim = smoothstep(-6, 0, d);
    return with_alpha(mix(hex(0x9fe8ff), hex(0x5ac8f0), rim), 0.18f + 0.5f * rim);
  });
  fill(c, stroke(e, 1.6f), with_alpha(hex(0x2a8ab8), 0.85f));
  // The highlight is a smaller ring cut by a triangle that covers only the upper left, the side
  // the light comes from.
  auto arc = intersect(stroke(Ellipse{28, 32.5f, 21, 25}, 3.0f), Polygon{{{0, 0}, {28, 0}, {0, 40}}});
  fill(c, arc, with_alpha(kWhite, 0.75f));
  fill(c, Circle{42, 14, 2.2f}, with_alpha(kWhite, 0.6f));
}

void pet(Canvas& c, int f) {
  // A round little bird facing right: the beak shows the heading.
  glossy(c, Polygon{{{15.5f, 6.5f}, {19.7f, 8.3f}, {15.5f, 10}}}, {hex(0xf28a1f), 0.9f, 1, false});
  // The body is painted after the beak and hides its base. The tail and the wing follow, so they
  // lie on top.
  glossy(c, Ellipse{10, 8.5f, 7.5f, 6.5f}, {hex(0xffcc45), 1.5f, 2});
  fill(c, Circle{13, 6.8f, 1.5f}, kInk);
  fill(c, Circle{12.6f, 6.3f, 0.5f}, kWhite);
  fill(c, Polygon{{{2.5f, 8}, {0.3f, 6}, {0.6f, 10.5f}}}, hex(0xb08a20));
  // Frame 0 has the wing tip up at y 0.8 and frame 1 has it down at 15.5; the shoulder moves by
  // only one pixel, so the wing seems to hinge there.
  Polygon wing = f ? Polygon{{{5, 9}, {11, 9}, {7, 15.5f}}} : Polygon{{{5, 8}, {11, 8}, {6, 0.8f}}};
  fill(c, stroke(wing, 1.4f), hex(0x9c7a1c));
  fill(c, wing, hex(0xfff4d0));
}

void wall_bricks(Canvas& c) {
  // The whole tile starts as mortar; the bricks are drawn 1 px short on each side and let it show
  // as joints.
  fill(c, RoundRect{0, 0, 32, 16, 0}, hex(0x5e2f25));
  Rng rng(3);
  for (int row = 0; row < 2; ++row) {
    // The second row starts half a brick to the left, so its bricks begin at -8, 8 and 24. The
    // canvas cuts the outer two in half, which gives the usual staggered bond.
    float off = row ? -8.0f : 0.0f;
    for (float x = off; x < 32; x += 16) {
      Col b = shade(hex(0xc5573c), rng.range(0.9f, 1.08f));
      glossy(c, RoundRect{x + 1, row * 8 + 1.0f, x + 15, row * 8 + 7.0f, 1.2f}, {b, 0.8f, 1.5f, false});
      fill(c, RoundRect{x + 2, row * 8 + 1.6f, x + 14, row * 8 + 2.6f, 0.5f}, with_alpha(kWhite, 0.3f));
    }
  }
  fill(c, stroke(RoundRect{0, 0, 32, 16, 0}, 1.4f), hex(0x3e1c14));
}

void wall_steel(Canvas& c) {
  glossy(c, RoundRect{0, 0, 32, 16, 1.5f}, {hex(0x9aa5b1), 1.6f, 2.5f, false});
  fill(c, Polygon{{{6, 2}, {13, 2}, {6, 14}, {-1, 14}}}, with_alpha(kWhite, 0.18f));
  fill(c, Polygon{{{16, 2}, {19, 2}, {12, 14}, {9, 14}}}, with_alpha(kWhite, 0.12f));
  for (float x : {4.0f, 28.0f})
    for (float y : {4.0f, 12.0f}) {
      // Each rivet is a shadow half a pixel down and right, then the head, then a glint up and
      // left; the order matters because each covers part of the one before.
      fill(c, Circle{x + 0.5f, y + 0.5f, 1.7f}, hex(0x4a5260));
      fill(c, Circle{x, y, 1.6f}, hex(0xd8dee6));
      fill(c, Circle{x - 0.4f, y - 0.4f, 0.6f}, kWhite);
    }
}

void wall_moving(Canvas& c, int f) {
  // Frames 0 to 9 map to a flash strength of 0 to 1. Frame 0 is the plain block and skips the glow
  // completely.
  float flash = f / 9.0f;
  // Hazard stripes: the diagonal pattern says "this one moves".
  fill(c, RoundRect{0, 0, 32, 16, 1.5f}, hex(0xf0c23a));
  // A stripe leans 8 px to the right on its way up, so the row has to begin left of the block: the
  // one starting at x -8 fills the top from 0 to 4. Clipping to the block removes the rest.
  for (int i = -2; i < 6; ++i) {
    float x = i * 8.0f;
    fill(c, intersect(Polygon{{{x, 16}, {x + 4, 16}, {x + 12, 0}, {x + 8, 0}}}, RoundRect{0, 0, 32, 16, 1.5f}),
         hex(0x2c2c34));
  }
  fill(c, RoundRect{1.5f, 1.5f, 30.5f, 4, 1}, with_alpha(kWhite, 0.3f));
  if (f > 0) {
    fill(c, RoundRect{0, 0, 32, 16, 1.5f}, with_alpha(kWhite, 0.2f + 0.55f * flash));
    fill(c, stroke(RoundRect{1.5f, 1.5f, 30.5f, 14.5f, 1.5f}, 2.0f), with_alpha(hex(0xfff6b0), 0.4f + 0.6f * flash));
  }
  // The outline comes after the flash, so the block keeps its dark edge even at full brightness.
  fill(c, stroke(RoundRect{0, 0, 32, 16, 1.5f}, 1.6f), hex(0x1c1c22));
}

void wall_parent(Canvas& c) {
  glossy(c, RoundRect{0, 0, 32, 16, 1.5f}, {hex(0xb3ab96), 1.6f, 2.5f, false});
  fill(c, RoundRect{2.5f, 2.5f, 29.5f, 4, 0.7f}, with_alpha(kWhite, 0.3f));
}

void createball(Canvas& c, int f) {
  float g = f ? 1.0f : 0.0f;
  fill(c, Circle{8, 11, 7.5f + g * 0.5f}, with_alpha(hex(0xff8a7a), 0.25f + 0.2f * g));
  Polygon seed;
  for (int i = 0; i < 40; ++i) {
    float t = i * 2 * kPi / 40;
    // t = pi is the top. The sixth power lets the radius grow by up to 55 percent only close to
    // that angle, which pulls a round body into a drop with a tip. In frame 0 the tip reaches y
    // 4.2 and the bottom y 17.1.
    float r = (4.6f + g * 0.6f) * (1 + 0.55f * std::pow(std::max(0.0f, -std::cos(t)), 6.0f));
    seed.p.push_back({8 + r * std::sin(t) * (1 - 0.45f * std::max(0.0f, -std::cos(t))), 12 + r * std::cos(t) * 1.1f});
  }
  // A pale rim keeps the seed in sight on the darkest skies.
  fill(c, Circle{8, 12.5f, 6.6f + g * 0.5f}, with_alpha(hex(0xfff0e0), 0.85f));
  glossy(c, seed, {hex(0xe4503f), 1.3f, 1.5f});
  fill(c, Circle{6.5f, 11, 1.3f}, with_alpha(kWhite, 0.8f));
}

void boss(Canvas& c, int f) {
  Circle head{48, 49, 45};
  glossy(c, head, {hex(0x7c8795), 2.5f, 7});
  // Armour plates: a crest ridge and cheek plates with rivets.
  glossy(c, RoundRect{42, 3, 54, 40, 5}, {hex(0x9aa4b0), 1.6f, 2, false});
  for (float side : {-1.0f, 1.0f}) {
    Polygon cheek{{{48 + side * 14, 60}, {48 + side * 40, 50}, {48 + side * 36, 74}, {48 + side * 18, 84}}};
    // Clipped to a circle 2 px smaller than the head, so the plates never cover its rim. Both
    // cheeks come from the same corners, mirrored by side.
    glossy(c, intersect(cheek, Circle{48, 49, 43}), {hex(0x66707e), 1.4f, 2, false});
    for (float t : {0.3f, 0.7f}) fill(c, Circle{48 + side * (18 + 18 * t), 58 + 16 * t, 1.8f}, hex(0xd0d6de));
  }
  // The frame sets the expression: 0 neutral, 1 angry, 2 smug, 3 grim, 4 hurt. Eyes, brows and
  // mouth below each test f by themselves, so a new expression has to be added to all three.
  Col eye = f == 1 ? hex(0xff4a3a) : hex(0xffd84a);
  for (float side : {-1.0f, 1.0f}) {
    float ex = 48 + side * 17, ey = 44;
    fill(c, Ellipse{ex, ey, 11, 8}, hex(0x1e232c));
    if (f == 4) {
      fill(c, Segment{ex - 7, ey, ex + 7, ey + side * 0, 1.6f}, hex(0xffffff));
    } else {
      // The glowing part is 6 px high to each side of the centre when open, about 3.5 in frame 2
      // and 3 in frame 3. In frame 2 the box also cuts off the upper half, which makes a heavy
      // eyelid.
      float open = f == 2 ? 0.55f : f == 3 ? 0.45f : 1.0f;
      auto glow = intersect(Ellipse{ex, ey, 7, 5.5f * open + 0.5f},
                            RoundRect{ex - 8, ey - (f == 2 ? 0 : 6), ex + 8, ey + 6, 0});
      fill(c, glow, eye);
      fill(c, Circle{ex + side * 1.5f, ey + 0.5f, 2.3f}, hex(0x1e232c));
    }
    // Brows carry the mood.
    float inner = 0, outer = 0;
    if (f == 1)
      inner = 6, outer = -3;  // angry: V
    else if (f == 2)
      inner = side > 0 ? -4 : 1, outer = side > 0 ? -6 : 1;  // smug: one raised
    else if (f == 3)
      inner = 3, outer = 3;  // grim: low, flat
    else if (f == 4)
      inner = -4, outer = 2;  // hurt
    // inner moves the end next to the nose and outer the far end; positive values lower them. In
    // frame 1 the inner end drops 6 and the outer rises 3, and side mirrors this for the other
    // eye.
    fill(c, Segment{ex - side * 9, ey - 11 + inner, ex + side * 10, ey - 11 + outer, 2.6f}, hex(0x2a303a));
  }
  // Mouth grille.
  float my = 72;
  if (f == 0)
    fill(c, RoundRect{34, my - 3, 62, my + 3, 2}, hex(0x1e232c));
  else if (f == 1) {
    fill(c, RoundRect{32, my - 6, 64, my + 6, 4}, hex(0x1e232c));
    for (int i = 0; i < 5; ++i) {
      float x = 35 + i * 6.5f;
      fill(c, Polygon{{{x, my - 5}, {x + 5, my - 5}, {x + 2.5f, my}}}, kWhite);
    }
  } else if (f == 2) {
    // The bottom of a circle makes the smile. Its centre is at x 54, not 48, so the mouth sits to
    // one side and becomes a smirk.
    fill(c, intersect(stroke(Circle{54, my - 16, 16}, 3.6f), RoundRect{32, my - 8, 72, my + 4, 0}), hex(0x1e232c));
  } else if (f == 3) {
    // Here the top of a circle below the mouth is kept, so the curve bends down at its ends.
    fill(c, intersect(stroke(Circle{48, my + 14, 15}, 3.2f), RoundRect{30, my - 4, 66, my + 4, 0}), hex(0x1e232c));
  } else {
    fill(c,
         Polygon{{{34, my},
                  {39, my - 4},
                  {44, my + 2},
                  {50, my - 4},
                  {56, my + 2},
                  {62, my - 3},
                  {62, my + 2},
                  {56, my + 6},
                  {50, my},
                  {44, my + 6},
                  {39, my},
                  {34, my + 4}}},
         hex(0x1e232c));
  }
  // The white veil goes over the finished face, so a hit brightens every feature at once.
  if (f == 4) fill(c, head, with_alpha(kWhite, 0.45f));
}

void bug(Canvas& c, int f, bool swollen) {
  float W = c.width(), H = c.height();
  // Placed a little left of the middle, because the head and feeler stick out to the right of the
  // body. Working from the canvas size lets both bug sprites share this code.
  float cx = W * 0.47f, cy = H * 0.58f;
  // The swollen bug is larger and also grows from frame 0 to 1 (half-width 14.5 to 15.5), so it
  // throbs while its wings beat.
  float rx = swollen ? 14.5f + f : 11, ry = swollen ? 9.5f + f * 0.8f : 7;
  // Legs.
  for (int i = 0; i < 3; ++i) {
    float x = cx - 6 + i * 6;
    // The feet jump 2 px between the frames while the upper ends stay fixed, so the legs appear to
    // scuttle.
    fill(c, Segment{x, cy + ry - 3, x - 2 + (f ? 1 : -1), cy + ry + 3, 0.9f}, kInk);
  }
  // Wings up or down: the flap is the animation.
  for (float side : {-1.0f, 1.0f}) {
    float wy = f ? cy - ry + 2 : cy - ry - 3;
    Ellipse w{cx - 2 + side * 3, wy, 6, f ? 3.0f : 5.0f};
    fill(c, rotated(w, w.cx, w.cy, side * 0.5f), with_alpha(hex(0xe6f4ff), 0.75f));
    fill(c, rotated(stroke(w, 1.0f), w.cx, w.cy, side * 0.5f), with_alpha(hex(0x3a4a5a), 0.8f));
  }
  // A dark rim round a pale one: the shell reads on light and dark skies.
  fill(c, Ellipse{cx, cy, rx + 2.4f, ry + 2.4f}, kInk);
  fill(c, Ellipse{cx, cy, rx + 1.4f, ry + 1.4f}, hex(0xf4f0d8));
  glossy(c, Ellipse{cx, cy, rx, ry}, {swollen ? hex(0x7fa85e) : hex(0x58a070), 1.6f, 2.5f});
  fill(c, Segment{cx - rx + 2, cy, cx + rx - 5, cy, 0.6f}, with_alpha(kInk, 0.7f));
  if (swollen)
    for (int i = 0; i < 3; ++i)
      fill(c, Circle{cx - 6 + i * 6.0f, cy + 3, 1.6f + f * 0.3f}, with_alpha(hex(0xf2e88a), 0.8f));
  glossy(c, Circle{cx + rx - 0.5f, cy - 1, 4.2f}, {hex(0x263a30), 1.2f, 1, false});
  fill(c, Circle{cx + rx + 1, cy - 2, 1.2f}, hex(0xffe27a));
  fill(c, Segment{cx + rx + 1, cy - 4, cx + rx + 4, cy - 8, 0.5f}, kInk);
}

void sperm(Canvas& c, int f) {
  // A hot body in a two-tone rim, dark outside and pale inside: one of the
  // two stands out against every world's sky, light or dark. The image is
  // larger than its rule box (4 px all round), which stays where it was.
  const float ox = 4, oy = 4;
  Col body = hex(0xff5a2c), line = kInk;
  float px = ox + 10, py = oy + 4;
  // The tail starts inside the body and runs left in eight pieces. Its wave is scaled by i / 8, so
  // it is still at the body and widest at the end, and f * pi flips the wave over for the second
  // frame.
  std::vector<std::pair<float, float>> tail{{px, py}};
  for (int i = 1; i <= 8; ++i)
    tail.push_back({ox + 10 - i * 1.2f, oy + 4 + std::sin(i * 0.9f + f * kPi) * 2.4f * (i / 8.0f)});
  const float widths[3] = {3.4f, 2.2f, 1.1f};
  // Each colour is drawn along the whole tail before the next, narrower one. Doing all three piece
  // by piece would leave dark joints across the bright core.
  const Col cols[3] = {line, hex(0xfff6d8), body};
  for (int pass = 0; pass < 3; ++pass)
    for (size_t i = 1; i < tail.size(); ++i)
      fill(
          c,
          Segment{tail[i - 1].first, tail[i - 1].second, tail[i].first, tail[i].second, widths[pass] * (1 - i * 0.05f)},
          cols[pass]);
  fill(c, Ellipse{ox + 12, oy + 4, 6.4f, 5.2f}, line);
  fill(c, Ellipse{ox + 12, oy + 4, 5.2f, 4.0f}, hex(0xfff6d8));
  glossy(c, Ellipse{ox + 12, oy + 4, 4.0f, 3.0f}, {body, 1.0f, 1.2f, false});
  fill(c, Circle{ox + 13.4f, oy + 3.2f, 0.9f}, kInk);
}

// ---- screens -------------------------------------------------------------------

TextStyle big(int size, Col col = kWhite, int outline = 3) {
  return TextStyle{true, size, col, outline, kInk, with_alpha(hex(0x000000), 0.35f)};
}

void banner_plate(Canvas& c, float x0, float y0, float x1, float y1, Col col) {
  // The shadow must come first; the plate then covers all but the strip that sticks out to the
  // right and below. Callers need to leave 3 px and 4 px of canvas for it.
  fill(c, RoundRect{x0 + 3, y0 + 4, x1 + 3, y1 + 4, 16}, with_alpha(hex(0x000000), 0.3f));
  glossy(c, RoundRect{x0, y0, x1, y1, 16}, {col, 2.5f, 5, false});
  fill(c, RoundRect{x0 + 10, y0 + 4, x1 - 10, y0 + (y1 - y0) * 0.38f, 10}, with_alpha(kWhite, 0.16f));
  fill(c, stroke(RoundRect{x0 + 6, y0 + 6, x1 - 6, y1 - 6, 11}, 2), with_alpha(hex(0xffd866), 0.9f));
}

void level_start(Canvas& c, int f) {
  banner_plate(c, 40, 22, 280, 118, hex(0x2d4a80));
  static const char* words[4] = {"3", "2", "1", "GO!"};
  // The word has three characters where the numbers have one, so it is set smaller. words has four
  // entries, which is why the sprite has exactly four frames.
  TextStyle st = big(f == 3 ? 64 : 72, hex(0xfff3c0), 4);
  st.colour2 = hex(0xffb530);
  draw_text(c, words[f], 160, 70, st);
}

void level_end(Canvas& c) {
  banner_plate(c, 8, 18, 392, 102, hex(0x2f8a4a));
  for (float x : {34.0f, 366.0f}) {
    fill(c, stroke(star(x, 60, 12, 5, 5), 2.0f), kInk);
    fill(c, star(x, 60, 12, 5, 5), hex(0xffd23a));
  }
  TextStyle st = big(31, hex(0xfffbe6), 3);
  st.colour2 = hex(0xffd04a);
  draw_text(c, "LEVEL CLEARED!", 200, 60, st);
}

void gui(Canvas& c) {
  vgradient(c, 0, 100, hex(0xece6d6), hex(0xd3cab4));
  fill(c, RoundRect{0, 0, 800, 3, 0}, hex(0x7d735e));
  fill(c, RoundRect{0, 3, 800, 5, 0}, with_alpha(kWhite, 0.6f));
  // Name plate on the left.
  TextStyle logo{true, 22, hex(0x6a5e48), 0, {}, with_alpha(kWhite, 0.8f)};
  draw_text(c, "hookpop", 110, 60, logo);
  // Lives label (icons are drawn by the game from x 280).
  draw_text(c, "LIVES", 232, 70, TextStyle{true, 18, hex(0x3a3428), 0, {}, with_alpha(kWhite, 0.8f)});
  fill(c, stroke(RoundRect{272, 52, 404, 88, 10}, 1.5f), with_alpha(hex(0x8c806a), 0.7f));
  // Coin symbol and the number box.
  glossy(c, Circle{538, 66, 14}, {kGold, 2, 3});
  // Ring and bar repeat the marks of the coin sprite in the same shade, so the symbol is
  // recognised as that coin.
  fill(c, stroke(Circle{538, 66, 8.5f}, 1.6f), shade(kGold, 0.62f));
  fill(c, Segment{538, 61.5f, 538, 70.5f, 1.3f}, shade(kGold, 0.62f));
  // The dark box is one pixel larger on every side than the light one on top of it, which leaves a
  // thin border.
  fill(c, RoundRect{561, 48, 643, 84, 9}, hex(0x8c806a));
  fill(c, RoundRect{562, 49, 642, 83, 8}, hex(0xfffdf6));
  fill(c, RoundRect{564, 50, 640, 54, 3}, with_alpha(hex(0xd8d0bc), 0.8f));
}

void button(Canvas& c, float x0, float y0, float x1, float y1, Col col, bool pressed, const std::string& label,
            int size) {
  // Pressing moves the face down 3 px, drops the shadow and darkens the colour. dy has to be added
  // to every part, or the label and gloss would slip against the face.
  float dy = pressed ? 3 : 0;
  if (!pressed) fill(c, RoundRect{x0 + 2, y0 + 5, x1 + 2, y1 + 5, 14}, with_alpha(hex(0x000000), 0.35f));
  glossy(c, RoundRect{x0, y0 + dy, x1, y1 + dy, 14}, {pressed ? shade(col, 0.82f) : col, 2.5f, 4, false});
  fill(c, RoundRect{x0 + 8, y0 + 4 + dy, x1 - 8, y0 + (y1 - y0) * 0.4f + dy, 8},
       with_alpha(kWhite, pressed ? 0.1f : 0.22f));
  draw_text(c, label, (x0 + x1) * 0.5f, (y0 + y1) * 0.5f + dy, big(size, kWhite, 2));
}

void game_over(Canvas& c) {
  fill(c, RoundRect{4, 6, 300, 205, 18}, with_alpha(hex(0x000000), 0.3f));
  glossy(c, RoundRect{1, 1, 297, 200, 18}, {hex(0x3a4766), 2.5f, 5, false});
  glossy(c, RoundRect{10, 10, 288, 68, 12}, {hex(0xc8443a), 2, 3, false});
  fill(c, RoundRect{18, 13, 280, 34, 9}, with_alpha(kWhite, 0.16f));
  TextStyle st = big(38, hex(0xfff3d6), 3);
  st.colour2 = hex(0xffc060);
  draw_text(c, "GAME OVER", 149, 40, st);
  // Light strip for the score the game writes in black at image y 95.
  fill(c, RoundRect{30, 79, 270, 109, 10}, hex(0x1e2538));
  fill(c, RoundRect{31, 80, 269, 108, 9}, hex(0xf7f1e0));
  // Both buttons are 133 px wide and lie 14 px apart, mirrored about x 150, the sprite's origin
  // column.
  button(c, 10, 114, 143, 186, hex(0x4f7fc4), false, "MENU", 24);
  button(c, 157, 114, 290, 186, hex(0x3fa65a), false, "RETRY", 24);
}

void padlock(Canvas& c, float cx, float cy) {
  // The shackle is a closed rounded ring down to cy + 2. The body drawn after it starts at cy - 4
  // and hides the lower part, so it looks like a bow that goes into the lock.
  fill(c, stroke(RoundRect{cx - 7, cy - 15, cx + 7, cy + 2, 7}, 4.5f), hex(0x3a3f48));
  fill(c, stroke(RoundRect{cx - 7, cy - 15, cx + 7, cy + 2, 7}, 2.5f), hex(0xc9ced6));
  glossy(c, RoundRect{cx - 11, cy - 4, cx + 11, cy + 13, 3}, {hex(0x9aa0aa), 1.8f, 2});
  fill(c, Circle{cx, cy + 3, 2.5f}, hex(0x2a2e36));
  fill(c, RoundRect{cx - 1, cy + 3, cx + 1, cy + 9, 0.8f}, hex(0x2a2e36));
}

void world_button(Canvas& c, int f) {
  // Frame 0 is the locked button with the padlock; the other frame is the open one, with an empty
  // pale disc in its middle.
  if (f == 0) {
    glossy(c, RoundRect{3, 3, 69, 69, 14}, {hex(0x7d828c), 2.5f, 4, false});
    padlock(c, 36, 38);
  } else {
    glossy(c, RoundRect{3, 3, 69, 69, 14}, {hex(0xf5a83a), 2.5f, 4, false});
    fill(c, Circle{36.5f, 37, 23}, shade(hex(0xf5a83a), 0.55f));
    fill(c, Circle{36, 36, 22}, hex(0xfff8e6));
    fill(c, star(14, 14, 6, 2.5f, 5), hex(0xfff3b0));
  }
}

void back_button(Canvas& c, int f) {
  // The same idea as button(), with a 2 px drop; the chevron's corners carry dy too, so the arrow
  // goes down with its face.
  float dy = f ? 2 : 0;
  if (!f) fill(c, RoundRect{3, 5, 63, 39, 10}, with_alpha(hex(0x000000), 0.35f));
  glossy(c, RoundRect{1, 1 + dy, 61, 35 + dy, 10}, {f ? shade(hex(0x5a6a88), 0.85f) : hex(0x5a6a88), 2, 3, false});
  fill(c, RoundRect{6, 3 + dy, 56, 14 + dy, 6}, with_alpha(kWhite, f ? 0.08f : 0.18f));
  Polygon chev{{{22, 18 + dy}, {34, 8 + dy}, {38, 12 + dy}, {30, 18 + dy}, {38, 24 + dy}, {34, 28 + dy}}};
  fill(c, stroke(chev, 2.5f), kInk);
  fill(c, chev, kWhite);
}

// Eight dots round a circle, the brightest one stepping on each frame.
void loading_spinner(Canvas& c, int f) {
  for (int i = 0; i < 8; ++i) {
    float a = i * 3.14159265f / 4;
    // Adding 8 keeps the left side positive, as % in C++ would give a negative age otherwise. In
    // frame 0 dot 3 gets (0 - 3 + 8) % 8 = 5, so it was the lead five frames ago.
    int age = (f - i + 8) % 8;  // 0 is the lead dot
    float r = 7.0f - age * 0.55f;
    // The colour fades from gold to grey over five steps and then stays grey, while the size keeps
    // shrinking, from 7 to 3.15 at age 7.
    Col col = mix(hex(0xffd23a), hex(0x6a7488), std::min(1.0f, age / 5.0f));
    glossy(c, Circle{32 + 22 * std::cos(a), 32 + 22 * std::sin(a), r}, {col, 1.5f, 2, age == 0});
  }
}

// The board's card: a header strip above the window, then ten ruled rows in
// the window itself; the origin is the window's top-left, so the game's rows
// (30 px apart from the top) fall on the bands.
void highscore_card(Canvas& c) {
  fill(c, RoundRect{4, 6, 380, 350, 16}, with_alpha(hex(0x000000), 0.3f));
  glossy(c, RoundRect{1, 1, 376, 346, 16}, {hex(0x2d4a80), 2.5f, 5, false});
  fill(c, RoundRect{12, 25, 365, 337, 10}, hex(0x1e2538));
  // This light window starts 2 px below the sprite's origin row (24). Ten rows of 30 px from the
  // origin end at 324, inside its lower edge at 336.
  fill(c, RoundRect{13, 26, 364, 336, 9}, hex(0xf7f1e0));
  // The row stripes are the board's to draw: they scroll with the rows.
  fill(c, RoundRect{66, 28, 67.5f, 334, 0}, with_alpha(hex(0x8c806a), 0.5f));
  TextStyle head{true, 15, hex(0xfff3c0), 2, kInk, {}};
  draw_text(c, "TOP SCORES", 188, 13, head);
}

void title(Canvas& c) {
  // A hook line and a popping ball frame the word.
  TextStyle st{true, 80, hex(0xfff1b8), 6, kInk, with_alpha(hex(0x000000), 0.4f)};
  st.colour2 = hex(0xff8a2a);
  // The word is measured first, because hook and ball are placed from its real width: another font
  // size or outline moves them along with it.
  int w = text_width("hookpop", st);
  float x0 = 300 - w * 0.5f;
  fill(c, Segment{x0 - 30, 112, x0 - 30, 30, 2.5f}, hex(0x3a3f48));
  // Nine links, 9 px apart, rise from y 106 to 34. They are drawn over the dark line, which shows
  // between them.
  for (int i = 0; i < 9; ++i) fill(c, stroke(Ellipse{x0 - 30, 106.0f - i * 9, 2.5f, 4.5f}, 2.0f), kSteel);
  Canvas tip(12, 16);
  hook_tip(tip);
  // Scaled by 1.6 and hung from the middle of its top edge at y 8, the tip reaches down to about
  // 33.6 and so meets the uppermost link.
  c.draw_transformed(tip, 6, 0, x0 - 30, 8, 0, 1.6f);
  Canvas ball(40, 40);
  red_ball(ball);
  // The cap keeps a long word from pushing the ball out: at 562 the burst, 16 * 2.3 = 36.8 px to
  // each side, ends just inside the 600 px canvas.
  float bx = std::min(x0 + w + 38, 562.0f);
  Canvas b2(32, 32);
  burst(b2, 1);
  // Burst, ball and word are stacked in this order, so the ball hides the burst's centre and the
  // letters stay on top.
  c.draw_transformed(b2, 16, 16, bx, 46, 0, 2.3f, 0.85f);
  c.draw_transformed(ball, 20, 20, bx, 46, 0, 1.05f);
  draw_text(c, "hookpop", 300, 62, st);
}

}  // namespace

std::vector<SpriteDef> sprite_catalogue() {
  std::vector<SpriteDef> v;
  // Adapts a routine that has no frames to the common signature by ignoring the frame number. The
  // function pointer is captured by value, so the result stays valid after this function returns.
  auto one = [](void (*fn)(Canvas&)) { return [fn](Canvas& c, int) { fn(c); }; };
  // The balls have their origin at the bottom centre, and their masks lie 1 or 2 px inside the
  // picture, so the soft rim is left out.
  v.push_back(def("ball3", 64, 64, 1, 32, 64, ellipse_mask(2, 2, 62, 62), one(red_ball)));
  v.push_back(def("ball2", 40, 40, 1, 20, 40, ellipse_mask(2, 2, 38, 38), one(red_ball)));
  v.push_back(def("ball1", 24, 24, 1, 12, 24, ellipse_mask(1, 1, 23, 23), one(red_ball)));
  v.push_back(def("goldball", 64, 64, 1, 32, 64, ellipse_mask(2, 2, 62, 62), one(gold_ball)));
  // Six frames, one for each damage level from 0 to 5, passed straight to blue_ball as hp.
  v.push_back(def("blueball", 64, 64, 6, 32, 64, ellipse_mask(2, 2, 62, 62), blue_ball));
  v.push_back(def("purplebig", 64, 64, 1, 32, 64, ellipse_mask(2, 2, 62, 62), one(purple_ball)));
  v.push_back(def("purplesmall", 20, 20, 1, 10, 20, ellipse_mask(1, 1, 19, 19), one(small_purple_ball)));
  v.push_back(def("egg", 44, 52, 4, 22, 52, ellipse_mask(4, 3, 40, 51), egg));
  v.push_back(def("monster1", 28, 28, 2, 14, 28, ellipse_mask(3, 4, 25, 28), monster));
  v.push_back(def("jitterball", 24, 24, 1, 12, 24, ellipse_mask(1, 1, 23, 23), one(jitter_ball)));

  // The four full-size player sprites share this mask and one origin, so changing between walking,
  // standing and falling moves neither of them.
  const Mask body = rect_mask(8, 5, 24, 48);
  v.push_back(def("p1_left", 32, 48, 4, 16, 48, body, [](Canvas& c, int f) { player_walk(c, f, Face::Left); }));
  v.push_back(def("p1_right", 32, 48, 4, 16, 48, body, [](Canvas& c, int f) { player_walk(c, f, Face::Right); }));
  v.push_back(def("p1_still", 32, 48, 2, 16, 48, body, player_still));
  v.push_back(def("p1death", 32, 48, 2, 16, 48, body, player_death));
  v.push_back(def("p1lives", 16, 16, 1, 8, 8, rect_mask(0, 0, 16, 16),
                  [](Canvas& c, int) { head(c, 8, 8.6f, 0.68f, Face::Front, Eyes::Open); }));

  v.push_back(def("hook", 12, 16, 1, 6, 0, rect_mask(1, 0, 11, 16), one(hook_tip)));
  v.push_back(def("hook_chain", 6, 8, 1, 3, 0, rect_mask(0, 0, 6, 8), one(hook_chain)));

  v.push_back(def("coin", 16, 16, 8, 8, 8, ellipse_mask(1, 1, 15, 15), coin));
  v.push_back(def("fruit", 18, 18, 6, 9, 9, rect_mask(1, 1, 17, 17), fruit));
  v.push_back(def("bit2", 32, 32, 4, 16, 16, rect_mask(0, 0, 32, 32), burst));
  v.push_back(def("bit", 6, 6, 2, 3, 3, rect_mask(0, 0, 6, 6), spark));
  v.push_back(def("wall_bit", 8, 8, 4, 4, 4, rect_mask(0, 0, 8, 8), wall_bit));

  struct Pick {
    const char* name;
    Icon icon;
    uint32_t tile;
  };
  // Each closure takes its own copy of p. A reference would dangle, since the loop variable is
  // gone by the time the picture is drawn.
  for (Pick p : {Pick{"freeze_pickup", Icon::Snowflake, 0x3f9fd8}, Pick{"doublehook_pickup", Icon::TwoArrows, 0xe8832a},
                 Pick{"bomb_pickup", Icon::Bomb, 0xc94848}, Pick{"shield_pickup", Icon::Shield, 0x2fa88f},
                 Pick{"pet_pickup", Icon::Paw, 0xc8629e}})
    v.push_back(def(p.name, 22, 22, 2, 11, 11, rect_mask(1, 1, 21, 21),
                    [p](Canvas& c, int f) { pickup(c, f, p.icon, hex(p.tile)); }));

  const Mask ind = rect_mask(0, 0, 32, 32);
  v.push_back(def("freeze", 32, 32, 2, 16, 16, ind, [](Canvas& c, int f) { indicator(c, f, 0, "", true); }));
  v.push_back(def("double_hook", 32, 32, 2, 16, 16, ind, [](Canvas& c, int f) { indicator(c, f, 2, "x2", false); }));
  v.push_back(def("triple_hook", 32, 32, 2, 16, 16, ind, [](Canvas& c, int f) { indicator(c, f, 3, "x3", false); }));
  v.push_back(
      def("multi_hook", 32, 32, 2, 16, 16, ind, [](Canvas& c, int f) { indicator(c, f, 5, "\xe2\x88\x9e", false); }));

  v.push_back(def("bomb_piece", 16, 8, 2, 8, 4, rect_mask(2, 1, 16, 7), bomb_piece));
  v.push_back(def("shield", 56, 64, 1, 28, 64, ellipse_mask(2, 2, 54, 63), one(shield_bubble)));
  v.push_back(def("pet", 20, 16, 2, 10, 8, ellipse_mask(2, 2, 18, 15), pet));

  // Wall tiles are placed by their top-left corner, unlike the sprites above, so a position names
  // the corner of the 32 x 16 tile.
  const Mask wall = rect_mask(0, 0, 32, 16);
  v.push_back(def("wall1", 32, 16, 1, 0, 0, wall, one(wall_bricks)));
  v.push_back(def("wall_steel", 32, 16, 1, 0, 0, wall, one(wall_steel)));
  // Ten frames, because the drawing divides the frame number by 9 to reach full flash in the last
  // one.
  v.push_back(def("wall_moving", 32, 16, 10, 0, 0, wall, wall_moving));
  v.push_back(def("wall_parent", 32, 16, 1, 0, 0, wall, one(wall_parent)));

  v.push_back(def("createball", 16, 20, 2, 8, 10, ellipse_mask(2, 3, 14, 19), createball));
  v.push_back(def("boss1", 96, 96, 5, 48, 48, ellipse_mask(4, 5, 92, 93), boss));
  v.push_back(
      def("spr_bug", 32, 24, 2, 16, 12, ellipse_mask(4, 6, 30, 22), [](Canvas& c, int f) { bug(c, f, false); }));
  v.push_back(
      def("spr_bug_birth", 36, 28, 2, 18, 14, ellipse_mask(2, 5, 35, 27), [](Canvas& c, int f) { bug(c, f, true); }));
  v.push_back(def("sperm", 24, 16, 2, 12, 8, rect_mask(6, 5, 20, 11), sperm));

  v.push_back(def("level_start", 320, 140, 4, 160, 70, rect_mask(40, 22, 280, 118), level_start));
  v.push_back(def("level_end", 400, 120, 1, 200, 60, rect_mask(8, 18, 392, 102), one(level_end)));
  v.push_back(def("gui", 800, 100, 1, 0, 0, rect_mask(0, 0, 800, 100), one(gui)));
  v.push_back(def("game_over", 300, 205, 1, 150, 110, rect_mask(0, 0, 300, 205), one(game_over)));
  v.push_back(def("world_button", 72, 72, 2, 36, 36, rect_mask(3, 3, 69, 69), world_button));
  // The face ends at y 56 and drops to 59 when pressed. The mask runs to 60, so it covers both
  // states.
  v.push_back(def("endless_button", 220, 64, 2, 110, 32, rect_mask(4, 4, 216, 60),
                  [](Canvas& c, int f) { button(c, 4, 4, 216, 56, hex(0xe8832a), f == 1, "ENDLESS", 26); }));
  v.push_back(def("campaign_button", 220, 64, 2, 110, 32, rect_mask(4, 4, 216, 60),
                  [](Canvas& c, int f) { button(c, 4, 4, 216, 56, hex(0x3f7fd0), f == 1, "CAMPAIGN", 26); }));
  v.push_back(def("back_button", 64, 40, 2, 32, 20, rect_mask(1, 1, 63, 39), back_button));
  v.push_back(def("laoding", 64, 64, 8, 32, 32, rect_mask(0, 0, 64, 64), loading_spinner));
  v.push_back(def("spr_highscore", 380, 350, 1, 0, 24, rect_mask(0, 0, 380, 350), one(highscore_card)));
  v.push_back(def("title", 600, 120, 1, 300, 60, rect_mask(0, 0, 600, 120), one(title)));

  // Background 0 is the title screen and 1 to 19 are the worlds, twenty pictures in all. w is
  // copied into each closure, so each one keeps its own number after the loop has moved on.
  for (int w = 0; w <= 19; ++w)
    v.push_back(def(w == 0 ? "bg_title" : "bg_world" + std::to_string(w), 800, 480, 1, 0, 0, rect_mask(0, 0, 800, 480),
                    [w](Canvas& c, int) { draw_background(c, w); }));
  return v;
}

}  // namespace assetgen
