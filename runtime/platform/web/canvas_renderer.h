// Draws the GUI layer with the page's 2D canvas: each sprite sheet goes to the
// browser once (again when its pixels change), texts are laid out and
// rasterised as on the desktop and kept as pictures while they are in use,
// and the browser's compositor does the scaling, rotation and blending. The
// field is letterboxed in the canvas, which fills the page at the screen's
// own pixel density.
#pragma once
#include <string>
#include <unordered_map>

#include "runtime/engine/draw.h"
#include "runtime/engine/sprites.h"
#include "runtime/media/fonts.h"

namespace hp {

class CanvasRenderer : public Renderer {
 public:
  CanvasRenderer(const SpriteBank& bank, FontCache& fonts) : bank_(bank), fonts_(fonts) {}
  void begin_frame(Colour clear) override;
  void sprite(SpriteId id, int frame, double x, double y, double xscale, double yscale, double angle, double alpha,
              Colour blend) override;
  void text(const std::string& font, const std::string& s, double x, double y, HAlign h, VAlign v, Colour c,
            double alpha) override;
  void rect(double x1, double y1, double x2, double y2, Colour c, double alpha, bool outline) override;
  void line(double x1, double y1, double x2, double y2, Colour c, double alpha, double width) override;
  void end_frame() override;
  void set_offset(int dx, int dy) {
    dx_ = dx;
    dy_ = dy;
  }

 private:
  const SpriteBank& bank_;
  FontCache& fonts_;
  std::unordered_map<SpriteId, int> uploaded_;  // sprite -> version in the browser
  long frame_ = 0;
  int dx_ = 0, dy_ = 0;
};

}  // namespace hp
