// Text rasterised from the asset folder's fonts, cached, for both backends.
#pragma once
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>

#include "runtime/engine/draw.h"
#include "runtime/engine/sprites.h"

namespace hp {

// The texts a font cache rasterised lately, by font, colour and text: the
// HUD redraws the same strings each frame. The least used goes past 256.
class RenderedTexts {
 public:
  const Image* find(const std::string& key) {
    auto hit = index_.find(key);
    if (hit == index_.end()) return nullptr;
    lru_.splice(lru_.begin(), lru_, hit->second);
    return &hit->second->img;
  }
  const Image* keep(const std::string& key, Image img) {
    lru_.push_front({key, std::move(img)});
    index_[key] = lru_.begin();
    if (lru_.size() > 256) {
      index_.erase(lru_.back().key);
      lru_.pop_back();
    }
    return &lru_.front().img;
  }

 private:
  struct Entry {
    std::string key;
    Image img;
  };
  std::list<Entry> lru_;
  std::unordered_map<std::string, std::list<Entry>::iterator> index_;
};

class FontCache {
 public:
  FontCache();
  ~FontCache();
  // Loads fonts.json of the asset folder; returns an error text, empty on success.
  std::string load(const std::string& asset_dir);
  // The text as an RGBA image in the colour given; null for an unknown font or
  // empty text. The pointer stays valid until the next call.
  const Image* render(const std::string& font, const std::string& text, Colour c);
  // Width and height the text would take.
  bool measure(const std::string& font, const std::string& text, int& w, int& h);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Lays a text out as the backends draw it: lines stack downward from the
// aligned block, each aligned on its own; calls place(image, left, top) per
// line, with whole-pixel positions.
void layout_text(FontCache& fonts, const std::string& font, const std::string& s, double x, double y, HAlign h,
                 VAlign v, Colour c, const std::function<void(const Image&, double, double)>& place);

// Where a text of size (w, h) starts when drawn at (x, y) with this alignment.
inline void align_origin(double x, double y, int w, int h, HAlign ha, VAlign va, double& ox, double& oy) {
  ox = ha == HAlign::left ? x : ha == HAlign::center ? x - w / 2.0 : x - w;
  oy = va == VAlign::top ? y : va == VAlign::middle ? y - h / 2.0 : y - h;
}

}  // namespace hp
