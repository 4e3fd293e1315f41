/*
 * Moves pixels and samples between memory and PNG or WAV files, reporting failure by a false
 * return. PNG goes through libpng, with the low-level API for writing and the simplified one for
 * reading. WAV is put together and taken apart by hand, through little-endian helpers that work
 * the same on any host. A reader may already have changed its output arguments when it returns
 * false, so they count only after true.
 */
#include "media_io.h"

#include <png.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>

namespace assetgen {

namespace {
struct FileCloser {
  void operator()(FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<FILE, FileCloser>;
}  // namespace

bool write_png(const std::string& path, int w, int h, const std::vector<uint8_t>& rgba, int compression) {
  // Rows are later addressed by pointer arithmetic, so the buffer must match the size exactly;
  // widening w first keeps the product out of int range.
  if (w <= 0 || h <= 0 || rgba.size() != size_t(w) * h * 4) return false;
  File f(std::fopen(path.c_str(), "wb"));
  if (!f) return false;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  if (!png) return false;
  png_infop info = png_create_info_struct(png);
  // libpng reports errors by jumping back here, with setjmp then returning non-zero. Any failure
  // in the calls below thus frees both structs, and f closes its file on return.
  if (!info || setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return false;
  }
  png_init_io(png, f.get());
  png_set_compression_level(png, compression);
  png_set_IHDR(png, info, w, h, 8, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  for (int y = 0; y < h; ++y) png_write_row(png, const_cast<png_bytep>(rgba.data() + size_t(y) * w * 4));
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return true;
}

bool read_png(const std::string& path, int& w, int& h, std::vector<uint8_t>& rgba) {
  png_image img;
  std::memset(&img, 0, sizeof img);
  img.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&img, path.c_str())) return false;
  // Must be set before PNG_IMAGE_SIZE, which works out the buffer from the format.
  img.format = PNG_FORMAT_RGBA;
  w = int(img.width), h = int(img.height);
  rgba.assign(PNG_IMAGE_SIZE(img), 0);
  if (!png_image_finish_read(&img, nullptr, rgba.data(), 0, nullptr)) {
    png_image_free(&img);
    return false;
  }
  return true;
}

namespace {
void put32(std::vector<uint8_t>& b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(uint8_t(v >> (8 * i)));
}
void put16(std::vector<uint8_t>& b, uint16_t v) { b.push_back(uint8_t(v)), b.push_back(uint8_t(v >> 8)); }
// Only the top byte needs the cast: 128 or more shifted by 24 would not fit an int.
uint32_t get32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24; }
uint16_t get16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }
}  // namespace

bool write_wav(const std::string& path, const std::vector<int16_t>& samples, int rate) {
  std::vector<uint8_t> b;
  uint32_t data = uint32_t(samples.size() * 2);
  b.insert(b.end(), {'R', 'I', 'F', 'F'});
  // The bytes after this field: 4 for WAVE, 24 for the fmt chunk, 8 for the data header, then the
  // samples.
  put32(b, 36 + data);
  b.insert(b.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
  put32(b, 16);
  put16(b, 1);  // PCM
  put16(b, 1);  // mono
  put32(b, uint32_t(rate));
  put32(b, uint32_t(rate) * 2);
  put16(b, 2);
  put16(b, 16);
  b.insert(b.end(), {'d', 'a', 't', 'a'});
  put32(b, data);
  for (int16_t s : samples) put16(b, uint16_t(s));
  std::ofstream f(path, std::ios::binary);
  f.write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
  return bool(f);
}

bool read_wav(const std::string& path, Wav& out) {
  std::ifstream f(path, std::ios::binary);
  std::vector<uint8_t> b((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  if (b.size() < 12 || std::memcmp(b.data(), "RIFF", 4) || std::memcmp(b.data() + 8, "WAVE", 4)) return false;
  size_t p = 12;
  bool fmt = false;
  while (p + 8 <= b.size()) {
    uint32_t len = get32(&b[p + 4]);
    const uint8_t* body = &b[p + 8];
    if (p + 8 + len > b.size()) return false;
    if (!std::memcmp(&b[p], "fmt ", 4) && len >= 16) {
      if (get16(body) != 1) return false;
      out.channels = get16(body + 2);
      out.rate = int(get32(body + 4));
      out.bits = get16(body + 14);
      fmt = true;
    } else if (!std::memcmp(&b[p], "data", 4)) {
      if (!fmt || out.bits != 16) return false;
      out.samples.resize(len / 2);
      for (size_t i = 0; i < out.samples.size(); ++i) out.samples[i] = int16_t(get16(body + 2 * i));
      return true;
    }
    // Chunks are padded to even length, so a body of 5 bytes moves on by 8 + 5 + 1 = 14.
    p += 8 + len + (len & 1);
  }
  return false;
}

}  // namespace assetgen
