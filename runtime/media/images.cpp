// Image pixels: PNG through libpng, JPEG through libjpeg, PNG out through
// libpng. Straight to the two libraries rather than through an image library
// that links a dozen more formats' decoders, which every start had to map.
// jpeglib.h uses FILE and size_t without including what declares them.
#include <cstddef>
#include <cstdio>

#include <jerror.h>
#include <jpeglib.h>
#include <png.h>

#include <csetjmp>
#include <cstring>
#include <vector>

#include "runtime/engine/files.h"
#include "runtime/engine/sprites.h"

namespace hp {

namespace {

bool is_png(const std::string& bytes) {
  return bytes.size() >= 8 && png_sig_cmp(reinterpret_cast<png_const_bytep>(bytes.data()), 0, 8) == 0;
}

bool is_jpeg(const std::string& bytes) {
  return bytes.size() >= 3 && static_cast<unsigned char>(bytes[0]) == 0xFF &&
         static_cast<unsigned char>(bytes[1]) == 0xD8 && static_cast<unsigned char>(bytes[2]) == 0xFF;
}

// R, G, B, A bytes in memory, as Image keeps them.
bool finish_png(png_image& img, Image& out) {
  img.format = PNG_FORMAT_RGBA;
  if (img.width == 0 || img.height == 0) {
    png_image_free(&img);
    return false;
  }
  Image decoded;
  decoded.width = static_cast<int>(img.width);
  decoded.height = static_cast<int>(img.height);
  decoded.rgba.resize(static_cast<size_t>(img.width) * img.height);
  if (!png_image_finish_read(&img, nullptr, decoded.rgba.data(), 0, nullptr)) {
    png_image_free(&img);
    return false;
  }
  out = std::move(decoded);
  return true;
}

bool decode_png(const std::string& bytes, Image& out) {
  png_image img;
  std::memset(&img, 0, sizeof img);
  img.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&img, bytes.data(), bytes.size())) return false;
  return finish_png(img, out);
}

struct JpegError {
  jpeg_error_mgr mgr;
  std::jmp_buf jump;
  bool cut_short = false;
};

void jpeg_fail(j_common_ptr cinfo) { std::longjmp(reinterpret_cast<JpegError*>(cinfo->err)->jump, 1); }
// Warnings are not printed; a file that ends early (the decoder would fill
// the rest with grey) is a failed decode.
void jpeg_warning(j_common_ptr cinfo, int level) {
  auto* err = reinterpret_cast<JpegError*>(cinfo->err);
  if (level < 0 && err->mgr.msg_code == JWRN_JPEG_EOF) err->cut_short = true;
}

// The decoder reports a fault by jumping back here; nothing of this frame
// changes after setjmp, so nothing is left half-made by the jump.
bool run_jpeg(jpeg_decompress_struct& cinfo, JpegError& err, const std::string& bytes, Image& decoded,
              std::vector<unsigned char>& row) {
  if (setjmp(err.jump)) return false;
  jpeg_mem_src(&cinfo, reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<unsigned long>(bytes.size()));
  jpeg_read_header(&cinfo, TRUE);
  cinfo.out_color_space = JCS_RGB;  // grey and YCbCr alike; CMYK files fail in the decoder
  jpeg_start_decompress(&cinfo);
  if (cinfo.output_components != 3 || cinfo.output_width == 0 || cinfo.output_height == 0) return false;
  decoded.width = static_cast<int>(cinfo.output_width);
  decoded.height = static_cast<int>(cinfo.output_height);
  decoded.rgba.resize(static_cast<size_t>(decoded.width) * decoded.height);
  row.resize(static_cast<size_t>(decoded.width) * 3);
  while (cinfo.output_scanline < cinfo.output_height) {
    const size_t y = cinfo.output_scanline;
    unsigned char* p = row.data();
    if (jpeg_read_scanlines(&cinfo, &p, 1) != 1) return false;
    auto* dst = reinterpret_cast<unsigned char*>(&decoded.rgba[y * decoded.width]);
    for (int x = 0; x < decoded.width; ++x) {
      dst[4 * x] = row[3 * x];
      dst[4 * x + 1] = row[3 * x + 1];
      dst[4 * x + 2] = row[3 * x + 2];
      dst[4 * x + 3] = 255;
    }
  }
  if (err.cut_short) return false;
  jpeg_finish_decompress(&cinfo);
  return !err.cut_short;
}

bool decode_jpeg(const std::string& bytes, Image& out) {
  jpeg_decompress_struct cinfo;
  JpegError err;
  cinfo.err = jpeg_std_error(&err.mgr);
  err.mgr.error_exit = &jpeg_fail;
  err.mgr.emit_message = &jpeg_warning;
  jpeg_create_decompress(&cinfo);
  Image decoded;
  std::vector<unsigned char> row;
  const bool ok = run_jpeg(cinfo, err, bytes, decoded, row);
  jpeg_destroy_decompress(&cinfo);
  if (ok) out = std::move(decoded);
  return ok;
}

}  // namespace

bool decode_image(const std::string& bytes, Image& out) {
  if (is_png(bytes)) return decode_png(bytes, out);
  if (is_jpeg(bytes)) return decode_jpeg(bytes, out);
  return false;
}

bool load_image_file(const std::string& path, Image& out) {
  std::string bytes;
  if (!read_file(path, bytes)) return false;
  return decode_image(bytes, out);
}

bool save_png(const std::string& path, const Image& img) {
  if (img.width <= 0 || img.height <= 0 || img.rgba.size() != static_cast<size_t>(img.width) * img.height) return false;
  return write_output_file(path, [&](const std::string& target) {
    png_image out;
    std::memset(&out, 0, sizeof out);
    out.version = PNG_IMAGE_VERSION;
    out.width = static_cast<png_uint_32>(img.width);
    out.height = static_cast<png_uint_32>(img.height);
    out.format = PNG_FORMAT_RGBA;
    const bool ok = png_image_write_to_file(&out, target.c_str(), 0, img.rgba.data(), 0, nullptr) != 0;
    png_image_free(&out);
    return ok;
  });
}

}  // namespace hp
