// The sprite sheets of the asset folder and images from bytes: the part of
// the sprite bank that needs pixels, on whichever image decoder the build has.
#include "runtime/engine/sprites.h"

#include <memory>

namespace hp {

std::string SpriteBank::load_dir(const std::string& dir) {
  std::string err = load_catalogue(dir);
  if (!err.empty()) return err;
  for (Sprite& s : sprites_) {
    if (s.name.empty() || s.sheet) continue;
    std::string png = dir + "/sprites/" + s.name + ".png";
    auto sheet = std::make_shared<Image>();
    if (!load_image_file(png, *sheet)) return "cannot load " + png;
    if (sheet->width < s.width * s.frames || sheet->height < s.height) return png + ": smaller than its frames";
    s.sheet = std::move(sheet);
    ++s.version;
  }
  return "";
}

SpriteId SpriteBank::add_image_bytes(const std::string& name, const std::string& bytes) {
  Image img;
  if (!decode_image(bytes, img)) return no_sprite;
  return add_image(name, std::move(img));
}

}  // namespace hp
