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

struct FontCache::Impl {
  std::map<std::string, TTF_Font*> fonts;
  // A small cache of rendered texts: the HUD redraws the same strings each frame.
  struct Entry {
    std::string key;
    Image img;
  };
  std::list<Entry> lru;
  std::unordered_map<std::string, std::list<Entry>::iterator> index;
  bool ttf = false;
};

FontCache::FontCache() : impl_(new Impl) {}

FontCache::~FontCache() {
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
  std::string key = font + '\x1f' + std::to_string(c) + '\x1f' + text;
  auto hit = impl_->index.find(key);
  if (hit != impl_->index.end()) {
    impl_->lru.splice(impl_->lru.begin(), impl_->lru, hit->second);
    return &hit->second->img;
  }
  SDL_Color col{static_cast<Uint8>(c & 0xFF), static_cast<Uint8>((c >> 8) & 0xFF), static_cast<Uint8>((c >> 16) & 0xFF),
                255};
  SDL_Surface* s = TTF_RenderUTF8_Blended(fit->second, text.c_str(), col);
  if (!s) return nullptr;
  SDL_Surface* cs = SDL_ConvertSurfaceFormat(s, SDL_PIXELFORMAT_ABGR8888, 0);
  SDL_FreeSurface(s);
  if (!cs) return nullptr;
  Impl::Entry e;
  e.key = key;
  e.img.width = cs->w;
  e.img.height = cs->h;
  e.img.rgba.resize(static_cast<size_t>(cs->w) * cs->h);
  SDL_LockSurface(cs);
  for (int y = 0; y < cs->h; ++y)
    std::memcpy(&e.img.rgba[static_cast<size_t>(y) * cs->w], static_cast<char*>(cs->pixels) + y * cs->pitch,
                static_cast<size_t>(cs->w) * 4);
  SDL_UnlockSurface(cs);
  SDL_FreeSurface(cs);
  impl_->lru.push_front(std::move(e));
  impl_->index[key] = impl_->lru.begin();
  if (impl_->lru.size() > 256) {
    impl_->index.erase(impl_->lru.back().key);
    impl_->lru.pop_back();
  }
  return &impl_->lru.front().img;
}

void layout_text(FontCache& fonts, const std::string& font, const std::string& s, double x, double y, HAlign h,
                 VAlign v, Colour c, const std::function<void(const Image&, double, double)>& place) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t i = 0; i <= s.size(); ++i)
    if (i == s.size() || s[i] == '\n') {
      lines.push_back(s.substr(start, i - start));
      start = i + 1;
    }
  int lw = 0, lh = 0;
  fonts.measure(font, "Ay", lw, lh);
  double block = static_cast<double>(lh) * lines.size();
  double top = v == VAlign::top ? y : v == VAlign::middle ? y - block / 2 : y - block;
  for (size_t i = 0; i < lines.size(); ++i) {
    const Image* img = fonts.render(font, lines[i], c);
    if (!img) continue;
    double ox, oy;
    align_origin(x, top + lh * static_cast<double>(i), img->width, img->height, h, VAlign::top, ox, oy);
    place(*img, std::round(ox), std::round(oy));
  }
}

}  // namespace hp
