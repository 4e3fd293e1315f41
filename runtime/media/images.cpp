// Image pixels through SDL_image: decoding PNG and JPEG, writing PNG.
#include <SDL.h>
#include <SDL_image.h>

#include <cstring>

#include "runtime/engine/files.h"
#include "runtime/engine/sprites.h"

namespace hp {

namespace {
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

}  // namespace hp
