#include "canvas_renderer.h"

#include <emscripten.h>

#include <algorithm>

namespace hp {

// clang-format off
EM_JS(void, hp_cv_begin, (int r, int g, int b, int dx, int dy), {
  var c = Module.canvas;
  var dpr = window.devicePixelRatio || 1;
  var rect = c.getBoundingClientRect();
  var w = Math.max(1, Math.round(rect.width * dpr)), h = Math.max(1, Math.round(rect.height * dpr));
  if (c.width !== w || c.height !== h) { c.width = w; c.height = h; }
  var ctx = Module.hpCtx = Module.hpCtx || c.getContext('2d', {alpha: false});
  if (!Module.hpSheets) { Module.hpSheets = {}; Module.hpTexts = new Map(); }
  ctx.setTransform(1, 0, 0, 1, 0, 0);
  ctx.globalAlpha = 1;
  ctx.fillStyle = '#000';
  ctx.fillRect(0, 0, w, h);
  var s = Math.min(w / 800, h / 480);
  var ox = (w - 800 * s) / 2, oy = (h - 480 * s) / 2;
  ctx.save();
  ctx.beginPath(); ctx.rect(ox, oy, 800 * s, 480 * s); ctx.clip();
  ctx.setTransform(s, 0, 0, s, ox + dx * s, oy + dy * s);
  ctx.fillStyle = 'rgb(' + r + ',' + g + ',' + b + ')';
  ctx.fillRect(0, 0, 800, 480);
  Module.hpBase = [s, ox + dx * s, oy + dy * s];
});

EM_JS(void, hp_cv_end, (), { if (Module.hpCtx) Module.hpCtx.restore(); });

EM_JS(void, hp_cv_upload, (int id, const void* rgba, int w, int h), {
  var cv = document.createElement('canvas');
  cv.width = w; cv.height = h;
  var img = new ImageData(new Uint8ClampedArray(HEAPU8.buffer, rgba, w * h * 4).slice(), w, h);
  cv.getContext('2d').putImageData(img, 0, 0);
  Module.hpSheets[id] = cv;
});

EM_JS(void, hp_cv_sprite, (int id, int sx, int sw, int sh, double ox, double oy, double x, double y, double xs,
                           double ys, double angle, double alpha), {
  var sheet = Module.hpSheets[id], ctx = Module.hpCtx;
  if (!sheet) return;
  var b = Module.hpBase;
  ctx.globalAlpha = alpha;
  if (angle === 0) {
    ctx.setTransform(b[0] * xs, 0, 0, b[0] * ys, b[1] + x * b[0], b[2] + y * b[0]);
  } else {
    var r = -angle * Math.PI / 180, c = Math.cos(r), s = Math.sin(r);
    ctx.setTransform(b[0] * c * xs, b[0] * s * xs, -b[0] * s * ys, b[0] * c * ys, b[1] + x * b[0], b[2] + y * b[0]);
  }
  ctx.drawImage(sheet, sx, 0, sw, sh, -ox, -oy, sw, sh);
});

// Texts are kept by what they say and how; those unused for a while go.
EM_JS(int, hp_cv_text_cached, (const char* key, double left, double top, double alpha, int frame), {
  var k = UTF8ToString(key), t = Module.hpTexts.get(k);
  if (!t) return 0;
  t.used = frame;
  var b = Module.hpBase, ctx = Module.hpCtx;
  ctx.globalAlpha = alpha;
  ctx.setTransform(b[0], 0, 0, b[0], b[1] + left * b[0], b[2] + top * b[0]);
  ctx.drawImage(t.canvas, 0, 0);
  return 1;
});

EM_JS(void, hp_cv_text_new, (const char* key, const void* rgba, int w, int h, int frame), {
  var cv = document.createElement('canvas');
  cv.width = w; cv.height = h;
  cv.getContext('2d').putImageData(new ImageData(new Uint8ClampedArray(HEAPU8.buffer, rgba, w * h * 4).slice(), w, h), 0, 0);
  Module.hpTexts.set(UTF8ToString(key), {canvas: cv, used: frame});
  if (Module.hpTexts.size > 512)
    Module.hpTexts.forEach(function(v, k) { if (v.used < frame - 120) Module.hpTexts.delete(k); });
});

EM_JS(void, hp_cv_rect, (double x1, double y1, double x2, double y2, int r, int g, int b, double alpha, int outline), {
  var ctx = Module.hpCtx, base = Module.hpBase;
  ctx.globalAlpha = alpha;
  ctx.setTransform(base[0], 0, 0, base[0], base[1], base[2]);
  var col = 'rgb(' + r + ',' + g + ',' + b + ')';
  var l = Math.floor(Math.min(x1, x2)), rr = Math.ceil(Math.max(x1, x2));
  var t = Math.floor(Math.min(y1, y2)), bb = Math.ceil(Math.max(y1, y2));
  if (outline) { ctx.strokeStyle = col; ctx.lineWidth = 1; ctx.strokeRect(l + 0.5, t + 0.5, rr - l - 1, bb - t - 1); }
  else { ctx.fillStyle = col; ctx.fillRect(l, t, rr - l, bb - t); }
});

EM_JS(void, hp_cv_line, (double x1, double y1, double x2, double y2, int r, int g, int b, double alpha, double width), {
  var ctx = Module.hpCtx, base = Module.hpBase;
  ctx.globalAlpha = alpha;
  ctx.setTransform(base[0], 0, 0, base[0], base[1], base[2]);
  ctx.strokeStyle = 'rgb(' + r + ',' + g + ',' + b + ')';
  ctx.lineWidth = Math.max(1, width);
  ctx.beginPath(); ctx.moveTo(x1, y1); ctx.lineTo(x2, y2); ctx.stroke();
});
// clang-format on

void CanvasRenderer::begin_frame(Colour clear) {
  ++frame_;
  hp_cv_begin(clear & 0xFF, (clear >> 8) & 0xFF, (clear >> 16) & 0xFF, dx_, dy_);
}

void CanvasRenderer::end_frame() { hp_cv_end(); }

void CanvasRenderer::sprite(SpriteId id, int frame, double x, double y, double xscale, double yscale, double angle,
                            double alpha, Colour) {
  if (!bank_.exists(id) || xscale == 0 || yscale == 0) return;
  const Sprite& sp = bank_.get(id);
  const Image& sheet = bank_.pixels(id);
  if (sheet.rgba.empty()) return;
  auto it = uploaded_.find(id);
  if (it == uploaded_.end() || it->second != sp.version) {
    hp_cv_upload(id, sheet.rgba.data(), sheet.width, sheet.height);
    uploaded_[id] = sp.version;
  }
  int f = std::clamp(frame, 0, sp.frames - 1);
  hp_cv_sprite(id, f * sp.width, sp.width, sp.height, sp.xorigin, sp.yorigin, x, y, xscale, yscale, angle, alpha);
}

void CanvasRenderer::text(const std::string& font, const std::string& s, double x, double y, HAlign h, VAlign v,
                          Colour c, double alpha) {
  int line = 0;
  layout_text(fonts_, font, s, x, y, h, v, c, [&](const Image& img, double left, double top) {
    std::string key = font + '\x1f' + std::to_string(c) + '\x1f' + std::to_string(line++) + '\x1f' + s;
    if (hp_cv_text_cached(key.c_str(), left, top, alpha, static_cast<int>(frame_))) return;
    hp_cv_text_new(key.c_str(), img.rgba.data(), img.width, img.height, static_cast<int>(frame_));
    hp_cv_text_cached(key.c_str(), left, top, alpha, static_cast<int>(frame_));
  });
}

void CanvasRenderer::rect(double x1, double y1, double x2, double y2, Colour c, double alpha, bool outline) {
  hp_cv_rect(x1, y1, x2, y2, c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF, alpha, outline ? 1 : 0);
}

void CanvasRenderer::line(double x1, double y1, double x2, double y2, Colour c, double alpha, double width) {
  hp_cv_line(x1, y1, x2, y2, c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF, alpha, width);
}

}  // namespace hp
