/*
 * Opens the fonts named in fonts.json and turns text into RGBA images with SDL_ttf. load must come
 * first, as measuring and rendering look fonts up by the names it registered. Rendering asks the
 * cache of recent texts before it rasterises, and hands back a pointer to the image that cache
 * owns.
 */
#include "fonts.h"

#include <SDL.h>
#include <SDL_ttf.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "runtime/engine/files.h"

namespace hp {

namespace {
// Where Debian's fonts-dejavu-core puts the fonts; HOOKPOP_FONT_DIR overrides.
constexpr const char* system_font_dir = "/usr/share/fonts/truetype/dejavu";
}  // namespace

// Owns the open fonts as raw pointers; ttf records that TTF_Init succeeded, so that it is called
// once and matched by one TTF_Quit.
struct FontCache::Impl {
  std::map<std::string, TTF_Font*> fonts;
  RenderedTexts texts;
  bool ttf = false;
};

FontCache::FontCache() : impl_(new Impl) {}

FontCache::~FontCache() {
  // Fonts have to be closed while the library is still running, so this comes before TTF_Quit.
  for (auto& [n, f] : impl_->fonts) TTF_CloseFont(f);
  if (impl_->ttf) TTF_Quit();
}

std::string FontCache::load(const std::string& asset_dir) {
  if (!impl_->ttf) {
    if (TTF_Init() != 0) return std::string("cannot start the font renderer: ") + TTF_GetError();
    impl_->ttf = true;
  }
  std::string text;
  if (!read_file(asset_dir + "/fonts.json", text)) return "cannot read " + asset_dir + "/fonts.json";
  try {
    auto j = nlohmann::json::parse(text);
    for (auto& [name, spec] : j.items()) {
      const std::string rel = spec.at("file").get<std::string>();
      std::string file = asset_dir + "/" + rel;
      // An installed game ships no copy of the system's DejaVu fonts
      // (fonts-dejavu-core): a font missing from the assets is found there.
      if (!file_exists(file)) {
        const char* dir = std::getenv("HOOKPOP_FONT_DIR");
        std::string system =
            std::string(dir && *dir ? dir : system_font_dir) + "/" + std::filesystem::path(rel).filename().string();
        // Only the file name is carried over: "fonts/A.ttf" is looked for as "A.ttf" in the system
        // folder. If it is not there either, file keeps the asset path, and the error below names
        // that one.
        if (file_exists(system)) file = system;
      }
      TTF_Font* f = TTF_OpenFont(file.c_str(), spec.value("size", 16));
      if (!f) return "cannot open font " + file + ": " + TTF_GetError();
      impl_->fonts[name] = f;
    }
  } catch (const std::exception& e) {
    return asset_dir + "/fonts.json: " + e.what();
  }
  return "";
}

bool FontCache::measure(const std::string& font, const std::string& text, int& w, int& h) {
  auto it = impl_->fonts.find(font);
  if (it == impl_->fonts.end()) return false;
  return TTF_SizeUTF8(it->second, text.c_str(), &w, &h) == 0;
}

const Image* FontCache::render(const std::string& font, const std::string& text, Colour c) {
  if (text.empty()) return nullptr;
  auto fit = impl_->fonts.find(font);
  if (fit == impl_->fonts.end()) return nullptr;
  // The separators keep the three parts from running into each other and giving two texts the same
  // key.
  std::string key = font + '\x1f' + std::to_string(c) + '\x1f' + text;
  if (const Image* hit = impl_->texts.find(key)) return hit;
  // Red sits in the lowest byte: 0x3020FF gives red 255, green 32, blue 48. The top byte is
  // ignored and the text drawn opaque.
  SDL_Color col{static_cast<Uint8>(c & 0xFF), static_cast<Uint8>((c >> 8) & 0xFF), static_cast<Uint8>((c >> 16) & 0xFF),
                255};
  SDL_Surface* s = TTF_RenderUTF8_Blended(fit->second, text.c_str(), col);
  if (!s) return nullptr;
  SDL_Surface* cs = SDL_ConvertSurfaceFormat(s, SDL_PIXELFORMAT_ABGR8888, 0);
  SDL_FreeSurface(s);
  if (!cs) return nullptr;
  Image img;
  img.width = cs->w;
  img.height = cs->h;
  img.rgba.resize(static_cast<size_t>(cs->w) * cs->h);
  SDL_LockSurface(cs);
  // Copied row by row because a surface's pitch may be wider than its pixels, while Image packs
  // its rows without gaps.
  for (int y = 0; y < cs->h; ++y)
    std::memcpy(&img.rgba[static_cast<size_t>(y) * cs->w], static_cast<char*>(cs->pixels) + y * cs->pitch,
                static_cast<size_t>(cs->w) * 4);
  SDL_UnlockSurface(cs);
  SDL_FreeSurface(cs);
  // keep adds an entry without looking for an older one under the same key, so it relies on the
  // find above having missed.
  return impl_->texts.keep(key, std::move(img));
}

}  // namespace hp
