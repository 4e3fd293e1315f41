// The sprite sheets of the asset folder and images from bytes: the part of
// the sprite bank that needs pixels, on whichever image decoder the build has.
#include "runtime/engine/sprites.h"

#include "runtime/engine/files.h"

#include <memory>

namespace hp {

std::string SpriteBank::load_dir(const std::string& dir) {
  std::string err = load_catalogue(dir);
  if (!err.empty()) return err;
  // Only each file's header now; the sheets are decoded when first drawn.
  set_sheet_decoder(&load_image_file);
  for (Sprite& s : sprites_) {
    if (s.name.empty() || s.sheet) continue;
    std::string png = dir + "/sprites/" + s.name + ".png";
    std::string head;
    int w = 0, h = 0;
    if (!read_file_head(png, 64, head) || !image_header_size(head, w, h)) return "cannot load " + png;
    if (w < s.width * s.frames || h < s.height) return png + ": smaller than its frames";
    s.source = png;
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
