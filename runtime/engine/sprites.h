// The sprite bank: every image the game draws, with its frames, origin and
// collision mask, loaded from the generated asset folder.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "entity.h"

namespace hp {

struct Image {
  int width = 0, height = 0;
  std::vector<std::uint32_t> rgba;  // straight alpha, bytes R,G,B,A in memory order
};

struct Mask {
  bool ellipse = false;
  double left = 0, top = 0, right = 0, bottom = 0;  // relative to the frame's top-left
};

struct Sprite {
  std::string name;
  int frames = 1;
  int width = 0, height = 0;
  double xorigin = 0, yorigin = 0;
  Mask mask;
  // Frames left to right; null without pixels, or until first drawn when
  // `source` is set. Shared, never changed once made: copies of a bank (one
  // per game) share the pixels.
  std::shared_ptr<const Image> sheet;
  std::string source;  // the image file the sheet is decoded from on first use, if any
  int version = 0;     // bumped when the pixels change (a backend re-uploads)
};

class SpriteBank {
 public:
  // Load sprites.json from dir and check each sprite's PNG is there and large
  // enough for its frames (from the PNG's header). The pixels are decoded when
  // first asked for (`pixels`), so a start-up or a rule run pays for none.
  // Returns an error text, empty on success.
  std::string load_dir(const std::string& dir);
  // Only the catalogue: every sprite's size, frames, origin and mask from
  // sprites.json, without pixels. Tests and tools read the geometry the game
  // ships from here.
  std::string load_catalogue(const std::string& dir);
  SpriteId find(const std::string& name) const;  // no_sprite when unknown
  const Sprite& get(SpriteId id) const { return sprites_.at(id); }
  // The sprite's sheet, decoded from its file the first time (by the decoder
  // the media part's `load_dir` left); empty when it has no pixels or the
  // file no longer decodes. Only drawing asks, on the thread that draws.
  const Image& pixels(SpriteId id) const;
  // How a sheet left as a file name (`Sprite::source`) is decoded; a media
  // part whose `load_dir` decodes every sheet at once needs none.
  using SheetDecoder = bool (*)(const std::string& path, Image& out);
  void set_sheet_decoder(SheetDecoder d) { decode_ = d; }
  int size() const { return static_cast<int>(sprites_.size()); }
  // Add (or replace) a sprite with metadata only (tests, or images without pixels).
  SpriteId add(Sprite s);
  // Add a one-frame sprite decoded from PNG/JPEG bytes; no_sprite when the bytes
  // do not decode.
  SpriteId add_image_bytes(const std::string& name, const std::string& bytes);
  // Add a one-frame sprite of an image decoded already.
  SpriteId add_image(const std::string& name, Image img);
  bool exists(SpriteId id) const { return id >= 0 && id < size() && !sprites_[id].name.empty(); }
  void remove(SpriteId id);

 private:
  // Mutable for `pixels`: decoding a sheet late does not change what the bank holds.
  mutable std::vector<Sprite> sprites_;
  SheetDecoder decode_ = nullptr;
  std::unordered_map<std::string, SpriteId> by_name_;
};

// Decoding and writing pixels (images.cpp, in the media part of the runtime).
// Decode image bytes (PNG, JPEG) into an RGBA image; false when they do not decode.
bool decode_image(const std::string& bytes, Image& out);
// The pixel size a PNG or JPEG says in its header, read without decoding;
// false for anything else or a header cut short.
bool image_header_size(const std::string& bytes, int& width, int& height);
bool load_image_file(const std::string& path, Image& out);
bool save_png(const std::string& path, const Image& img);

}  // namespace hp
