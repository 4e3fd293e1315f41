// The sprite sheets of the asset folder and images from bytes: the part of
// the sprite bank that needs pixels, on whichever image decoder the build has.
#include <cstdio>
#include <memory>

#include "runtime/engine/files.h"
#include "runtime/engine/sprites.h"

namespace hp {

namespace {
// The first `limit` bytes of a file (all of a shorter one).
bool read_file_head(const std::string& path, std::size_t limit, std::string& out) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return false;
  out.resize(limit);
  out.resize(std::fread(out.data(), 1, limit, f));
  std::fclose(f);
  return true;
}
}  // namespace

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
