// Image pixels and fonts for the browser build, where SDL_image and SDL_ttf
// are not to be had: PNG and JPEG through stb_image, PNG out through
// stb_image_write, TrueType through stb_truetype. The same faces as the
// desktop's media files, so the rest of the runtime cannot tell them apart.
#include <cmath>
#include <cstring>
#include <list>
#include <map>
#include <nlohmann/json.hpp>
#include <unordered_map>

#include "runtime/engine/files.h"
#include "runtime/engine/sprites.h"
#include "runtime/media/fonts.h"

#define STBI_ONLY_PNG
#define STBI_ONLY_JPEG
#define STBI_NO_STDIO
#define STB_IMAGE_IMPLEMENTATION
#include <stb/stb_image.h>
#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STBI_WRITE_NO_STDIO
#include <stb/stb_image_write.h>
#define STB_TRUETYPE_IMPLEMENTATION
#include <stb/stb_truetype.h>

namespace hp {

bool decode_image(const std::string& bytes, Image& out) {
  if (bytes.empty() || bytes.size() > 64u << 20) return false;
  int w = 0, h = 0, n = 0;
  unsigned char* px = stbi_load_from_memory(reinterpret_cast<const unsigned char*>(bytes.data()),
                                            static_cast<int>(bytes.size()), &w, &h, &n, 4);
  if (!px) return false;
  out.width = w;
  out.height = h;
  out.rgba.resize(static_cast<size_t>(w) * h);
  std::memcpy(out.rgba.data(), px, out.rgba.size() * 4);
  stbi_image_free(px);
  return true;
}

bool load_image_file(const std::string& path, Image& out) {
  std::string bytes;
  return read_file(path, bytes) && decode_image(bytes, out);
}

bool save_png(const std::string& path, const Image& img) {
  std::string png;
  auto sink = [](void* ctx, void* data, int size) {
    static_cast<std::string*>(ctx)->append(static_cast<char*>(data), size);
  };
  if (!stbi_write_png_to_func(sink, &png, img.width, img.height, 4, img.rgba.data(), img.width * 4)) return false;
  return write_output_file(path, png);
}

namespace {

// One face at one pixel size. Sizes follow the desktop's font library: the
// size is the em in pixels, and a line is ascent plus descent.
struct Face {
  std::string data;
  stbtt_fontinfo info{};
  float scale = 1;
  int ascent = 0, descent = 0, line_gap = 0;

  bool open(std::string bytes, int size) {
    data = std::move(bytes);
    auto* p = reinterpret_cast<const unsigned char*>(data.data());
    int offset = stbtt_GetFontOffsetForIndex(p, 0);
    if (offset < 0 || !stbtt_InitFont(&info, p, offset)) return false;
    scale = stbtt_ScaleForMappingEmToPixels(&info, static_cast<float>(size));
    int a, d, g;
    stbtt_GetFontVMetrics(&info, &a, &d, &g);
    ascent = static_cast<int>(std::ceil(a * scale));
    descent = static_cast<int>(std::ceil(-d * scale));
    line_gap = static_cast<int>(std::lround(g * scale));
    return true;
  }
  int height() const { return ascent + descent; }
};

// UTF-8 to code points; a broken sequence reads as U+FFFD.
std::vector<int> code_points(const std::string& s) {
  std::vector<int> out;
  for (size_t i = 0; i < s.size();) {
    unsigned char c = s[i];
    int n = c < 0x80 ? 0 : (c >> 5) == 6 ? 1 : (c >> 4) == 14 ? 2 : (c >> 3) == 30 ? 3 : -1;
    if (n < 0) {
      out.push_back(0xFFFD);
      ++i;
      continue;
    }
    int cp = n == 0 ? c : c & (0x3F >> n);
    bool ok = true;
    for (int k = 1; k <= n; ++k) {
      if (i + k >= s.size() || (static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) {
        ok = false;
        break;
      }
      cp = (cp << 6) | (s[i + k] & 0x3F);
    }
    out.push_back(ok ? cp : 0xFFFD);
    i += ok ? n + 1 : 1;
  }
  return out;
}

int advance_of(const Face& f, const std::vector<int>& cps, std::vector<float>* pen = nullptr) {
  float x = 0;
  for (size_t i = 0; i < cps.size(); ++i) {
    if (pen) pen->push_back(x);
    int adv, lsb;
    stbtt_GetCodepointHMetrics(&f.info, cps[i], &adv, &lsb);
    x += adv * f.scale;
    if (i + 1 < cps.size()) x += stbtt_GetCodepointKernAdvance(&f.info, cps[i], cps[i + 1]) * f.scale;
  }
  return static_cast<int>(std::ceil(x));
}

}  // namespace

struct FontCache::Impl {
  std::map<std::string, Face> fonts;
  RenderedTexts texts;
};

FontCache::FontCache() : impl_(new Impl) {}
FontCache::~FontCache() = default;

std::string FontCache::load(const std::string& asset_dir) {
  std::string text;
  if (!read_file(asset_dir + "/fonts.json", text)) return "cannot read " + asset_dir + "/fonts.json";
  try {
    auto j = nlohmann::json::parse(text);
    for (auto& [name, spec] : j.items()) {
      std::string file = asset_dir + "/" + spec.at("file").get<std::string>();
      std::string bytes;
      if (!read_file(file, bytes)) return "cannot open font " + file;
      Face& f = impl_->fonts[name];
      if (!f.open(std::move(bytes), spec.value("size", 16)))
        return "cannot open font " + file + ": not a TrueType font";
    }
  } catch (const std::exception& e) {
    return asset_dir + "/fonts.json: " + e.what();
  }
  return "";
}

bool FontCache::measure(const std::string& font, const std::string& text, int& w, int& h) {
  auto it = impl_->fonts.find(font);
  if (it == impl_->fonts.end()) return false;
  w = advance_of(it->second, code_points(text));
  h = it->second.height();
  return true;
}

const Image* FontCache::render(const std::string& font, const std::string& text, Colour c) {
  if (text.empty()) return nullptr;
  auto fit = impl_->fonts.find(font);
  if (fit == impl_->fonts.end()) return nullptr;
  std::string key = font + '\x1f' + std::to_string(c) + '\x1f' + text;
  if (const Image* hit = impl_->texts.find(key)) return hit;
  const Face& f = fit->second;
  std::vector<int> cps = code_points(text);
  std::vector<float> pen;
  int w = std::max(1, advance_of(f, cps, &pen) + 2), h = f.height();
  std::vector<unsigned char> cover(static_cast<size_t>(w) * h, 0);
  for (size_t i = 0; i < cps.size(); ++i) {
    int x0, y0, x1, y1;
    float shift = pen[i] - std::floor(pen[i]);
    stbtt_GetCodepointBitmapBoxSubpixel(&f.info, cps[i], f.scale, f.scale, shift, 0, &x0, &y0, &x1, &y1);
    int gw = x1 - x0, gh = y1 - y0;
    if (gw <= 0 || gh <= 0) continue;
    std::vector<unsigned char> glyph(static_cast<size_t>(gw) * gh);
    stbtt_MakeCodepointBitmapSubpixel(&f.info, glyph.data(), gw, gh, gw, f.scale, f.scale, shift, 0, cps[i]);
    int ox = static_cast<int>(std::floor(pen[i])) + x0, oy = f.ascent + y0;
    for (int y = 0; y < gh; ++y)
      for (int x = 0; x < gw; ++x) {
        int tx = ox + x, ty = oy + y;
        if (tx < 0 || ty < 0 || tx >= w || ty >= h) continue;
        unsigned char& d = cover[static_cast<size_t>(ty) * w + tx];
        d = static_cast<unsigned char>(std::max<int>(d, glyph[static_cast<size_t>(y) * gw + x]));
      }
  }
  Image img;
  img.width = w;
  img.height = h;
  img.rgba.resize(cover.size());
  const std::uint32_t rgb = c & 0xFFFFFFu;
  for (size_t i = 0; i < cover.size(); ++i) img.rgba[i] = rgb | (static_cast<std::uint32_t>(cover[i]) << 24);
  return impl_->texts.keep(key, std::move(img));
}

}  // namespace hp
