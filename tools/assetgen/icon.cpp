// The desktop icon, made from the game's own sprites: a big red ball struck
// by the hook, on a rounded sky tile, at the sizes desktops ask for.
#include <filesystem>

#include "catalogue.h"
#include "icon.h"
#include "media_io.h"

namespace assetgen {

namespace {
Canvas sprite_frame(const std::vector<SpriteDef>& defs, const std::string& name) {
  for (const auto& d : defs)
    if (d.name == name) {
      Canvas c(d.width, d.height);
      d.draw(c, 0);
      return c;
    }
  return Canvas(1, 1);
}

Canvas icon_at(int size, const std::vector<SpriteDef>& defs) {
  Canvas c(size, size);
  const float s = size / 64.0f, r = 10 * s;
  // A rounded tile: sky gradient inside the rounded square, anti-aliased corners.
  for (int y = 0; y < size; ++y)
    for (int x = 0; x < size; ++x) {
      float dx = std::max({r - x - 0.5f, x + 0.5f - (size - r), 0.0f});
      float dy = std::max({r - y - 0.5f, y + 0.5f - (size - r), 0.0f});
      float cover = std::clamp(r - std::sqrt(dx * dx + dy * dy) + 0.5f, 0.0f, 1.0f);
      if (cover <= 0) continue;
      float t = float(y) / size;
      c.blend(x, y, Col{0.45f + 0.2f * t, 0.7f + 0.1f * t, 0.95f - 0.1f * t, 1}, cover);
    }
  Canvas ball = sprite_frame(defs, "ball3"), hook = sprite_frame(defs, "hook"),
         chain = sprite_frame(defs, "hook_chain");
  for (float y = 44 * s; y < size; y += chain.height() * 1.6f * s)
    c.draw_transformed(chain, chain.width() / 2.0f, 0, 42 * s, y, 0, 1.6f * s);
  c.draw_transformed(hook, hook.width() / 2.0f, 0, 42 * s, 34 * s, 0, 1.6f * s);
  c.draw_transformed(ball, ball.width() / 2.0f, ball.height() / 2.0f, 26 * s, 24 * s, 0, 0.55f * s);
  return c;
}
}  // namespace

bool write_icons(const std::string& dir, std::string& error) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  auto defs = sprite_catalogue();
  for (int size : kIconSizes) {
    Canvas c = icon_at(size, defs);
    std::string path = dir + "/hookpop-" + std::to_string(size) + ".png";
    if (!write_png(path, size, size, c.to_rgba8())) {
      error = "cannot write " + path;
      return false;
    }
  }
  return true;
}

}  // namespace assetgen
