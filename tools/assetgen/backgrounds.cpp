// World backgrounds: a vertical gradient sky, a few muted theme shapes and a
// ground strip from the floor line down. Kept low in contrast so balls,
// items and the player always stand out.
#include <cstdint>

#include "catalogue.h"

namespace assetgen {

namespace {

// World y of the floor line. Sky gradients end here, ground() starts here, and terrain() stops
// here unless told otherwise. Trees and buildings use it as their foot, so moving it moves them
// too, while scenes with literal heights such as 330 or 340 stay where they are.
constexpr float kFloor = 372;

// Xorshift generator that makes scenery repeatable: the same seed gives the same run of numbers.
// One instance is shared by all draws of a scene, so adding or removing a draw shifts everything
// placed after it.
struct Rng {
  uint32_t s;
  // The multiplication wraps modulo 2^32 and spreads small neighbouring seeds apart. The state
  // must not be zero, because the xor shifts would then return zero forever.
  explicit Rng(uint32_t seed) : s(seed * 2654435761u + 7) {}
  float next() {
    s ^= s << 13, s ^= s >> 17, s ^= s << 5;
    // The low 24 bits fit a float exactly, so the result runs from 0 up to but not including 1.
    return float(s & 0xffffff) / float(0x1000000);
  }
  float range(float a, float b) { return a + (b - a) * next(); }
};

// Fills everything below the curve y = h(x) down to the floor, anti-aliased
// by sampling the curve four times per column.
template <class H>
void terrain(Canvas& c, const H& h, Col col, float bottom = kFloor) {
  for (int x = 0; x < c.width(); ++x) {
    // Since y grows downward, lo ends up as the highest point of the curve within this column, and
    // no row above it needs painting.
    float hs[4], lo = 1e9f;
    for (int k = 0; k < 4; ++k) hs[k] = h(x + (k + 0.5f) / 4), lo = std::min(lo, hs[k]);
    for (int y = std::max(0, int(std::floor(lo))); y < int(bottom) && y < c.height(); ++y) {
      float cov = 0;
      // Each sample adds the share of this pixel row that lies below the curve. For a flat curve
      // at 100.25, row 100 gets 0.75 from each of the four samples, sum 3, and is blended at 3 / 4
      // = 0.75; row 101 is full.
      for (float hv : hs) cov += clamp01(y + 1 - hv);
      if (cov > 0) c.blend(x, y, col, cov / 4);
    }
  }
}

// The sine weights add up to 1, so the outline stays within base - amp and base + amp. wl divides
// x in radians, so a full wave is 2 * pi * wl wide: about 565 pixels for wl 90. The second,
// shorter wave keeps the outline from looking like a plain sine.
void hills(Canvas& c, float base, float amp, float wl, float phase, Col col) {
  terrain(
      c,
      [&](float x) {
        return base - amp * (0.6f * std::sin(x / wl + phase) + 0.4f * std::sin(x / (wl * 0.47f) + phase * 2.3f));
      },
      col);
}

// Places one peak at random in each of the equal slots across 800 pixels and joins them by
// straight slopes. peaks divides the width, so it must be at least 1.
void mountains(Canvas& c, float base, float height, int peaks, uint32_t seed, Col col, Col snow = {}) {
  Rng r(seed);
  std::vector<Pt> pk;
  // Runs one slot past both edges so slopes also come in from outside the picture. With 5 peaks a
  // slot is 160 wide, and the extra peaks fall at x -128 to -32 and 832 to 928.
  for (int i = -1; i <= peaks; ++i)
    pk.push_back({(i + r.range(0.2f, 0.8f)) * 800.0f / peaks, base - height * r.range(0.55f, 1.0f)});
  auto h = [&](float x) {
    float best = base;
    // The smallest y wins, so the tallest slope at x forms the outline, and starting from base
    // keeps valleys from sinking below it.
    for (auto p : pk) best = std::min(best, p.y + std::fabs(x - p.x) * 0.9f);
    return best;
  };
  terrain(c, h, col);
  // The cap's sides drop 20 over 22 pixels, matching the 0.9 slope (19.8), so snow follows the
  // ridge. The intersection trims caps at the picture's sides and at base.
  if (snow.a > 0)
    for (auto p : pk)
      fill(c,
           intersect(Polygon{{{p.x, p.y},
                              {p.x + 22, p.y + 20},
                              {p.x + 8, p.y + 16},
                              {p.x, p.y + 24},
                              {p.x - 9, p.y + 15},
                              {p.x - 22, p.y + 20}}},
                     RoundRect{0, 0, 800, base, 0}),
           snow);
}

// x and y are the centre of the left puff, not of the cloud, which reaches from 14 * s left of x
// to 47 * s right of it. The puffs are united before filling because callers pass translucent
// colours, and separate fills would show darker seams where they overlap.
void cloud(Canvas& c, float x, float y, float s, Col col) {
  auto u = unite(unite(Circle{x, y, 14 * s}, Circle{x + 16 * s, y - 8 * s, 17 * s}),
                 unite(Circle{x + 34 * s, y, 13 * s}, RoundRect{x - 6 * s, y - 2 * s, x + 40 * s, y + 12 * s, 7 * s}));
  fill(c, u, col);
}

void stars(Canvas& c, int n, uint32_t seed, float ymax, Col col) {
  Rng r(seed);
  for (int i = 0; i < n; ++i)
    fill(c, Circle{r.range(0, 800), r.range(0, ymax), r.range(0.6f, 1.4f)}, with_alpha(col, r.range(0.3f, 0.8f)));
}

void pine(Canvas& c, float x, float base, float h, Col col) {
  fill(c, RoundRect{x - 2, base - h * 0.2f, x + 2, base, 0}, shade(col, 0.7f));
  for (int i = 0; i < 3; ++i) {
    // Tiers overlap, as each is 0.4 h tall but starts only 0.22 h below the last. For h 100 they
    // span 0 to 40, 22 to 62 and 44 to 84 below the tip, leaving the last 16 pixels of trunk bare.
    float top = base - h + i * h * 0.22f, w = h * (0.2f + i * 0.09f);
    fill(c, Polygon{{{x, top}, {x + w, top + h * 0.4f}, {x - w, top + h * 0.4f}}}, col);
  }
}

// Called last in each scene, so it paints over whatever reaches below the floor line.
void ground(Canvas& c, Col top, Col bottom, Col edge) {
  vgradient(c, int(kFloor), c.height(), top, bottom);
  fill(c, RoundRect{0, kFloor, 800, kFloor + 3, 0}, edge);
  fill(c, RoundRect{0, kFloor + 3, 800, kFloor + 4, 0}, with_alpha(shade(bottom, 0.7f), 0.6f));
  // The fixed seed gives all worlds the same pattern of specks; only the colours differ.
  Rng r(99);
  for (int i = 0; i < 60; ++i) {
    float x = r.range(0, 800), y = r.range(kFloor + 8, 476);
    fill(c, RoundRect{x, y, x + r.range(6, 22), y + 1.5f, 0.7f}, with_alpha(shade(bottom, 0.8f), 0.5f));
  }
}

void sky(Canvas& c, uint32_t top, uint32_t bottom) { vgradient(c, 0, int(kFloor), hex(top), hex(bottom)); }

}  // namespace

// Paints back to front: sky first, then far shapes, near shapes and the ground, so reordering
// calls changes what hides what. A number outside 0 to 18 gets the last scene.
void draw_background(Canvas& c, int world) {
  switch (world) {
    case 0:  // title: bright day with hills and clouds
      sky(c, 0x8cc4e8, 0xe4f1f4);
      cloud(c, 90, 90, 1.4f, with_alpha(hex(0xffffff), 0.8f));
      cloud(c, 560, 60, 1.1f, with_alpha(hex(0xffffff), 0.7f));
      cloud(c, 680, 160, 0.8f, with_alpha(hex(0xffffff), 0.6f));
      hills(c, 300, 30, 90, 0.5f, hex(0xa7cf9a));
      hills(c, 340, 22, 60, 2.0f, hex(0x86b87a));
      ground(c, hex(0x7a9a5a), hex(0x4f6a3a), hex(0xa8c888));
      break;
    case 1:  // green hills
      sky(c, 0x9ccbe6, 0xe2eee8);
      cloud(c, 140, 80, 1.2f, with_alpha(hex(0xffffff), 0.6f));
      cloud(c, 600, 120, 0.9f, with_alpha(hex(0xffffff), 0.5f));
      hills(c, 290, 34, 110, 1.0f, hex(0xb8d6ac));
      hills(c, 335, 22, 70, 2.5f, hex(0x9cc48e));
      ground(c, hex(0x86a466), hex(0x56703e), hex(0xb0cc90));
      break;
    case 2: {  // city skyline
      sky(c, 0xa9bccb, 0xe6e3da);
      Rng r(2);
      for (int layer = 0; layer < 2; ++layer) {
        // The first layer is the far one: paler and up to 250 tall, so it shows above the nearer
        // layer, which stops at 190.
        Col col = layer ? hex(0x9aa3ae) : hex(0xbcc2c8);
        for (float x = -10 + layer * 25; x < 800;) {
          float w = r.range(40, 80), h = r.range(80, layer ? 190 : 250);
          fill(c, RoundRect{x, kFloor - h, x + w, kFloor, 0}, col);
          // The loop limits keep windows off the outline: at least 4 pixels from the right wall
          // and 6 above the floor.
          for (float wy = kFloor - h + 12; wy < kFloor - 14; wy += 18)
            for (float wx = x + 8; wx < x + w - 10; wx += 14)
              fill(c, RoundRect{wx, wy, wx + 6, wy + 8, 1}, with_alpha(hex(0xf4eed8), layer ? 0.35f : 0.25f));
          x += w + r.range(4, 20);
        }
      }
      ground(c, hex(0x8a8a88), hex(0x5a5a5c), hex(0xb4b4b0));
      break;
    }
    case 3: {  // caves: stalactites from the top, rocks at the bottom
      sky(c, 0x3d3530, 0x6e6050);
      Rng r(3);
      // Runs past 800 so that a stalactite centred just outside still shows its left side.
      for (float x = 0; x < 820; x += r.range(30, 60)) {
        float w = r.range(14, 30), h = r.range(40, 130);
        fill(c, Polygon{{{x - w, 0}, {x + w, 0}, {x + 2, h}, {x - 2, h}}}, hex(0x554a40));
      }
      hills(c, 330, 28, 50, 1.2f, hex(0x5c5044));
      ground(c, hex(0x6a5a48), hex(0x40362c), hex(0x8c7a64));
      break;
    }
    case 4: {  // ice: icebergs on a pale sea
      sky(c, 0xb8d8ea, 0xeef6f8);
      Rng r(4);
      for (int i = 0; i < 5; ++i) {
        float x = 40 + i * 170 + r.range(-30, 30), h = r.range(70, 150), w = r.range(60, 100);
        fill(c, Polygon{{{x - w, 330}, {x - w * 0.3f, 330 - h}, {x + w * 0.2f, 330 - h * 0.8f}, {x + w, 330}}},
             hex(0xdcecf4));
        // A darker face over the right part of the same iceberg gives it volume; it shares the top
        // edge and the waterline at 330.
        fill(c, Polygon{{{x - w * 0.3f, 330 - h}, {x + w * 0.2f, 330 - h * 0.8f}, {x + w, 330}, {x, 330}}},
             hex(0xc4dcea));
      }
      fill(c, RoundRect{0, 330, 800, kFloor, 0}, hex(0xa8c8da));
      ground(c, hex(0xd8e8f0), hex(0xa0bccc), hex(0xf4fafc));
      break;
    }
    case 5:  // desert: dunes and a pyramid
      sky(c, 0xe6c89a, 0xf4e8d0);
      fill(c, Circle{620, 90, 40}, with_alpha(hex(0xfff4d8), 0.8f));
      fill(c, Polygon{{{430, 320}, {520, 200}, {610, 320}}}, hex(0xd8b684));
      fill(c, Polygon{{{520, 200}, {610, 320}, {540, 320}}}, hex(0xc8a272));
      hills(c, 320, 20, 130, 0.3f, hex(0xe0c28c));
      hills(c, 345, 14, 80, 1.9f, hex(0xd4b078));
      ground(c, hex(0xc8a06a), hex(0x94703e), hex(0xe4c898));
      break;
    case 6: {  // forest
      sky(c, 0xa8c8b8, 0xe0ecd8);
      Rng r(6);
      hills(c, 300, 20, 100, 0.4f, hex(0xa4c0a0));
      // The far pines stand at 340, on the hill behind, whose outline never drops below 320. The
      // nearer, larger ones follow and cover them.
      for (int i = 0; i < 18; ++i) pine(c, r.range(0, 800), 340, r.range(70, 120), hex(0x8aaa88));
      for (int i = 0; i < 12; ++i) pine(c, r.range(0, 800), kFloor, r.range(90, 150), hex(0x6e9270));
      ground(c, hex(0x6a8a54), hex(0x44603a), hex(0x94b47a));
      break;
    }
    case 7:  // volcano at dusk
      sky(c, 0x8a5a5a, 0xe8b890);
      fill(c, Polygon{{{260, kFloor}, {380, 150}, {430, 150}, {560, kFloor}}}, hex(0x8a5a50));
      fill(c, Polygon{{{380, 150}, {405, 190}, {430, 150}}}, hex(0xe88a50));
      for (int i = 0; i < 4; ++i)
        fill(c, Circle{410 + i * 25.0f, 120 - i * 22.0f, 14 + i * 6.0f}, with_alpha(hex(0x9a8080), 0.45f));
      hills(c, 340, 16, 70, 1.0f, hex(0x7a4a44));
      ground(c, hex(0x5a3a34), hex(0x32201e), hex(0x8a5a4a));
      break;
    case 8: {  // sea with a small island
      sky(c, 0x9cc8e0, 0xe4f2f4);
      cloud(c, 480, 90, 1.0f, with_alpha(hex(0xffffff), 0.6f));
      fill(c, Ellipse{180, 300, 90, 26}, hex(0xc8c4a0));
      fill(c, Segment{180, 280, 195, 220, 3}, hex(0x9a8a6a));
      fill(c, Ellipse{205, 215, 26, 7}, hex(0x8aaa80));
      // Drawn after the island so the water hides its lower part: the ellipse spans 274 to 326,
      // and only what lies above 290 stays visible.
      vgradient(c, 290, int(kFloor), hex(0x8cb8cc), hex(0x6a98b4));
      for (int row = 0; row < 5; ++row)
        for (int i = 0; i < 14; ++i)
          fill(c, Segment{i * 60.0f + row * 23, 300.0f + row * 15, i * 60.0f + row * 23 + 22, 300.0f + row * 15, 1.0f},
               with_alpha(hex(0xe8f4f8), 0.5f));
      ground(c, hex(0xd8c89a), hex(0xa8946a), hex(0xf0e4c0));
      break;
    }
    case 9:  // night hills
      sky(c, 0x1e2a48, 0x4a5a7a);
      stars(c, 90, 9, 260, hex(0xffffff));
      fill(c, Circle{640, 80, 30}, hex(0xe8e4cc));
      // Cuts the moon to a crescent. Its colour is close to the sky gradient at this height, so a
      // change to the sky needs a matching change here.
      fill(c, Circle{652, 72, 27}, hex(0x243050));
      hills(c, 300, 30, 100, 2.0f, hex(0x34405c));
      hills(c, 340, 20, 70, 0.7f, hex(0x2a3450));
      ground(c, hex(0x3a4660), hex(0x1e2638), hex(0x5a6680));
      break;
    case 10:  // snowy mountains
      sky(c, 0x90b0d0, 0xe0e8f0);
      mountains(c, 330, 230, 5, 10, hex(0x9aa8bc), with_alpha(hex(0xf4f8fc), 0.9f));
      mountains(c, 350, 110, 7, 11, hex(0x8090a6));
      ground(c, hex(0x8a9aa0), hex(0x5a6870), hex(0xc0ccd0));
      break;
    case 11: {  // above the clouds with floating islands
      sky(c, 0x6aa8e0, 0xd8ecf8);
      Rng r(11);
      for (int i = 0; i < 8; ++i)
        cloud(c, r.range(-40, 780), r.range(240, 340), r.range(1.2f, 2.2f), with_alpha(hex(0xffffff), 0.7f));
      // Far-off islands, small and hazed into the sky, with a domed top: near
      // and flat-topped they read as ledges the balls would land on.
      for (auto [x, y] : std::vector<std::pair<float, float>>{{170, 96}, {590, 70}}) {
        const float o = 0.4f;
        fill(c, Polygon{{{x - 34, y}, {x + 34, y}, {x + 12, y + 30}, {x - 6, y + 36}}}, hex(0xa89a88), o);
        // Slightly wider than the rock and centred just above its top, the grass hides the flat
        // edge.
        fill(c, Ellipse{x, y - 2, 36, 9}, hex(0x9cc490), o);
        fill(c, Ellipse{x - 10, y - 12, 12, 11}, hex(0x88b47c), o);
        fill(c, Ellipse{x + 12, y - 9, 10, 9}, hex(0x88b47c), o);
      }
      ground(c, hex(0xe8f0f8), hex(0xb8c8dc), hex(0xffffff));
      break;
    }
    case 12:  // ruins: broken columns
      sky(c, 0xc4b8a4, 0xece4d4);
      // Columns stand back in the haze; no lintel spans them, since a level
      // bar in the air reads as a ledge. The fallen one lies on the floor.
      for (int i = 0; i < 7; ++i) {
        // Heights for i from 0 to 6 come out as 220, 120, 220, 170, 120, 170, 220, which makes the
        // row look broken.
        float x = 40 + i * 120.0f, h = i % 3 == 1 ? 120 : 220 - (i % 2) * 50;
        const float o = 0.6f;
        fill(c, RoundRect{x, kFloor - h, x + 34, kFloor, 0}, hex(0xcfc4ae), o);
        for (int k = 1; k < 4; ++k)
          fill(c, RoundRect{x + k * 8.5f - 1, kFloor - h, x + k * 8.5f + 1, kFloor, 0}, hex(0xbfb49c), o);
        fill(c, Polygon{{{x - 4, kFloor - h - 8}, {x + 38, kFloor - h - 8}, {x + 34, kFloor - h}, {x, kFloor - h}}},
             hex(0xc0b49c), o);
      }
      fill(c, Polygon{{{96, kFloor}, {104, kFloor - 16}, {290, kFloor - 26}, {284, kFloor}}}, hex(0xb8ac94), 0.8f);
      ground(c, hex(0xa89a80), hex(0x786a54), hex(0xcabca0));
      break;
    case 13: {  // factory chimneys and smoke
      sky(c, 0x9a9a98, 0xd8d4cc);
      for (int i = 0; i < 4; ++i) {
        float x = 80 + i * 190.0f;
        fill(c, RoundRect{x, 150 + i % 2 * 30.0f, x + 26, kFloor, 0}, hex(0x8c8480));
        for (int k = 0; k < 4; ++k)
          fill(c, Circle{x + 13 + k * 16.0f, 130 + i % 2 * 30.0f - k * 22, 12 + k * 5.0f},
               with_alpha(hex(0xc8c4c0), 0.5f));
      }
      // The hall covers the chimneys' lower parts, and the roof teeth share its colour so both
      // read as one building.
      fill(c, RoundRect{0, 270, 800, kFloor, 0}, hex(0x9a928c));
      for (float x = 0; x < 800; x += 60) fill(c, Polygon{{{x, 270}, {x + 30, 240}, {x + 60, 270}}}, hex(0x9a928c));
      ground(c, hex(0x6e6660), hex(0x44403c), hex(0x9a928a));
      break;
    }
    case 14:  // beach at sunset with palms
      sky(c, 0xe89a78, 0xf6dcb4);
      fill(c, Circle{400, 300, 70}, with_alpha(hex(0xffe8b8), 0.85f));
      // The sea starts at the sun's centre and covers its lower half, which makes it a setting
      // sun.
      vgradient(c, 300, int(kFloor), hex(0xc89a90), hex(0xa88a90));
      for (float x : {110.0f, 690.0f}) {
        fill(c, Segment{x, kFloor, x + 20, 210, 4}, hex(0x7a5a50));
        for (int k = 0; k < 5; ++k) {
          // Angles run from -pi to 0, fanning the fronds from left to right. The tips lie at 238
          // on the outside and 213 in the middle, all below the crown at 210, so the fronds droop.
          float a = -kPi + k * kPi / 4;
          fill(c, Segment{x + 20, 210, x + 20 + 55 * std::cos(a), 218 + 25 * std::sin(a) + 20, 4}, hex(0x7a6a50));
        }
      }
      ground(c, hex(0xe0c090), hex(0xb09060), hex(0xf4dcb0));
      break;
    case 15:  // space: planets over a moonscape
      sky(c, 0x141a30, 0x38304a);
      // Stars reach down to 360, but the hills and ground drawn later cover the lowest ones.
      stars(c, 140, 15, 360, hex(0xffffff));
      fill(c, Circle{600, 120, 54}, hex(0x6a5a7a));
      fill(c, stroke(Ellipse{600, 120, 90, 16}, 4), with_alpha(hex(0x9a8aa0), 0.7f));
      fill(c, Circle{150, 80, 18}, hex(0x5a7088));
      hills(c, 345, 12, 60, 0.3f, hex(0x4a4458));
      for (int i = 0; i < 6; ++i) fill(c, Ellipse{60 + i * 140.0f, 360, 20, 4}, hex(0x3a3448));
      ground(c, hex(0x5a5468), hex(0x2e2a38), hex(0x7a7488));
      break;
    case 16:  // castle on a hill
      sky(c, 0x8ea6c4, 0xe0e4ea);
      hills(c, 320, 24, 120, 1.5f, hex(0xa8b8a4));
      fill(c, RoundRect{300, 180, 500, 330, 0}, hex(0xaeb0b6));
      for (float x : {280.0f, 480.0f}) {
        fill(c, RoundRect{x, 140, x + 40, 330, 0}, hex(0xa2a4ac));
        fill(c, Polygon{{{x - 6, 140}, {x + 20, 96}, {x + 46, 140}}}, hex(0x9a8aa0));
      }
      // The battlements reach to 181, one pixel into the wall that starts at 180, so no gap shows.
      for (float x = 300; x < 500; x += 20) fill(c, RoundRect{x, 170, x + 11, 181, 0}, hex(0xaeb0b6));
      fill(c, RoundRect{385, 270, 415, 330, 15}, hex(0x8a8c94));
      hills(c, 350, 10, 80, 0.4f, hex(0x94a890));
      ground(c, hex(0x7a8a6a), hex(0x4e5a44), hex(0xa4b494));
      break;
    case 17: {  // swamp: dead trees and mist
      sky(c, 0x8a9a88, 0xc8d0b8);
      Rng r(17);
      for (int i = 0; i < 6; ++i) {
        float x = r.range(30, 770), h = r.range(120, 220);
        fill(c, Segment{x, kFloor, x + r.range(-10, 10), kFloor - h, 4}, hex(0x6a7466));
        for (int k = 0; k < 3; ++k) {
          // Branches leave the trunk at 0.5, 0.7 and 0.9 of its height, going left, right, left.
          float y = kFloor - h * (0.5f + 0.2f * k), s = (k & 1) ? 1 : -1;
          fill(c, Segment{x, y, x + s * r.range(20, 40), y - r.range(15, 35), 2}, hex(0x6a7466));
        }
      }
      // Translucent mist goes on after the trees so that it veils their trunks.
      fill(c, RoundRect{0, 320, 800, 360, 20}, with_alpha(hex(0xdce4d0), 0.45f));
      ground(c, hex(0x5a6a4a), hex(0x34402c), hex(0x7a8a64));
      break;
    }
    case 18:  // canyon mesas
      sky(c, 0xd8a880, 0xf0dcc0);
      for (auto [x, w, h] :
           std::vector<std::tuple<float, float, float>>{{40, 180, 170}, {330, 120, 230}, {560, 220, 140}}) {
        fill(c, Polygon{{{x, kFloor}, {x + 20, kFloor - h}, {x + w - 20, kFloor - h}, {x + w, kFloor}}}, hex(0xc88a68));
        // Rock bands at each quarter of the height widen by 4 pixels a side per step. The mesa
        // itself widens by 5, so the bands stay inside its slopes.
        for (int k = 1; k < 4; ++k)
          fill(c,
               RoundRect{x + 20 - k * 4.0f, kFloor - h + k * h / 4, x + w - 20 + k * 4.0f, kFloor - h + k * h / 4 + 4,
                         0},
               hex(0xb87a5a));
      }
      ground(c, hex(0xb07050), hex(0x7a4a34), hex(0xd09470));
      break;
    default:  // 19: aurora over ice fields
      sky(c, 0x142238, 0x3a5468);
      stars(c, 80, 19, 240, hex(0xffffff));
      for (int band = 0; band < 3; ++band) {
        Col col = band == 1 ? hex(0x7ae0b0) : hex(0x6ab8d8);
        // Each aurora band ends at its own bottom, 160, 190 or 220, instead of the floor. The low
        // alpha lets stars shine through, and overlapping bands add up.
        terrain(
            c, [&](float x) { return 70 + band * 30 + 30 * std::sin(x / 120 + band); }, with_alpha(col, 0.16f),
            160 + band * 30.0f);
      }
      mountains(c, 340, 120, 6, 19, hex(0x3a5064), with_alpha(hex(0xa8c0d0), 0.7f));
      ground(c, hex(0x8aa4b4), hex(0x546a7a), hex(0xc4d8e0));
      break;
  }
}

}  // namespace assetgen
