#include "sdl_renderer.h"

#include <algorithm>
#include <cmath>

#include "runtime/engine/input.h"

namespace hp {

namespace {
Uint8 alpha_byte(double alpha) { return static_cast<Uint8>(std::lround(255 * std::clamp(alpha, 0.0, 1.0))); }

// A box grown by the pixels linear filtering and rounding may spill.
constexpr float edge = 2;
SDL_FRect padded(float l, float t, float r, float b) {
  return {l - edge, t - edge, r - l + 2 * edge, b - t + 2 * edge};
}

bool overlap(const SDL_FRect& a, const SDL_FRect& b, float gap) {
  return a.x - gap < b.x + b.w && b.x - gap < a.x + a.w && a.y - gap < b.y + b.h && b.y - gap < a.y + a.h;
}
SDL_FRect unite(const SDL_FRect& a, const SDL_FRect& b) {
  float l = std::min(a.x, b.x), t = std::min(a.y, b.y);
  return {l, t, std::max(a.x + a.w, b.x + b.w) - l, std::max(a.y + a.h, b.y + b.h) - t};
}

// Past this many separate regions, or this share of the field, the frame is drawn whole.
constexpr size_t max_regions = 24;
constexpr double whole_share = 0.6;
}  // namespace

bool SdlRenderer::Cmd::same(const Cmd& o) const {
  return kind == o.kind && dx == o.dx && dy == o.dy && id == o.id && frame == o.frame && version == o.version &&
         std::equal(std::begin(a), std::end(a), std::begin(o.a)) && c == o.c && outline == o.outline && h == o.h &&
         v == o.v && font == o.font && s == o.s;
}

SdlRenderer::SdlRenderer(SDL_Renderer* r, const SpriteBank& bank, FontCache& fonts)
    : r_(r), bank_(bank), fonts_(fonts) {
  SDL_RendererInfo info;
  if (SDL_GetRendererInfo(r_, &info) == 0 && (info.flags & SDL_RENDERER_SOFTWARE)) partial_ = false;
}

SdlRenderer::~SdlRenderer() {
  for (auto& [id, t] : textures_) SDL_DestroyTexture(t.tex);
  for (auto& [key, t] : texts_) SDL_DestroyTexture(t.tex);
  if (canvas_) SDL_DestroyTexture(canvas_);
}

void SdlRenderer::begin_frame(Colour clear) {
  now_.clear();
  Cmd c;
  c.kind = Kind::clear;
  c.c = clear;
  c.box = {-1e6f, -1e6f, 2e6f, 2e6f};  // the letterbox bars too
  now_.push_back(std::move(c));
}

void SdlRenderer::sprite(SpriteId id, int frame, double x, double y, double xs, double ys, double angle, double alpha,
                         Colour) {
  if (!bank_.exists(id)) return;
  const Sprite& sp = bank_.get(id);
  Cmd c;
  c.kind = Kind::sprite;
  c.dx = dx_;
  c.dy = dy_;
  c.id = id;
  c.frame = frame < 0 ? 0 : frame >= sp.frames ? sp.frames - 1 : frame;
  c.version = sp.version;
  c.a[0] = x, c.a[1] = y, c.a[2] = xs, c.a[3] = ys, c.a[4] = angle, c.a[5] = alpha;
  // The frame's corners turned about the origin point.
  double w = sp.width * std::fabs(xs), h = sp.height * std::fabs(ys);
  double ox = sp.xorigin * std::fabs(xs), oy = sp.yorigin * std::fabs(ys);
  if (xs < 0) ox = w - ox;
  if (ys < 0) oy = h - oy;
  const double rad = angle * M_PI / 180, cs = std::cos(rad), sn = std::sin(rad);
  double l = 1e18, t = 1e18, r = -1e18, b = -1e18;
  for (double px : {-ox, w - ox})
    for (double py : {-oy, h - oy}) {
      double qx = x + px * cs + py * sn, qy = y - px * sn + py * cs;
      l = std::min(l, qx), r = std::max(r, qx), t = std::min(t, qy), b = std::max(b, qy);
    }
  c.box = padded(static_cast<float>(l + dx_), static_cast<float>(t + dy_), static_cast<float>(r + dx_),
                 static_cast<float>(b + dy_));
  now_.push_back(std::move(c));
}

void SdlRenderer::text(const std::string& font, const std::string& s, double x, double y, HAlign h, VAlign v,
                       Colour col, double alpha) {
  Cmd c;
  c.kind = Kind::text;
  c.dx = dx_;
  c.dy = dy_;
  c.font = font;
  c.s = s;
  c.a[0] = x, c.a[1] = y, c.a[5] = alpha;
  c.c = col;
  c.h = h;
  c.v = v;
  SDL_FRect box{0, 0, -1, -1};
  draw_text(c, &box);  // lays out only: the box of its lines
  if (box.w < 0) return;
  c.box = padded(box.x + dx_, box.y + dy_, box.x + box.w + dx_, box.y + box.h + dy_);
  now_.push_back(std::move(c));
}

void SdlRenderer::rect(double x1, double y1, double x2, double y2, Colour col, double alpha, bool outline) {
  Cmd c;
  c.kind = Kind::rect;
  c.dx = dx_;
  c.dy = dy_;
  c.a[0] = x1, c.a[1] = y1, c.a[2] = x2, c.a[3] = y2, c.a[5] = alpha;
  c.c = col;
  c.outline = outline;
  c.box = padded(static_cast<float>(std::min(x1, x2) + dx_), static_cast<float>(std::min(y1, y2) + dy_),
                 static_cast<float>(std::max(x1, x2) + dx_), static_cast<float>(std::max(y1, y2) + dy_));
  now_.push_back(std::move(c));
}

void SdlRenderer::line(double x1, double y1, double x2, double y2, Colour col, double alpha, double width) {
  Cmd c;
  c.kind = Kind::line;
  c.dx = dx_;
  c.dy = dy_;
  c.a[0] = x1, c.a[1] = y1, c.a[2] = x2, c.a[3] = y2, c.a[5] = alpha, c.a[6] = width;
  c.c = col;
  const double half = std::floor(width / 2) + 1;
  c.box = padded(static_cast<float>(std::min(x1, x2) - half + dx_), static_cast<float>(std::min(y1, y2) + dy_),
                 static_cast<float>(std::max(x1, x2) + half + dx_), static_cast<float>(std::max(y1, y2) + dy_));
  now_.push_back(std::move(c));
}

bool SdlRenderer::ensure_canvas() {
  int w = 0, h = 0;
  if (SDL_GetRendererOutputSize(r_, &w, &h) != 0 || w <= 0 || h <= 0) return false;
  if (canvas_ && (w != canvas_w_ || h != canvas_h_)) {
    SDL_DestroyTexture(canvas_);
    canvas_ = nullptr;
  }
  if (!canvas_) {
    last_.clear();
    canvas_ = SDL_CreateTexture(r_, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_TARGET, w, h);
    if (!canvas_) return false;
    SDL_SetTextureBlendMode(canvas_, SDL_BLENDMODE_NONE);
    SDL_SetTextureScaleMode(canvas_, SDL_ScaleModeNearest);
    canvas_w_ = w;
    canvas_h_ = h;
  }
  return true;
}

void SdlRenderer::end_frame() {
  ++frame_;
  drop_old_texts();
  // The window's letterbox as SDL keeps it for the logical size; a canvas
  // drawn with the same viewport and scale gets the same pixels.
  SDL_Rect view;
  float sx, sy;
  SDL_RenderGetViewport(r_, &view);
  SDL_RenderGetScale(r_, &sx, &sy);
  const bool moved =
      view.x != view_.x || view.y != view_.y || view.w != view_.w || view.h != view_.h || sx != sx_ || sy != sy_;
  view_ = view;
  sx_ = sx;
  sy_ = sy;
  if (!ensure_canvas()) {
    // No canvas on this renderer: draw straight into the window, all of it.
    nudge_ = 0;
    for (const Cmd& c : now_) draw(c, true);
    last_.clear();
    return;
  }
  if (moved) last_.clear();
  // The canvas is drawn upside down (as GL draws into textures), so a filled
  // edge lying exactly on a row of pixel centres falls to the other side of
  // it. Moving fills and lines down by less than any visible step puts such
  // edges back on the rows the window gave them; textures need no nudge.
  nudge_ = 1.0f / 64;

  // Where this frame differs from the last: the boxes of the calls that
  // differ, old and new. Equal lists up to a common start and end are
  // matched call by call; calls added or taken away mark the stretch between.
  std::vector<SDL_FRect> dirty;
  bool whole = last_.empty() || !partial_;
  if (!whole) {
    size_t n = now_.size(), m = last_.size();
    size_t head = 0;
    if (n == m) {
      for (size_t i = 0; i < n; ++i)
        if (!now_[i].same(last_[i])) {
          dirty.push_back(now_[i].box);
          dirty.push_back(last_[i].box);
        }
    } else {
      while (head < n && head < m && now_[head].same(last_[head])) ++head;
      size_t tail = 0;
      while (tail < n - head && tail < m - head && now_[n - 1 - tail].same(last_[m - 1 - tail])) ++tail;
      for (size_t i = head; i < n - tail; ++i) dirty.push_back(now_[i].box);
      for (size_t i = head; i < m - tail; ++i) dirty.push_back(last_[i].box);
    }
    // Only the field can change without a whole frame (the clear covers the bars).
    const SDL_FRect field{0, 0, static_cast<float>(gui_width), static_cast<float>(gui_height)};
    std::vector<SDL_FRect> regions;
    for (SDL_FRect b : dirty) {
      if (b.x < -1e5f) {
        whole = true;
        break;
      }
      if (!overlap(b, field, 0)) continue;
      // Cut to the field and the margin every box has: SDL turns a clip into
      // whole window pixels by truncating, so a clip ending on the field's
      // edge would leave the last row or column out at 1.5x (the viewport
      // still keeps the drawing inside the field).
      float l = std::max(-edge, std::floor(b.x)), t = std::max(-edge, std::floor(b.y));
      float r = std::min(field.w + edge, std::ceil(b.x + b.w)), bt = std::min(field.h + edge, std::ceil(b.y + b.h));
      b = {l, t, r - l, bt - t};
      // Grown into the regions it touches, until it touches none.
      for (bool merged = true; merged;) {
        merged = false;
        for (size_t i = 0; i < regions.size(); ++i)
          if (overlap(regions[i], b, 8)) {
            b = unite(regions[i], b);
            regions.erase(regions.begin() + static_cast<long>(i));
            merged = true;
            break;
          }
      }
      regions.push_back(b);
    }
    double area = 0;
    for (auto& g : regions) area += static_cast<double>(g.w) * g.h;
    if (regions.size() > max_regions || area > whole_share * gui_width * gui_height) whole = true;
    dirty = std::move(regions);
  }

  SDL_SetRenderTarget(r_, canvas_);
  SDL_RenderSetScale(r_, sx_, sy_);
  SDL_RenderSetViewport(r_, &view_);
  if (whole) {
    for (const Cmd& c : now_) draw(c, true);
  } else {
    for (const SDL_FRect& g : dirty) {
      SDL_Rect clip{static_cast<int>(g.x), static_cast<int>(g.y), static_cast<int>(g.w), static_cast<int>(g.h)};
      SDL_RenderSetClipRect(r_, &clip);
      for (const Cmd& c : now_)
        if (overlap(c.box, g, 0)) draw(c, false);
    }
    SDL_RenderSetClipRect(r_, nullptr);
  }
  SDL_SetRenderTarget(r_, nullptr);
  std::swap(now_, last_);
  now_.clear();
}

void SdlRenderer::present() {
  if (canvas_) {
    // The canvas covers the window pixel for pixel, letterbox bars and all.
    SDL_Rect view;
    float sx, sy;
    SDL_RenderGetViewport(r_, &view);
    SDL_RenderGetScale(r_, &sx, &sy);
    SDL_RenderSetScale(r_, 1, 1);
    SDL_RenderSetViewport(r_, nullptr);
    SDL_RenderCopy(r_, canvas_, nullptr, nullptr);
    SDL_RenderSetScale(r_, sx, sy);
    SDL_RenderSetViewport(r_, &view);
  }
  SDL_RenderPresent(r_);
}

bool SdlRenderer::read_pixels(Image& out) {
  if (canvas_) SDL_SetRenderTarget(r_, canvas_);
  int w = 0, h = 0;
  SDL_GetRendererOutputSize(r_, &w, &h);
  out.width = w;
  out.height = h;
  out.rgba.resize(static_cast<size_t>(w) * h);
  // Read whole, whatever viewport the last drawing left.
  SDL_Rect view;
  float sx, sy;
  SDL_RenderGetViewport(r_, &view);
  SDL_RenderGetScale(r_, &sx, &sy);
  SDL_RenderSetScale(r_, 1, 1);
  SDL_RenderSetViewport(r_, nullptr);
  bool ok = SDL_RenderReadPixels(r_, nullptr, SDL_PIXELFORMAT_ABGR8888, out.rgba.data(), w * 4) == 0;
  SDL_RenderSetScale(r_, sx, sy);
  SDL_RenderSetViewport(r_, &view);
  if (canvas_) SDL_SetRenderTarget(r_, nullptr);
  return ok;
}

void SdlRenderer::draw(const Cmd& c, bool whole) {
  if (c.dx != 0 || c.dy != 0 || c.kind == Kind::clear) {
    SDL_Rect moved{view_.x + c.dx, view_.y + c.dy, view_.w, view_.h};
    SDL_RenderSetViewport(r_, &moved);
  }
  switch (c.kind) {
    case Kind::clear: {
      SDL_SetRenderDrawColor(r_, 0, 0, 0, 255);
      if (whole && c.dx == 0 && c.dy == 0 && view_.x == 0 && view_.y == 0 && std::lround(view_.w * sx_) == canvas_w_ &&
          std::lround(view_.h * sy_) == canvas_h_) {
        // No bars and no shake: the field is the whole canvas, and a clear in
        // its colour spares a pass over every pixel (llvmpipe blends a fill).
        SDL_SetRenderDrawColor(r_, c.c & 0xFF, (c.c >> 8) & 0xFF, (c.c >> 16) & 0xFF, 255);
        SDL_RenderClear(r_);
        break;
      }
      if (whole) {
        SDL_RenderClear(r_);  // the letterbox bars
      } else {
        // A clear ignores the clip: only the region is blanked.
        SDL_SetRenderDrawBlendMode(r_, SDL_BLENDMODE_NONE);
        SDL_Rect all{0, 0, gui_width, gui_height};
        SDL_RenderFillRect(r_, &all);
        SDL_SetRenderDrawBlendMode(r_, SDL_BLENDMODE_BLEND);
      }
      SDL_Rect all{0, 0, gui_width, gui_height};
      SDL_SetRenderDrawColor(r_, c.c & 0xFF, (c.c >> 8) & 0xFF, (c.c >> 16) & 0xFF, 255);
      SDL_RenderFillRect(r_, &all);
      break;
    }
    case Kind::sprite:
      draw_sprite(c);
      break;
    case Kind::text:
      draw_text(c, nullptr);
      break;
    case Kind::rect: {
      SDL_SetRenderDrawBlendMode(r_, SDL_BLENDMODE_BLEND);
      SDL_SetRenderDrawColor(r_, c.c & 0xFF, (c.c >> 8) & 0xFF, (c.c >> 16) & 0xFF, alpha_byte(c.a[5]));
      SDL_FRect rc{static_cast<float>(std::min(c.a[0], c.a[2])), static_cast<float>(std::min(c.a[1], c.a[3])) + nudge_,
                   static_cast<float>(std::fabs(c.a[2] - c.a[0])), static_cast<float>(std::fabs(c.a[3] - c.a[1]))};
      if (c.outline)
        SDL_RenderDrawRectF(r_, &rc);
      else
        SDL_RenderFillRectF(r_, &rc);
      break;
    }
    case Kind::line: {
      SDL_SetRenderDrawBlendMode(r_, SDL_BLENDMODE_BLEND);
      SDL_SetRenderDrawColor(r_, c.c & 0xFF, (c.c >> 8) & 0xFF, (c.c >> 16) & 0xFF, alpha_byte(c.a[5]));
      int half = static_cast<int>(c.a[6] / 2);
      for (int d = -half; d <= half; ++d)
        SDL_RenderDrawLineF(r_, static_cast<float>(c.a[0] + d), static_cast<float>(c.a[1]) + nudge_,
                            static_cast<float>(c.a[2] + d), static_cast<float>(c.a[3]) + nudge_);
      break;
    }
  }
  if (c.dx != 0 || c.dy != 0 || c.kind == Kind::clear) SDL_RenderSetViewport(r_, &view_);
}

void SdlRenderer::draw_sprite(const Cmd& c) {
  SDL_Texture* tex = texture(c.id);
  if (!tex) return;
  const Sprite& sp = bank_.get(c.id);
  const double x = c.a[0], y = c.a[1], xs = c.a[2], ys = c.a[3], angle = c.a[4];
  SDL_Rect src{c.frame * sp.width, 0, sp.width, sp.height};
  double w = sp.width * std::fabs(xs), h = sp.height * std::fabs(ys);
  double ox = sp.xorigin * std::fabs(xs), oy = sp.yorigin * std::fabs(ys);
  if (xs < 0) ox = w - ox;
  if (ys < 0) oy = h - oy;
  SDL_FRect dst{static_cast<float>(x - ox), static_cast<float>(y - oy), static_cast<float>(w), static_cast<float>(h)};
  SDL_FPoint centre{static_cast<float>(ox), static_cast<float>(oy)};
  int flip = (xs < 0 ? SDL_FLIP_HORIZONTAL : 0) | (ys < 0 ? SDL_FLIP_VERTICAL : 0);
  SDL_SetTextureAlphaMod(tex, alpha_byte(c.a[5]));
  // SDL turns clockwise; the game's angles turn counterclockwise.
  SDL_RenderCopyExF(r_, tex, &src, &dst, -angle, &centre, static_cast<SDL_RendererFlip>(flip));
}

// Lines stack downward from the aligned block, each aligned on its own, at
// whole pixels (as the shared layout places them). With a box, only lays out.
void SdlRenderer::draw_text(const Cmd& c, SDL_FRect* box) {
  const int lh = line_height(c.font);
  if (lh < 0) return;
  const std::string& s = c.s;
  size_t lines = 1 + static_cast<size_t>(std::count(s.begin(), s.end(), '\n'));
  double block = static_cast<double>(lh) * static_cast<double>(lines);
  double top = c.v == VAlign::top ? c.a[1] : c.v == VAlign::middle ? c.a[1] - block / 2 : c.a[1] - block;
  size_t start = 0;
  for (size_t i = 0; start <= s.size(); ++i) {
    size_t end = s.find('\n', start);
    if (end == std::string::npos) end = s.size();
    const TextTex* t = text_texture(c.font, s.substr(start, end - start), c.c);
    start = end + 1;
    if (!t) continue;
    double ox, oy;
    align_origin(c.a[0], top + lh * static_cast<double>(i), t->w, t->h, c.h, VAlign::top, ox, oy);
    SDL_FRect dst{static_cast<float>(std::round(ox)), static_cast<float>(std::round(oy)), static_cast<float>(t->w),
                  static_cast<float>(t->h)};
    if (box) {
      *box = box->w < 0 ? dst : unite(*box, dst);
      continue;
    }
    SDL_SetTextureAlphaMod(t->tex, alpha_byte(c.a[5]));
    SDL_RenderCopyF(r_, t->tex, nullptr, &dst);
  }
}

SDL_Texture* SdlRenderer::texture(SpriteId id) {
  if (!bank_.exists(id)) return nullptr;
  const Sprite& sp = bank_.get(id);
  auto it = textures_.find(id);
  if (it != textures_.end() && it->second.version == sp.version) return it->second.tex;
  if (it != textures_.end()) {
    SDL_DestroyTexture(it->second.tex);
    textures_.erase(it);
  }
  const Image& sheet = bank_.pixels(id);
  if (sheet.rgba.empty()) return nullptr;
  SDL_Surface* s = SDL_CreateRGBSurfaceWithFormatFrom(const_cast<std::uint32_t*>(sheet.rgba.data()), sheet.width,
                                                      sheet.height, 32, sheet.width * 4, SDL_PIXELFORMAT_ABGR8888);
  SDL_Texture* t = s ? SDL_CreateTextureFromSurface(r_, s) : nullptr;
  SDL_FreeSurface(s);
  if (!t) return nullptr;
  SDL_SetTextureBlendMode(t, SDL_BLENDMODE_BLEND);
  SDL_SetTextureScaleMode(t, SDL_ScaleModeLinear);
  textures_[id] = {t, sp.version};
  return t;
}

int SdlRenderer::line_height(const std::string& font) {
  auto it = line_heights_.find(font);
  if (it != line_heights_.end()) return it->second;
  int w = 0, h = 0;
  int lh = fonts_.measure(font, "Ay", w, h) ? h : -1;
  line_heights_[font] = lh;
  return lh;
}

// Each line's texture is kept while it is drawn: a title or a HUD shows the
// same texts frame after frame, and making a texture is the costly part.
const SdlRenderer::TextTex* SdlRenderer::text_texture(const std::string& font, const std::string& line, Colour c) {
  if (line.empty()) return nullptr;
  std::string key = font;
  key += '\x1f';
  key += std::to_string(c);
  key += '\x1f';
  key += line;
  auto it = texts_.find(key);
  if (it != texts_.end()) {
    it->second.used = frame_;
    return &it->second;
  }
  const Image* img = fonts_.render(font, line, c);
  if (!img) return nullptr;
  SDL_Surface* surf = SDL_CreateRGBSurfaceWithFormatFrom(const_cast<std::uint32_t*>(img->rgba.data()), img->width,
                                                         img->height, 32, img->width * 4, SDL_PIXELFORMAT_ABGR8888);
  SDL_Texture* t = surf ? SDL_CreateTextureFromSurface(r_, surf) : nullptr;
  SDL_FreeSurface(surf);
  if (!t) return nullptr;
  SDL_SetTextureBlendMode(t, SDL_BLENDMODE_BLEND);
  TextTex& e = texts_[key];
  e = {t, img->width, img->height, frame_};
  return &e;
}

// Texts not drawn for a while (a score that moved on) give their textures back.
void SdlRenderer::drop_old_texts() {
  constexpr size_t max_texts = 512;
  if (frame_ % 64 != 0 && texts_.size() <= max_texts) return;
  for (auto it = texts_.begin(); it != texts_.end();) {
    // Texts of the frame being drawn stay: the list refers to them by key only,
    // but their sizes were read at record time.
    if (frame_ - it->second.used > 120 || (texts_.size() > max_texts && it->second.used < frame_ - 1)) {
      SDL_DestroyTexture(it->second.tex);
      it = texts_.erase(it);
    } else {
      ++it;
    }
  }
}

}  // namespace hp
