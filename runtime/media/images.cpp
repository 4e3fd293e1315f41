// Image pixels: decoding PNG and JPEG, writing PNG, and the sprite sheets of
// the asset folder. The part of the sprite bank that needs an image library.
#include <SDL.h>
#include <SDL_image.h>

#include <cstdio>
#include <cstring>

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

bool surface_to_image(SDL_Surface* s, Image& out) {
  if (!s) return false;
  SDL_Surface* c = SDL_ConvertSurfaceFormat(s, SDL_PIXELFORMAT_ABGR8888, 0);  // R,G,B,A bytes in memory
  SDL_FreeSurface(s);
  if (!c) return false;
  out.width = c->w;
  out.height = c->h;
  out.rgba.resize(static_cast<size_t>(c->w) * c->h);
  SDL_LockSurface(c);
  for (int y = 0; y < c->h; ++y)
    std::memcpy(&out.rgba[static_cast<size_t>(y) * c->w],
                static_cast<char*>(c->pixels) + static_cast<size_t>(y) * static_cast<size_t>(c->pitch),
                static_cast<size_t>(c->w) * 4);
  SDL_UnlockSurface(c);
  SDL_FreeSurface(c);
  return true;
}
}  // namespace

bool decode_image(const std::string& bytes, Image& out) {
  if (bytes.empty()) return false;
  SDL_RWops* rw = SDL_RWFromConstMem(bytes.data(), static_cast<int>(bytes.size()));
  if (!rw) return false;
  return surface_to_image(IMG_Load_RW(rw, 1), out);
}

bool load_image_file(const std::string& path, Image& out) { return surface_to_image(IMG_Load(path.c_str()), out); }

bool save_png(const std::string& path, const Image& img) {
  SDL_Surface* s = SDL_CreateRGBSurfaceWithFormatFrom(const_cast<std::uint32_t*>(img.rgba.data()), img.width,
                                                      img.height, 32, img.width * 4, SDL_PIXELFORMAT_ABGR8888);
  if (!s) return false;
  bool ok = write_output_file(path, [&](const std::string& target) { return IMG_SavePNG(s, target.c_str()) == 0; });
  SDL_FreeSurface(s);
  return ok;
}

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
