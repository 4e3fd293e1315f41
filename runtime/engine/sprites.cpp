/*
 * Keeps the sprites in a vector indexed by SpriteId, with a map from name to id beside it. The
 * catalogue supplies geometry only; pixels decodes a sheet from its source file when first asked.
 * Ids stay valid for the life of the bank, since replacing keeps the slot and removing only
 * empties it. A separate function reads an image's size from its header bytes without decoding.
 */
#include "sprites.h"

#include <nlohmann/json.hpp>

#include "files.h"

namespace hp {

// The outputs mean something only when the result is true.
bool image_header_size(const std::string& b, int& width, int& height) {
  auto u8 = [&](std::size_t i) { return static_cast<unsigned char>(b[i]); };
  auto be16 = [&](std::size_t i) { return (u8(i) << 8) | u8(i + 1); };
  auto be32 = [&](std::size_t i) {
    return (static_cast<std::uint32_t>(be16(i)) << 16) | static_cast<std::uint32_t>(be16(i + 2));
  };
  static const char png_sig[] = "\x89PNG\r\n\x1a\n";
  // 24 bytes reach just past the height: 8 of signature, 4 of length, 4 of chunk type, then 4 each
  // for width and height.
  if (b.size() >= 24 && b.compare(0, 8, png_sig, 8) == 0 && b.compare(12, 4, "IHDR") == 0) {
    std::uint32_t w = be32(16), h = be32(20);
    // The upper bound keeps the casts to int from overflowing.
    if (w == 0 || h == 0 || w > 0x7fffffffu || h > 0x7fffffffu) return false;
    width = static_cast<int>(w);
    height = static_cast<int>(h);
    return true;
  }
  if (b.size() >= 4 && u8(0) == 0xFF && u8(1) == 0xD8) {
    // Segments up to the first start-of-frame, which holds the size.
    std::size_t i = 2;
    while (i + 4 <= b.size()) {
      if (u8(i) != 0xFF) return false;
      unsigned marker = u8(i + 1);
      if (marker == 0xFF) {  // fill byte
        ++i;
        continue;
      }
      // These markers stand alone, with no length after them, so only their two bytes are skipped.
      if (marker == 0xD8 || marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {
        i += 2;
        continue;
      }
      std::size_t len = be16(i + 2);
      if (len < 2) return false;
      // C4, C8 and CC lie within the start-of-frame range but are not frame headers.
      bool sof = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
      if (sof) {
        // After the marker come two bytes of length, one of precision, two of height and two of
        // width, nine in all.
        if (i + 9 > b.size()) return false;
        height = be16(i + 5);
        width = be16(i + 7);
        return width > 0 && height > 0;
      }
      if (marker == 0xD9 || marker == 0xDA) return false;  // no frame header before the data
      // The length counts its own two bytes but not the marker: a segment at 2 with length 16 is
      // followed by one at 20.
      i += 2 + len;
    }
    return false;
  }
  return false;
}

// Stops at the first bad sprite; those added before it stay in the bank. Width and height are
// required, while a missing frame count, origin or mask side takes a default.
std::string SpriteBank::load_catalogue(const std::string& dir) {
  std::string text;
  if (!read_file(dir + "/sprites.json", text)) return "cannot read " + dir + "/sprites.json";
  nlohmann::json j;
  try {
    j = nlohmann::json::parse(text);
  } catch (const std::exception& e) {
    return dir + "/sprites.json: " + e.what();
  }
  if (!j.is_object()) return dir + "/sprites.json: not an object";
  for (auto& [name, m] : j.items()) {
    Sprite s;
    s.name = name;
    try {
      s.frames = m.value("frames", 1);
      s.width = m.at("width").get<int>();
      s.height = m.at("height").get<int>();
      s.xorigin = m.value("xorigin", 0.0);
      s.yorigin = m.value("yorigin", 0.0);
      if (m.contains("mask")) {
        auto& k = m["mask"];
        s.mask.ellipse = k.value("shape", std::string("rect")) == "ellipse";
        s.mask.left = k.value("left", 0.0);
        s.mask.top = k.value("top", 0.0);
        s.mask.right = k.value("right", static_cast<double>(s.width));
        s.mask.bottom = k.value("bottom", static_cast<double>(s.height));
      } else {
        // Without a mask the whole frame collides.
        s.mask = {false, 0, 0, static_cast<double>(s.width), static_cast<double>(s.height)};
      }
    } catch (const std::exception& e) {
      return dir + "/sprites.json: sprite '" + name + "': " + e.what();
    }
    if (s.frames < 1 || s.width < 1 || s.height < 1) return dir + "/sprites.json: sprite '" + name + "': bad size";
    add(std::move(s));
  }
  return "";
}

// The reference stays good only while the sprite keeps its sheet, so replacing or removing the
// sprite can end it.
const Image& SpriteBank::pixels(SpriteId id) const {
  static const Image none;
  if (!exists(id)) return none;
  Sprite& s = sprites_[id];
  // Without a decoder the source is kept, so one set later can still load the sheet.
  if (!s.sheet && !s.source.empty() && decode_) {
    std::string path = std::move(s.source);
    s.source.clear();  // one try: a file that fails to decode is not read again every frame
    Image img;
    // Frames lie side by side: four of 32 pixels need a sheet at least 128 wide.
    if (decode_(path, img) && img.width >= s.width * s.frames && img.height >= s.height)
      s.sheet = std::make_shared<const Image>(std::move(img));
  }
  return s.sheet ? *s.sheet : none;
}

SpriteId SpriteBank::find(const std::string& name) const {
  auto it = by_name_.find(name);
  return it == by_name_.end() ? no_sprite : it->second;
}

SpriteId SpriteBank::add(Sprite s) {
  auto it = by_name_.find(s.name);
  if (it != by_name_.end()) {
    // The replacement takes over the old id with the version raised by one, from 3 to 4 say, so a
    // backend can tell that the pixels changed.
    int version = sprites_[it->second].version + 1;
    sprites_[it->second] = std::move(s);
    sprites_[it->second].version = version;
    return it->second;
  }
  SpriteId id = static_cast<SpriteId>(sprites_.size());
  by_name_[s.name] = id;
  // Growing the vector can move the sprites, so a reference from get must not be held across an
  // add. The name is registered first, because this line moves it away.
  sprites_.push_back(std::move(s));
  return id;
}

SpriteId SpriteBank::add_image(const std::string& name, Image img) {
  Sprite s;
  s.name = name;
  // The size is read before img is moved into the sheet.
  s.width = img.width;
  s.height = img.height;
  s.sheet = std::make_shared<const Image>(std::move(img));
  s.mask = {false, 0, 0, static_cast<double>(s.width), static_cast<double>(s.height)};
  return add(std::move(s));
}

void SpriteBank::remove(SpriteId id) {
  if (!exists(id)) return;
  by_name_.erase(sprites_[id].name);
  // The slot is emptied, not erased, so other ids keep their meaning; the empty name makes exists
  // return false.
  sprites_[id] = Sprite{};
}

}  // namespace hp
