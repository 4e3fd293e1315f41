// Anti-aliased vector drawing on a float RGBA canvas (straight alpha).
// Shapes are signed distance functions: coverage of a pixel is the clamped
// distance of its centre to the edge, which gives clean 1 px anti-aliasing
// without supersampling.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

namespace assetgen {

constexpr float kPi = 3.14159265358979f;

struct Col {
  float r = 0, g = 0, b = 0, a = 0;
};

Col hex(uint32_t rgb, float a = 1.0f);
Col mix(Col a, Col b, float t);
// k < 1 darkens towards black, k > 1 lightens towards white.
Col shade(Col c, float k);
Col with_alpha(Col c, float a);
float luminance(Col c);

inline float clamp01(float v) { return v < 0 ? 0 : (v > 1 ? 1 : v); }
inline float smoothstep(float e0, float e1, float x) {
  float t = clamp01((x - e0) / (e1 - e0));
  return t * t * (3 - 2 * t);
}

struct Box {
  float x0, y0, x1, y1;
};

class Canvas {
 public:
  Canvas() = default;
  Canvas(int w, int h, Col fill = {});
  int width() const { return w_; }
  int height() const { return h_; }
  Col& at(int x, int y) { return px_[size_t(y) * w_ + x]; }
  const Col& at(int x, int y) const { return px_[size_t(y) * w_ + x]; }
  // Source-over compositing of c, scaled by coverage.
  void blend(int x, int y, Col c, float coverage);
  // Copies src onto this canvas with its top-left at (dx, dy), source-over.
  void draw(const Canvas& src, int dx, int dy, float opacity = 1.0f);
  // Affine placement: src point (sx, sy) lands at (dx, dy), rotated by
  // angle (radians, clockwise on screen) and scaled. Bilinear sampling.
  void draw_transformed(const Canvas& src, float sx, float sy, float dx, float dy, float angle, float scale,
                        float opacity = 1.0f);
  std::vector<uint8_t> to_rgba8() const;
  Canvas greyscale() const;

 private:
  int w_ = 0, h_ = 0;
  std::vector<Col> px_;
};

// ---- shapes -------------------------------------------------------------

struct Circle {
  float cx, cy, r;
  float operator()(float x, float y) const { return std::hypot(x - cx, y - cy) - r; }
  Box box() const { return {cx - r, cy - r, cx + r, cy + r}; }
};

struct Ellipse {
  float cx, cy, rx, ry;
  float operator()(float x, float y) const {
    float px = (x - cx) / rx, py = (y - cy) / ry;
    float k0 = std::hypot(px, py);
    float k1 = std::hypot(px / rx, py / ry);
    if (k1 < 1e-6f) return -std::min(rx, ry);
    return k0 * (k0 - 1.0f) / k1;
  }
  Box box() const { return {cx - rx, cy - ry, cx + rx, cy + ry}; }
};

struct RoundRect {
  float x0, y0, x1, y1, r;
  float operator()(float x, float y) const {
    float cx = (x0 + x1) * 0.5f, cy = (y0 + y1) * 0.5f;
    float hx = (x1 - x0) * 0.5f - r, hy = (y1 - y0) * 0.5f - r;
    float qx = std::fabs(x - cx) - hx, qy = std::fabs(y - cy) - hy;
    float ox = std::max(qx, 0.0f), oy = std::max(qy, 0.0f);
    return std::hypot(ox, oy) + std::min(std::max(qx, qy), 0.0f) - r;
  }
  Box box() const { return {x0, y0, x1, y1}; }
};

struct Pt {
  float x, y;
};

struct Polygon {
  std::vector<Pt> p;
  float operator()(float x, float y) const;
  Box box() const;
};

// A capsule: segment a-b with half-width hw.
struct Segment {
  float ax, ay, bx, by, hw;
  float operator()(float x, float y) const {
    float pax = x - ax, pay = y - ay, bax = bx - ax, bay = by - ay;
    float l2 = bax * bax + bay * bay;
    float h = l2 > 0 ? clamp01((pax * bax + pay * bay) / l2) : 0.0f;
    return std::hypot(pax - bax * h, pay - bay * h) - hw;
  }
  Box box() const {
    return {std::min(ax, bx) - hw, std::min(ay, by) - hw, std::max(ax, bx) + hw, std::max(ay, by) + hw};
  }
};

// Ring of width w centred on the shape's edge.
template <class S>
struct Stroke {
  S s;
  float w;
  float operator()(float x, float y) const { return std::fabs(s(x, y)) - w * 0.5f; }
  Box box() const {
    Box b = s.box();
    return {b.x0 - w, b.y0 - w, b.x1 + w, b.y1 + w};
  }
};
template <class S>
Stroke<S> stroke(S s, float w) {
  return {s, w};
}

// The shape shrunk by d pixels (grown when d < 0).
template <class S>
struct Inset {
  S s;
  float d;
  float operator()(float x, float y) const { return s(x, y) + d; }
  Box box() const { return s.box(); }
};
template <class S>
Inset<S> inset(S s, float d) {
  return {s, d};
}

template <class A, class B>
struct Intersect {
  A a;
  B b;
  float operator()(float x, float y) const { return std::max(a(x, y), b(x, y)); }
  Box box() const {
    Box p = a.box(), q = b.box();
    return {std::max(p.x0, q.x0), std::max(p.y0, q.y0), std::min(p.x1, q.x1), std::min(p.y1, q.y1)};
  }
};
template <class A, class B>
Intersect<A, B> intersect(A a, B b) {
  return {a, b};
}

template <class A, class B>
struct Subtract {
  A a;
  B b;
  float operator()(float x, float y) const { return std::max(a(x, y), -b(x, y)); }
  Box box() const { return a.box(); }
};
template <class A, class B>
Subtract<A, B> subtract(A a, B b) {
  return {a, b};
}

template <class A, class B>
struct Union {
  A a;
  B b;
  float operator()(float x, float y) const { return std::min(a(x, y), b(x, y)); }
  Box box() const {
    Box p = a.box(), q = b.box();
    return {std::min(p.x0, q.x0), std::min(p.y0, q.y0), std::max(p.x1, q.x1), std::max(p.y1, q.y1)};
  }
};
template <class A, class B>
Union<A, B> unite(A a, B b) {
  return {a, b};
}

// Rotates the sample point around (cx, cy) so the shape appears rotated by
// angle (radians, clockwise on screen).
template <class S>
struct Rotated {
  S s;
  float cx, cy, angle;
  float operator()(float x, float y) const {
    float c = std::cos(-angle), sn = std::sin(-angle);
    float dx = x - cx, dy = y - cy;
    return s(cx + dx * c - dy * sn, cy + dx * sn + dy * c);
  }
  Box box() const {
    Box b = s.box();
    float r = 0;
    for (float px : {b.x0, b.x1})
      for (float py : {b.y0, b.y1}) r = std::max(r, std::hypot(px - cx, py - cy));
    return {cx - r, cy - r, cx + r, cy + r};
  }
};
template <class S>
Rotated<S> rotated(S s, float cx, float cy, float angle) {
  return {s, cx, cy, angle};
}

// ---- filling --------------------------------------------------------------

// Fills shape s; paint(x, y, d) gives the colour at a pixel centre with the
// signed distance d (negative inside), so fills can shade towards the edge.
template <class S, class P>
void fill_with(Canvas& c, const S& s, const P& paint, float opacity = 1.0f) {
  Box b = s.box();
  int x0 = std::max(0, int(std::floor(b.x0)) - 2);
  int y0 = std::max(0, int(std::floor(b.y0)) - 2);
  int x1 = std::min(c.width() - 1, int(std::ceil(b.x1)) + 2);
  int y1 = std::min(c.height() - 1, int(std::ceil(b.y1)) + 2);
  for (int y = y0; y <= y1; ++y)
    for (int x = x0; x <= x1; ++x) {
      float fx = x + 0.5f, fy = y + 0.5f;
      float d = s(fx, fy);
      float cov = clamp01(0.5f - d);
      if (cov <= 0) continue;
      c.blend(x, y, paint(fx, fy, d), cov * opacity);
    }
}

template <class S>
void fill(Canvas& c, const S& s, Col col, float opacity = 1.0f) {
  fill_with(
      c, s, [&](float, float, float) { return col; }, opacity);
}

// The house style: flat fill lit from the top-left, a darker rim, a 2 px
// outline one shade darker and a soft highlight.
struct Look {
  Col base;
  float outline = 2.0f;
  float rim = 4.0f;
  bool highlight = true;
};

template <class S>
void glossy(Canvas& c, const S& s, Look look) {
  Box b = s.box();
  float cx = (b.x0 + b.x1) * 0.5f, cy = (b.y0 + b.y1) * 0.5f;
  float ext = std::max(b.x1 - b.x0, b.y1 - b.y0) * 0.5f + 1e-3f;
  Col lit = shade(look.base, 1.12f), dark = shade(look.base, 0.78f);
  Col rimc = shade(look.base, 0.62f), line = shade(look.base, 0.42f);
  fill_with(c, s, [&](float x, float y, float d) {
    // Gradient along the light direction (top-left to bottom-right).
    float t = clamp01(((x - cx) + (y - cy)) / (2.4f * ext) + 0.5f);
    Col col = mix(lit, dark, t);
    float rim = smoothstep(-look.rim, 0.0f, d) * (0.35f + 0.65f * t);
    col = mix(col, rimc, rim * 0.8f);
    if (look.outline > 0) col = mix(col, line, clamp01(d + look.outline + 0.5f));
    return col;
  });
  if (look.highlight) {
    float hw = (b.x1 - b.x0), hh = (b.y1 - b.y0);
    Ellipse hl{b.x0 + hw * 0.34f, b.y0 + hh * 0.28f, hw * 0.2f, hh * 0.12f};
    auto clip = intersect(rotated(hl, hl.cx, hl.cy, -0.6f), s);
    fill_with(c, clip, [&](float x, float y, float) {
      float e = std::hypot((x - hl.cx) / hl.rx, (y - hl.cy) / hl.ry);
      return with_alpha(hex(0xffffff), 0.75f * (1.0f - smoothstep(0.2f, 1.0f, e)));
    });
  }
}

// Linear vertical gradient over the whole canvas region [y0, y1).
void vgradient(Canvas& c, int y0, int y1, Col top, Col bottom);

// ---- text ----------------------------------------------------------------

bool text_init(const std::string& font_dir);
void text_quit();
struct TextStyle {
  bool bold = true;
  int size = 22;
  Col colour = hex(0xffffff);
  int outline = 0;
  Col outline_colour = hex(0x000000);
  Col shadow = {0, 0, 0, 0};   // drop shadow towards bottom-right when alpha > 0
  Col colour2 = {0, 0, 0, 0};  // when alpha > 0: vertical gradient colour -> colour2
};
// Draws UTF-8 text centred at (cx, cy). Returns the drawn width.
int draw_text(Canvas& c, const std::string& text, float cx, float cy, const TextStyle& st);
int text_width(const std::string& text, const TextStyle& st);

}  // namespace assetgen
