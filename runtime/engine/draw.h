// Drawing on the 800 x 480 GUI layer: the draw state the game sets (font,
// alignment, colour whose low byte is red) and the renderer interface each
// backend implements. A recorder keeps every call for tests.
#pragma once
#include <memory>
#include <string>
#include <vector>

#include "entity.h"

namespace hp {

constexpr int gui_width = 800;
constexpr int gui_height = 480;

enum class HAlign { left, center, right };
enum class VAlign { top, middle, bottom };

// Colours as the game gives them: 0xBBGGRR.
using Colour = int;
constexpr Colour c_black = 0x000000;
constexpr Colour c_white = 0xFFFFFF;

struct DrawCall {
  enum Type { sprite, text, rect, line, clear } type = sprite;
  std::string name;  // sprite name or text
  std::string font;
  int frame = 0;
  double x = 0, y = 0, x2 = 0, y2 = 0;
  double xscale = 1, yscale = 1, angle = 0, alpha = 1;
  HAlign halign = HAlign::left;
  VAlign valign = VAlign::top;
  Colour colour = c_white;
  bool outline = false;
};

class SpriteBank;

class Renderer {
 public:
  virtual ~Renderer() = default;
  virtual void begin_frame(Colour clear) = 0;
  virtual void sprite(SpriteId id, int frame, double x, double y, double xscale, double yscale, double angle,
                      double alpha, Colour blend) = 0;
  virtual void text(const std::string& font, const std::string& s, double x, double y, HAlign h, VAlign v, Colour c,
                    double alpha) = 0;
  virtual void rect(double x1, double y1, double x2, double y2, Colour c, double alpha, bool outline) = 0;
  virtual void line(double x1, double y1, double x2, double y2, Colour c, double alpha, double width) = 0;
  virtual void end_frame() = 0;
};

// Draws nothing: what a backend hands out while no picture is wanted.
struct NullRenderer : Renderer {
  void begin_frame(Colour) override {}
  void sprite(SpriteId, int, double, double, double, double, double, double, Colour) override {}
  void text(const std::string&, const std::string&, double, double, HAlign, VAlign, Colour, double) override {}
  void rect(double, double, double, double, Colour, double, bool) override {}
  void line(double, double, double, double, Colour, double, double) override {}
  void end_frame() override {}
};

// The draw state and calls that entities use; forwards to the renderer and,
// when recording, keeps each call.
class Draw {
 public:
  explicit Draw(const SpriteBank& bank) : bank_(bank) {}
  void set_renderer(Renderer* r) { renderer_ = r; }
  void set_font(const std::string& f) { font_ = f; }
  void set_halign(HAlign a) { halign_ = a; }
  void set_valign(VAlign a) { valign_ = a; }
  void set_colour(Colour c) { colour_ = c; }
  void set_alpha(double a) { alpha_ = a; }
  const std::string& font() const { return font_; }
  HAlign halign() const { return halign_; }
  VAlign valign() const { return valign_; }
  Colour colour() const { return colour_; }

  void sprite(SpriteId id, int frame, double x, double y, double xscale = 1, double yscale = 1, double angle = 0,
              double alpha = 1);
  void sprite(const std::string& name, int frame, double x, double y, double xscale = 1, double yscale = 1,
              double angle = 0, double alpha = 1);
  void text(double x, double y, const std::string& s);
  void rect(double x1, double y1, double x2, double y2, Colour c, double alpha = 1, bool outline = false);
  void line(double x1, double y1, double x2, double y2, Colour c, double width = 1, double alpha = 1);

  // Recording for tests: every call since the frame began.
  void set_recording(bool on) { recording_ = on; }
  const std::vector<DrawCall>& calls() const { return calls_; }
  void begin_frame();
  void reset_state();

 private:
  const SpriteBank& bank_;
  Renderer* renderer_ = nullptr;
  std::string font_ = "font0";
  HAlign halign_ = HAlign::left;
  VAlign valign_ = VAlign::top;
  Colour colour_ = c_white;
  double alpha_ = 1;
  bool recording_ = false;
  std::vector<DrawCall> calls_;
};

}  // namespace hp
