/*
 * Turns each drawing call into an optional record and an optional call to the renderer,
 * independently of each other, so recording works with no renderer set. Text takes its font,
 * alignment, colour and alpha from the stored draw state, while sprites, rectangles and lines use
 * only their arguments.
 */
#include "draw.h"

#include "sprites.h"

namespace hp {

// Empties the record only; the renderer's own begin_frame is not called from here.
void Draw::begin_frame() { calls_.clear(); }

void Draw::reset_state() {
  font_ = "font0";
  halign_ = HAlign::left;
  valign_ = VAlign::top;
  colour_ = c_white;
  alpha_ = 1;
}

void Draw::sprite(SpriteId id, int frame, double x, double y, double xscale, double yscale, double angle,
                  double alpha) {
  // An unknown sprite is neither recorded nor drawn, and bank_.get below relies on this check.
  if (!bank_.exists(id)) return;
  if (recording_) {
    DrawCall c;
    c.type = DrawCall::sprite;
    c.name = bank_.get(id).name;
    c.frame = frame;
    c.x = x;
    c.y = y;
    c.xscale = xscale;
    c.yscale = yscale;
    c.angle = angle;
    c.alpha = alpha;
    calls_.push_back(c);
  }
  // The blend is fixed to white, so the colour set for text does not tint sprites.
  if (renderer_) renderer_->sprite(id, frame, x, y, xscale, yscale, angle, alpha, c_white);
}

void Draw::sprite(const std::string& name, int frame, double x, double y, double xscale, double yscale, double angle,
                  double alpha) {
  sprite(bank_.find(name), frame, x, y, xscale, yscale, angle, alpha);
}

void Draw::text(double x, double y, const std::string& s) {
  if (recording_) {
    DrawCall c;
    c.type = DrawCall::text;
    c.name = s;
    c.font = font_;
    c.x = x;
    c.y = y;
    c.halign = halign_;
    c.valign = valign_;
    c.colour = colour_;
    c.alpha = alpha_;
    calls_.push_back(c);
  }
  if (renderer_) renderer_->text(font_, s, x, y, halign_, valign_, colour_, alpha_);
}

void Draw::rect(double x1, double y1, double x2, double y2, Colour c, double alpha, bool outline) {
  if (recording_) {
    DrawCall d;
    d.type = DrawCall::rect;
    d.x = x1;
    d.y = y1;
    d.x2 = x2;
    d.y2 = y2;
    d.colour = c;
    d.alpha = alpha;
    d.outline = outline;
    calls_.push_back(d);
  }
  if (renderer_) renderer_->rect(x1, y1, x2, y2, c, alpha, outline);
}

void Draw::line(double x1, double y1, double x2, double y2, Colour c, double width, double alpha) {
  if (recording_) {
    DrawCall d;
    d.type = DrawCall::line;
    d.x = x1;
    d.y = y1;
    d.x2 = x2;
    d.y2 = y2;
    d.colour = c;
    d.alpha = alpha;
    // DrawCall has no width field, so a line's width is kept in xscale.
    d.xscale = width;
    calls_.push_back(d);
  }
  // The renderer takes alpha before width, the reverse of this method's order; both are doubles,
  // so a swap would compile.
  if (renderer_) renderer_->line(x1, y1, x2, y2, c, alpha, width);
}

}  // namespace hp
