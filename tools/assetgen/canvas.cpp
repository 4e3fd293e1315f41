/*
 * Composites straight-alpha float pixels and converts the result to 8-bit RGBA. Plain draws,
 * rotated and scaled draws, gradients and text all land on the target through blend, which clips
 * to the canvas and does the source-over maths. SDL_ttf renders text into an alpha mask, which is
 * then stamped in the wanted colour. The font folder and open fonts are shared static state:
 * text_init must succeed before text is measured or drawn, and text_quit closes the fonts and
 * empties the cache.
 */
#include "canvas.h"

#include <SDL.h>
#include <SDL_ttf.h>

#include <map>
#include <tuple>

namespace assetgen {

Col hex(uint32_t rgb, float a) {
  return {((rgb >> 16) & 255) / 255.0f, ((rgb >> 8) & 255) / 255.0f, (rgb & 255) / 255.0f, a};
}

Col mix(Col a, Col b, float t) {
  return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t, a.a + (b.a - a.a) * t};
}

Col shade(Col c, float k) {
  if (k <= 1) return {c.r * k, c.g * k, c.b * k, c.a};
  return mix(c, Col{1, 1, 1, c.a}, clamp01(k - 1));
}

Col with_alpha(Col c, float a) { return {c.r, c.g, c.b, a}; }

float luminance(Col c) { return 0.299f * c.r + 0.587f * c.g + 0.114f * c.b; }

Canvas::Canvas(int w, int h, Col fill) : w_(w), h_(h), px_(size_t(w) * h, fill) {}

// Pixels off the canvas are skipped, so callers can pass shapes that overhang its edges. Stored
// colour is not multiplied by alpha, so the weighted sum is divided by the new alpha: white at
// coverage 0.5 over opaque black gives grey 0.5 with alpha 1, while over an empty pixel it stays
// white with alpha 0.5.
void Canvas::blend(int x, int y, Col c, float coverage) {
  if (x < 0 || y < 0 || x >= w_ || y >= h_) return;
  float sa = clamp01(c.a * coverage);
  if (sa <= 0) return;
  Col& d = at(x, y);
  float oa = sa + d.a * (1 - sa);
  if (oa <= 1e-6f) {
    d = {};
    return;
  }
  float k = d.a * (1 - sa);
  d.r = (c.r * sa + d.r * k) / oa;
  d.g = (c.g * sa + d.g * k) / oa;
  d.b = (c.b * sa + d.b * k) / oa;
  d.a = oa;
}

void Canvas::draw(const Canvas& src, int dx, int dy, float opacity) {
  for (int y = 0; y < src.height(); ++y)
    for (int x = 0; x < src.width(); ++x) blend(dx + x, dy + y, src.at(x, y), opacity);
}

// Walks destination pixels and maps them back into src, so enlarging or rotating leaves no holes.
// scale must be above zero because the mapping divides by it.
void Canvas::draw_transformed(const Canvas& src, float sx, float sy, float dx, float dy, float angle, float scale,
                              float opacity) {
  float c = std::cos(angle), s = std::sin(angle);
  // Destination bounding box of the rotated source rectangle.
  float minx = 1e9f, miny = 1e9f, maxx = -1e9f, maxy = -1e9f;
  for (float px : {0.0f, float(src.width())})
    for (float py : {0.0f, float(src.height())}) {
      float ux = (px - sx) * scale, uy = (py - sy) * scale;
      float X = dx + ux * c - uy * s, Y = dy + ux * s + uy * c;
      minx = std::min(minx, X), maxx = std::max(maxx, X);
      miny = std::min(miny, Y), maxy = std::max(maxy, Y);
    }
  int x0 = std::max(0, int(std::floor(minx))), x1 = std::min(w_ - 1, int(std::ceil(maxx)));
  int y0 = std::max(0, int(std::floor(miny))), y1 = std::min(h_ - 1, int(std::ceil(maxy)));
  // When shrinking, average a small box so thin lines survive.
  int taps = scale < 1 ? std::min(4, int(std::ceil(1.0f / scale))) : 1;
  for (int y = y0; y <= y1; ++y)
    for (int x = x0; x <= x1; ++x) {
      float ar = 0, ag = 0, ab = 0, aa = 0;
      for (int ty = 0; ty < taps; ++ty)
        for (int tx = 0; tx < taps; ++tx) {
          float ux = x + (tx + 0.5f) / taps - dx, uy = y + (ty + 0.5f) / taps - dy;
          // Inverse rotation and scale; the final -0.5 turns a position into pixel-centre indices,
          // so floor finds the upper-left of the four neighbours.
          float qx = (ux * c + uy * s) / scale + sx - 0.5f;
          float qy = (-ux * s + uy * c) / scale + sy - 0.5f;
          int ix = int(std::floor(qx)), iy = int(std::floor(qy));
          float fx = qx - ix, fy = qy - iy;
          for (int k = 0; k < 4; ++k) {
            int X = ix + (k & 1), Y = iy + (k >> 1);
            float w = ((k & 1) ? fx : 1 - fx) * ((k >> 1) ? fy : 1 - fy);
            // Neighbours outside src count as transparent and their weight is not redistributed,
            // which softens the sprite's border.
            if (X < 0 || Y < 0 || X >= src.width() || Y >= src.height()) continue;
            const Col& p = src.at(X, Y);
            // Colour is summed multiplied by alpha and divided out below, otherwise the colour of
            // transparent pixels would bleed into edges.
            ar += p.r * p.a * w, ag += p.g * p.a * w, ab += p.b * p.a * w;
            aa += p.a * w;
          }
        }
      float n = float(taps * taps);
      ar /= n, ag /= n, ab /= n, aa /= n;
      if (aa <= 1e-5f) continue;
      blend(x, y, Col{ar / aa, ag / aa, ab / aa, aa}, opacity);
    }
}

std::vector<uint8_t> Canvas::to_rgba8() const {
  std::vector<uint8_t> out(px_.size() * 4);
  for (size_t i = 0; i < px_.size(); ++i) {
    const Col& p = px_[i];
    float a = clamp01(p.a);
    out[i * 4 + 0] = uint8_t(std::lround(clamp01(p.r) * 255));
    out[i * 4 + 1] = uint8_t(std::lround(clamp01(p.g) * 255));
    out[i * 4 + 2] = uint8_t(std::lround(clamp01(p.b) * 255));
    out[i * 4 + 3] = uint8_t(std::lround(a * 255));
  }
  return out;
}

Canvas Canvas::greyscale() const {
  Canvas g = *this;
  for (auto& p : g.px_) {
    float l = luminance(p);
    p = {l, l, l, p.a};
  }
  return g;
}

// The first edge joins the last point to the first, so p needs no repeated closing point. With no
// points the loop is skipped and the result is 1e9, far outside.
float Polygon::operator()(float x, float y) const {
  // Exact distance to the edges with an even-odd inside test.
  float d = 1e9f;
  bool inside = false;
  size_t n = p.size();
  for (size_t i = 0, j = n - 1; i < n; j = i++) {
    float ex = p[j].x - p[i].x, ey = p[j].y - p[i].y;
    float wx = x - p[i].x, wy = y - p[i].y;
    float l2 = ex * ex + ey * ey;
    float h = l2 > 0 ? clamp01((wx * ex + wy * ey) / l2) : 0.0f;
    d = std::min(d, std::hypot(wx - ex * h, wy - ey * h));
    // Counting one end as above and the other as not keeps a vertex shared by two edges from being
    // counted twice, and means the division never sees equal y values.
    if ((p[i].y > y) != (p[j].y > y) && x < (p[j].x - p[i].x) * (y - p[i].y) / (p[j].y - p[i].y) + p[i].x)
      inside = !inside;
  }
  return inside ? -d : d;
}

Box Polygon::box() const {
  Box b{1e9f, 1e9f, -1e9f, -1e9f};
  for (auto& q : p) {
    b.x0 = std::min(b.x0, q.x), b.y0 = std::min(b.y0, q.y);
    b.x1 = std::max(b.x1, q.x), b.y1 = std::max(b.y1, q.y);
  }
  return b;
}

// t is measured over the clipped range and the last row reaches bottom: five rows use 0, 0.25,
// 0.5, 0.75 and 1. A single row gets top.
void vgradient(Canvas& c, int y0, int y1, Col top, Col bottom) {
  y0 = std::max(0, y0), y1 = std::min(c.height(), y1);
  for (int y = y0; y < y1; ++y) {
    float t = (y1 - y0) > 1 ? float(y - y0) / float(y1 - y0 - 1) : 0.0f;
    Col col = mix(top, bottom, t);
    for (int x = 0; x < c.width(); ++x) c.blend(x, y, col, 1.0f);
  }
}

// ---- text ------------------------------------------------------------------

namespace {
std::string g_font_dir;
std::map<std::tuple<bool, int, int>, TTF_Font*> g_fonts;

// The outline is set on the font handle itself, so it is part of the key; otherwise an outlined
// request would alter the plain font. A failed open is cached as null and not tried again until
// text_quit clears the map.
TTF_Font* font_for(bool bold, int size, int outline) {
  auto key = std::make_tuple(bold, size, outline);
  auto it = g_fonts.find(key);
  if (it != g_fonts.end()) return it->second;
  std::string path = g_font_dir + (bold ? "/DejaVuSans-Bold.ttf" : "/DejaVuSans.ttf");
  TTF_Font* f = TTF_OpenFont(path.c_str(), size);
  if (f && outline > 0) TTF_SetFontOutline(f, outline);
  g_fonts[key] = f;
  return f;
}

// Renders text as an alpha mask (white glyphs) in a canvas.
Canvas render_mask(TTF_Font* f, const std::string& text) {
  if (!f || text.empty()) return {};
  SDL_Color white{255, 255, 255, 255};
  SDL_Surface* s = TTF_RenderUTF8_Blended(f, text.c_str(), white);
  if (!s) return {};
  SDL_Surface* r = SDL_ConvertSurfaceFormat(s, SDL_PIXELFORMAT_RGBA32, 0);
  SDL_FreeSurface(s);
  if (!r) return {};
  Canvas m(r->w, r->h);
  SDL_LockSurface(r);
  for (int y = 0; y < r->h; ++y) {
    // Rows can be padded, so the step is pitch; RGBA32 fixes the byte order, which puts alpha at
    // byte 3.
    const uint8_t* row = static_cast<const uint8_t*>(r->pixels) + y * r->pitch;
    for (int x = 0; x < r->w; ++x) m.at(x, y) = {1, 1, 1, row[x * 4 + 3] / 255.0f};
  }
  SDL_UnlockSurface(r);
  SDL_FreeSurface(r);
  return m;
}

void stamp(Canvas& c, const Canvas& mask, int dx, int dy, Col col, Col col2 = {}, int g0 = 0, int g1 = 1) {
  for (int y = 0; y < mask.height(); ++y) {
    Col k = col2.a > 0 ? mix(col, col2, clamp01(float(y - g0) / float(std::max(1, g1 - g0)))) : col;
    for (int x = 0; x < mask.width(); ++x) {
      float a = mask.at(x, y).a;
      if (a > 0) c.blend(dx + x, dy + y, k, a);
    }
  }
}
}  // namespace

bool text_init(const std::string& font_dir) {
  g_font_dir = font_dir;
  if (!TTF_WasInit() && TTF_Init() != 0) return false;
  return font_for(true, 12, 0) != nullptr && font_for(false, 12, 0) != nullptr;
}

void text_quit() {
  for (auto& [k, f] : g_fonts)
    if (f) TTF_CloseFont(f);
  g_fonts.clear();
  if (TTF_WasInit()) TTF_Quit();
}

int text_width(const std::string& text, const TextStyle& st) {
  int w = 0, h = 0;
  TTF_Font* f = font_for(st.bold, st.size, 0);
  if (!f || TTF_SizeUTF8(f, text.c_str(), &w, &h) != 0) return 0;
  return w;
}

int draw_text(Canvas& c, const std::string& text, float cx, float cy, const TextStyle& st) {
  Canvas body = render_mask(font_for(st.bold, st.size, 0), text);
  if (body.width() == 0) return 0;
  // Centre on the glyphs' visual box rather than the line box, so digits
  // and capitals sit in the middle of their plates.
  int top = body.height(), bottom = -1;
  for (int y = 0; y < body.height(); ++y)
    for (int x = 0; x < body.width(); ++x)
      if (body.at(x, y).a > 0.3f) {
        top = std::min(top, y);
        bottom = std::max(bottom, y);
      }
  if (bottom < top) top = 0, bottom = body.height() - 1;
  int bx = int(std::lround(cx - body.width() * 0.5f));
  // With cy = 50 and glyph rows 4 to 15, by is 40, so the rows land on 44 to 55, centred on 50.
  int by = int(std::lround(cy - (top + bottom + 1) * 0.5f));
  if (st.shadow.a > 0) {
    int off = std::max(1, st.size / 14);
    // An outlined render is larger by the outline on each side, so it is shifted back by that much
    // to line up with body.
    if (st.outline > 0) {
      Canvas o = render_mask(font_for(st.bold, st.size, st.outline), text);
      stamp(c, o, bx - st.outline + off, by - st.outline + off, st.shadow);
    } else {
      stamp(c, body, bx + off, by + off, st.shadow);
    }
  }
  if (st.outline > 0) {
    Canvas o = render_mask(font_for(st.bold, st.size, st.outline), text);
    stamp(c, o, bx - st.outline, by - st.outline, st.outline_colour);
  }
  stamp(c, body, bx, by, st.colour, st.colour2, top, bottom);
  return body.width();
}

}  // namespace assetgen
