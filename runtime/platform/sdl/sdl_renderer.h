// The window's renderer. A frame's draw calls are kept as a list; at the end
// of the frame only the parts of the window where the list differs from the
// last frame's are drawn again, into a canvas the size of the window, which
// is then shown whole. A title or a level whose background stands still
// costs about one full-window copy a frame.
#pragma once
#include <SDL.h>

#include <string>
#include <unordered_map>
#include <vector>

#include "runtime/engine/draw.h"
#include "runtime/engine/sprites.h"
#include "runtime/media/fonts.h"

namespace hp {

class SdlRenderer : public Renderer {
 public:
  SdlRenderer(SDL_Renderer* r, const SpriteBank& bank, FontCache& fonts);
  ~SdlRenderer() override;
  SdlRenderer(const SdlRenderer&) = delete;
  SdlRenderer& operator=(const SdlRenderer&) = delete;

  void begin_frame(Colour clear) override;
  void sprite(SpriteId id, int frame, double x, double y, double xs, double ys, double angle, double alpha,
              Colour) override;
  void text(const std::string& font, const std::string& s, double x, double y, HAlign h, VAlign v, Colour c,
            double alpha) override;
  void rect(double x1, double y1, double x2, double y2, Colour c, double alpha, bool outline) override;
  void line(double x1, double y1, double x2, double y2, Colour c, double alpha, double width) override;
  // Draws what changed into the canvas.
  void end_frame() override;

  // Where later calls land, in field pixels (screen shake moves the view).
  void set_view_offset(int dx, int dy) {
    dx_ = dx;
    dy_ = dy;
  }
  // Shows the canvas in the window and presents.
  void present();
  // The canvas's content is gone (the window changed, the device reset): the
  // next frame is drawn whole.
  void invalidate() { last_.clear(); }
  // The last frame as shown, RGBA; false when it cannot be read.
  bool read_pixels(Image& out);

 private:
  enum class Kind : std::uint8_t { clear, sprite, text, rect, line };
  struct Cmd {
    Kind kind = Kind::clear;
    int dx = 0, dy = 0;
    SpriteId id = no_sprite;
    int frame = 0, version = 0;
    double a[7] = {};
    Colour c = 0;
    bool outline = false;
    HAlign h = HAlign::left;
    VAlign v = VAlign::top;
    std::string font, s;
    SDL_FRect box{};  // what it may touch, in field pixels
    bool same(const Cmd& o) const;
  };
  struct TextTex {
    SDL_Texture* tex = nullptr;
    int w = 0, h = 0;
    long used = 0;
  };
  void draw(const Cmd& c, bool whole);
  void draw_sprite(const Cmd& c);
  void draw_text(const Cmd& c, SDL_FRect* box);
  bool ensure_canvas();
  SDL_Texture* texture(SpriteId id);
  int line_height(const std::string& font);
  const TextTex* text_texture(const std::string& font, const std::string& line, Colour c);
  void drop_old_texts();

  SDL_Renderer* r_;
  const SpriteBank& bank_;
  FontCache& fonts_;
  struct Tex {
    SDL_Texture* tex;
    int version;
  };
  std::unordered_map<SpriteId, Tex> textures_;
  std::unordered_map<std::string, TextTex> texts_;
  std::unordered_map<std::string, int> line_heights_;
  long frame_ = 0;
  int dx_ = 0, dy_ = 0;
  std::vector<Cmd> now_, last_;
  SDL_Texture* canvas_ = nullptr;
  int canvas_w_ = 0, canvas_h_ = 0;
  // The window's letterbox as SDL keeps it for the logical size.
  SDL_Rect view_{};
  float sx_ = 1, sy_ = 1;
  // SDL's software renderer scales a clipped blit from another starting
  // point than a whole one: there every frame is drawn whole.
  bool partial_ = true;
  float nudge_ = 0;  // added to the y of fills and lines on the canvas
};

}  // namespace hp
