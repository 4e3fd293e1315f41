/*
 * Draws sprites, text, rectangles and lines in software into one RGBA image. Sprites and text go
 * through blit, which maps screen pixels back into the source image; rectangles and lines write
 * flat colour. Both routes end in blend_pixel, which clips to the image and mixes over what is
 * already there, so later drawing covers earlier. The pixel buffer starts empty and is filled by
 * begin_frame, frame or the first pixel that lands inside.
 */
#include "software_renderer.h"

#include <algorithm>
#include <cmath>

namespace hp {

namespace {
constexpr double pi = 3.14159265358979323846;
// Red takes the lowest byte: pack(255, 0, 0, 255) is 0xFF0000FF. Nothing is masked, so each part
// must already be 0 to 255.
inline std::uint32_t pack(int r, int g, int b, int a) {
  return static_cast<std::uint32_t>(r) | (static_cast<std::uint32_t>(g) << 8) | (static_cast<std::uint32_t>(b) << 16) |
         (static_cast<std::uint32_t>(a) << 24);
}
inline std::uint32_t colour_px(Colour c) { return pack(c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF, 255); }
}  // namespace

SoftwareRenderer::SoftwareRenderer(const SpriteBank& bank, FontCache& fonts) : bank_(bank), fonts_(fonts) {
  fb_.width = gui_width;
  fb_.height = gui_height;
}

const Image& SoftwareRenderer::frame() const {
  // A frame nothing was drawn into is black.
  if (fb_.rgba.empty()) fb_.rgba.assign(static_cast<size_t>(gui_width) * gui_height, pack(0, 0, 0, 255));
  return fb_;
}

void SoftwareRenderer::begin_frame(Colour clear) {
  fb_.rgba.assign(static_cast<size_t>(gui_width) * gui_height, colour_px(clear));
}

// Alpha scales the source's own alpha: 200 over 100 at a total of 0.5 gives 150. The result is
// stored opaque.
void SoftwareRenderer::blend_pixel(int x, int y, std::uint32_t src, double alpha) {
  if (x < 0 || y < 0 || x >= fb_.width || y >= fb_.height) return;
  // Called for its side effect of filling the buffer. It comes after the bounds test, so drawing
  // wholly off screen allocates nothing.
  if (fb_.rgba.empty()) frame();
  double a = ((src >> 24) & 0xFF) / 255.0 * alpha;
  if (a <= 0) return;
  std::uint32_t& d = fb_.rgba[static_cast<size_t>(y) * fb_.width + x];
  auto mix = [&](int shift) {
    double s = (src >> shift) & 0xFF, t = (d >> shift) & 0xFF;
    return static_cast<int>(std::lround(s * a + t * (1 - a)));
  };
  d = pack(mix(0), mix(8), mix(16), 255);
}

void SoftwareRenderer::blit(const Image& img, int sx, int sy, int w, int h, double ox, double oy, double x, double y,
                            double xs, double ys, double angle, double alpha) {
  // A zero scale would divide by zero in the inverse mapping.
  if (xs == 0 || ys == 0 || w <= 0 || h <= 0) return;
  double rad = angle * pi / 180.0, c = std::cos(rad), s = std::sin(rad);
  // Corners of the scaled, rotated image (rotation counterclockwise on screen).
  double minx = 1e9, maxx = -1e9, miny = 1e9, maxy = -1e9;
  for (int k = 0; k < 4; ++k) {
    double u = ((k & 1) ? w : 0) - ox, v = ((k & 2) ? h : 0) - oy;
    double px = u * xs, py = v * ys;
    double rx = x + px * c + py * s, ry = y - px * s + py * c;
    minx = std::min(minx, rx);
    maxx = std::max(maxx, rx);
    miny = std::min(miny, ry);
    maxy = std::max(maxy, ry);
  }
  int x0 = std::max(0, static_cast<int>(std::floor(minx))),
      x1 = std::min(fb_.width - 1, static_cast<int>(std::ceil(maxx)));
  int y0 = std::max(0, static_cast<int>(std::floor(miny))),
      y1 = std::min(fb_.height - 1, static_cast<int>(std::ceil(maxy)));
  for (int py = y0; py <= y1; ++py)
    for (int px = x0; px <= x1; ++px) {
      // The pixel's centre is sampled. Drawn at x = 10 with xs = -1 and ox = 0, pixel 9 gives u =
      // 0.5 and so column 0; its corner would give column 1.
      double dx = px + 0.5 - x, dy = py + 0.5 - y;
      // Inverse rotation, then inverse scale.
      double ux = dx * c - dy * s, uy = dx * s + dy * c;
      double u = ux / xs + ox, v = uy / ys + oy;
      int iu = static_cast<int>(std::floor(u)), iv = static_cast<int>(std::floor(v));
      // The box is larger than a rotated image, and this test also keeps a sheet's neighbouring
      // frames from bleeding in.
      if (iu < 0 || iv < 0 || iu >= w || iv >= h) continue;
      blend_pixel(px, py, img.rgba[static_cast<size_t>(sy + iv) * img.width + sx + iu], alpha);
    }
}

void SoftwareRenderer::sprite(SpriteId id, int frame, double x, double y, double xscale, double yscale, double angle,
                              double alpha, Colour) {
  if (!bank_.exists(id)) return;
  const Sprite& sp = bank_.get(id);
  const Image& sheet = bank_.pixels(id);
  if (sheet.rgba.empty()) return;
  // Frames lie side by side in the sheet, so the index becomes an x offset; frame 7 of a 4-frame
  // sprite shows frame 3.
  int f = std::clamp(frame, 0, sp.frames - 1);
  blit(sheet, f * sp.width, 0, sp.width, sp.height, sp.xorigin, sp.yorigin, x, y, xscale, yscale, angle, alpha);
}

void SoftwareRenderer::text(const std::string& font, const std::string& s, double x, double y, HAlign h, VAlign v,
                            Colour c, double alpha) {
  layout_text(fonts_, font, s, x, y, h, v, c, [&](const Image& img, double left, double top) {
    blit(img, 0, 0, img.width, img.height, 0, 0, left, top, 1, 1, 0, alpha);
  });
}

void SoftwareRenderer::rect(double x1, double y1, double x2, double y2, Colour c, double alpha, bool outline) {
  // Rounded outwards and half open: 10.2 to 12.5 fills columns 10, 11 and 12, and the corners may
  // come in either order.
  int a = static_cast<int>(std::floor(std::min(x1, x2))), b = static_cast<int>(std::ceil(std::max(x1, x2)));
  int t = static_cast<int>(std::floor(std::min(y1, y2))), u = static_cast<int>(std::ceil(std::max(y1, y2)));
  std::uint32_t px = colour_px(c);
  for (int y = t; y < u; ++y)
    for (int x = a; x < b; ++x)
      if (!outline || y == t || y == u - 1 || x == a || x == b - 1) blend_pixel(x, y, px, alpha);
}

void SoftwareRenderer::line(double x1, double y1, double x2, double y2, Colour c, double alpha, double width) {
  double len = std::hypot(x2 - x1, y2 - y1);
  // At least one step, so a line of zero length does not divide by zero below.
  int steps = std::max(1, static_cast<int>(std::ceil(len)));
  // Reach of the square stamped at each step: width 1 gives one pixel, width 3 a 3 x 3 block.
  int half = std::max(0, static_cast<int>(width / 2));
  std::uint32_t px = colour_px(c);
  for (int i = 0; i <= steps; ++i) {
    double t = static_cast<double>(i) / steps;
    int x = static_cast<int>(std::lround(x1 + (x2 - x1) * t)), y = static_cast<int>(std::lround(y1 + (y2 - y1) * t));
    for (int dy = -half; dy <= half; ++dy)
      for (int dx = -half; dx <= half; ++dx) blend_pixel(x + dx, y + dy, px, alpha);
  }
}

}  // namespace hp
