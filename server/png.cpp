/*
 * Writes RGBA pixels out as a PNG and checks uploaded PNG files chunk by chunk. encode_png_rgba()
 * puts a filter byte before each row, deflates the rows with zlib and wraps the result in chunks;
 * the default avatar is drawn on first use and goes through it. valid_avatar_png() walks the same
 * layout from the other side, reading lengths, types and CRCs in place.
 */
#include "server/png.h"

#include <zlib.h>

#include <cmath>
#include <stdexcept>

namespace tarvexd {
namespace {

constexpr std::string_view kSignature("\x89PNG\r\n\x1a\n", 8);

void put_u32(std::string& out, uint32_t v) {
  out.push_back(static_cast<char>(v >> 24));
  out.push_back(static_cast<char>(v >> 16));
  out.push_back(static_cast<char>(v >> 8));
  out.push_back(static_cast<char>(v));
}

uint32_t get_u32(std::string_view s, size_t at) {
  // Through uint8_t first: where char is signed, a byte such as 0xff would otherwise widen to
  // 0xffffffff and spoil the other three. The caller makes sure that four bytes are there.
  auto b = [&](size_t i) { return static_cast<uint32_t>(static_cast<uint8_t>(s[at + i])); };
  return b(0) << 24 | b(1) << 16 | b(2) << 8 | b(3);
}

void put_chunk(std::string& out, const char type[4], const std::string& data) {
  put_u32(out, static_cast<uint32_t>(data.size()));
  std::string body(type, 4);
  body += data;
  out += body;
  // The CRC covers the type and the data but not the length, so those two are joined in body
  // first.
  put_u32(out, static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(body.data()), body.size())));
}

std::string draw_default_avatar() {
  constexpr int n = 64;
  std::vector<uint8_t> px(n * n * 4);
  auto inside = [](double x, double y, double cx, double cy, double rx, double ry) {
    double dx = (x - cx) / rx, dy = (y - cy) / ry;
    return dx * dx + dy * dy <= 1.0;
  };
  for (int y = 0; y < n; ++y)
    for (int x = 0; x < n; ++x) {
      double fx = x + 0.5, fy = y + 0.5;
      uint8_t* p = &px[(y * n + x) * 4];
      bool disc = inside(fx, fy, 32, 32, 31.5, 31.5);
      bool head = inside(fx, fy, 32, 24, 11, 12);
      bool body = inside(fx, fy, 32, 60, 22, 20) && fy > 38;
      uint8_t v = head || body ? 120 : 214;
      p[0] = p[1] = p[2] = v;
      p[2] = static_cast<uint8_t>(v + (head || body ? 10 : 12));  // a cool grey
      // Outside the disc alpha is 0, so the corners are transparent and the shoulders end at its
      // rim.
      p[3] = disc ? 255 : 0;
    }
  return encode_png_rgba(n, n, px);
}

}  // namespace

std::string encode_png_rgba(int w, int h, const std::vector<uint8_t>& rgba) {
  if (w <= 0 || h <= 0 || rgba.size() != static_cast<size_t>(w) * h * 4) throw std::invalid_argument("bad image size");
  std::string raw;
  raw.reserve(static_cast<size_t>(h) * (w * 4 + 1));
  for (int y = 0; y < h; ++y) {
    raw.push_back('\0');  // filter type: none
    raw.append(reinterpret_cast<const char*>(&rgba[static_cast<size_t>(y) * w * 4]), w * 4);
  }
  // len goes in as the room in z and comes back as the size used, to which z is then cut.
  uLongf len = compressBound(raw.size());
  std::string z(len, '\0');
  if (compress2(reinterpret_cast<Bytef*>(z.data()), &len, reinterpret_cast<const Bytef*>(raw.data()), raw.size(), 9) !=
      Z_OK)
    throw std::runtime_error("zlib failed");
  z.resize(len);

  std::string ihdr;
  put_u32(ihdr, static_cast<uint32_t>(w));
  put_u32(ihdr, static_cast<uint32_t>(h));
  // The explicit length keeps the zero bytes, at which a plain C string would end. With the two
  // sizes this makes the 13 bytes of an IHDR.
  ihdr += std::string("\x08\x06\x00\x00\x00", 5);  // 8-bit RGBA, no interlace

  std::string out(kSignature);
  put_chunk(out, "IHDR", ihdr);
  put_chunk(out, "IDAT", z);
  put_chunk(out, "IEND", "");
  return out;
}

const std::string& default_avatar_png() {
  static const std::string png = draw_default_avatar();
  return png;
}

bool valid_avatar_png(std::string_view d, std::string* why) {
  auto fail = [&](const char* m) {
    if (why) *why = m;
    return false;
  };
  if (d.size() > kMaxAvatarBytes) return fail("file larger than 256 KiB");
  if (d.substr(0, 8) != kSignature) return fail("not a PNG file");
  size_t at = 8;
  bool first = true, ended = false;
  while (at < d.size()) {
    if (ended) return fail("data after IEND");
    if (d.size() - at < 12) return fail("truncated chunk");
    uint32_t len = get_u32(d, at);
    // Length, type and CRC take four bytes each, 12 in all. The check above keeps this subtraction
    // from wrapping, and a len near 2^32 is turned down before it enters a sum.
    if (len > d.size() - at - 12) return fail("truncated chunk");
    std::string_view type = d.substr(at + 4, 4);
    uint32_t crc = static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(d.data() + at + 4), len + 4));
    if (crc != get_u32(d, at + 8 + len)) return fail("chunk CRC mismatch");
    if (first) {
      if (type != "IHDR" || len != 13) return fail("IHDR must come first");
      uint32_t w = get_u32(d, at + 8), h = get_u32(d, at + 12);
      if (w == 0 || h == 0 || w > kMaxAvatarSide || h > kMaxAvatarSide)
        return fail("image must be 1 to 1024 pixels a side");
      first = false;
    }
    if (type == "IEND") ended = true;
    at += 12 + len;
  }
  if (!ended) return fail("missing IEND");
  return true;
}

}  // namespace tarvexd
