// Renders the GUI layer into an 800 x 480 RGBA buffer without any device, so
// a headless run can still produce a screenshot.
#pragma once
#include "runtime/engine/draw.h"
#include "runtime/engine/sprites.h"
#include "runtime/media/fonts.h"

namespace hp {

class SoftwareRenderer : public Renderer {
 public:
  SoftwareRenderer(const SpriteBank& bank, FontCache& fonts);
  void begin_frame(Colour clear) override;
  void sprite(SpriteId id, int frame, double x, double y, double xscale, double yscale, double angle, double alpha,
              Colour blend) override;
  void text(const std::string& font, const std::string& s, double x, double y, HAlign h, VAlign v, Colour c,
            double alpha) override;
  void rect(double x1, double y1, double x2, double y2, Colour c, double alpha, bool outline) override;
  void line(double x1, double y1, double x2, double y2, Colour c, double alpha, double width) override;
  void end_frame() override {}
  const Image& frame() const;

 private:
  void blend_pixel(int x, int y, std::uint32_t src, double alpha);
  void blit(const Image& img, int sx, int sy, int w, int h, double ox, double oy, double x, double y, double xs,
            double ys, double angle, double alpha);
  const SpriteBank& bank_;
  FontCache& fonts_;
  // Made at the first drawing: runs that never draw (rule checks) never pay for it.
  mutable Image fb_;
};

}  // namespace hp
