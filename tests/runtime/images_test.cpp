// Image pixels in and out: PNG written and read back exactly (alpha too),
// JPEG in colour and in grey decoded to opaque RGBA, and bytes that are no
// image, or an image cut short, refused without touching what was there.
// jpeglib.h uses FILE and size_t without including what declares them.
#include <cstddef>
#include <cstdio>

#include <gtest/gtest.h>
#include <jpeglib.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "runtime/engine/files.h"
#include "runtime/engine/sprites.h"

namespace hp {
namespace {

// Checks that pixels survive the way into and out of image bytes, and that bad input is refused
// without side effects. A pixel is packed into 32 bits with red in the lowest byte and alpha in
// the highest, the layout decoded images are compared in. PNG input comes from save_png through a
// temporary file named after the process id, so parallel runs don't collide; JPEG input is encoded
// in memory by libjpeg. PNG is lossless and compared exactly, while JPEG gets a tolerance per
// channel.
std::uint32_t rgba(int r, int g, int b, int a) {
  return static_cast<std::uint32_t>(r) | static_cast<std::uint32_t>(g) << 8 | static_cast<std::uint32_t>(b) << 16 |
         static_cast<std::uint32_t>(a) << 24;
}

// A w x h JPEG of one colour (or grey), made with the encoder the decoder pairs with.
std::string jpeg_of(int w, int h, int r, int g, int b, bool grey) {
  jpeg_compress_struct c;
  jpeg_error_mgr err;
  // The error manager has to be in place before the compressor is created, because creating it can
  // already report an error. The standard one ends the process on a fatal error.
  c.err = jpeg_std_error(&err);
  jpeg_create_compress(&c);
  unsigned char* mem = nullptr;
  unsigned long size = 0;
  // libjpeg allocates this buffer and may move it as it grows; mem and size are final only after
  // jpeg_finish_compress, and freeing it is left to the caller.
  jpeg_mem_dest(&c, &mem, &size);
  c.image_width = static_cast<JDIMENSION>(w);
  c.image_height = static_cast<JDIMENSION>(h);
  c.input_components = grey ? 1 : 3;
  c.in_color_space = grey ? JCS_GRAYSCALE : JCS_RGB;
  // The defaults depend on in_color_space, so that is set before; they also reset the quality, so
  // that is set after.
  jpeg_set_defaults(&c);
  jpeg_set_quality(&c, 100, TRUE);
  jpeg_start_compress(&c, TRUE);
  std::vector<unsigned char> row;
  for (int x = 0; x < w; ++x) {
    if (grey) {
      // A grey image has one component per pixel, so only r is used.
      row.push_back(static_cast<unsigned char>(r));
    } else {
      row.insert(row.end(),
                 {static_cast<unsigned char>(r), static_cast<unsigned char>(g), static_cast<unsigned char>(b)});
    }
  }
  // The same row is written for every line, and libjpeg itself moves next_scanline on.
  while (c.next_scanline < c.image_height) {
    unsigned char* p = row.data();
    jpeg_write_scanlines(&c, &p, 1);
  }
  jpeg_finish_compress(&c);
  jpeg_destroy_compress(&c);
  // The length is passed because the data contains zero bytes; the copy is made before the buffer
  // is freed.
  std::string bytes(reinterpret_cast<char*>(mem), size);
  std::free(mem);
  return bytes;
}

TEST(Images, PngIsWrittenAndReadBackExactly) {
  Image img;
  img.width = 3;
  img.height = 2;
  // The clear blue pixel and the faint one with alpha 4 would lose their colour if alpha were
  // multiplied in on the way.
  img.rgba = {rgba(255, 0, 0, 255), rgba(0, 255, 0, 128),     rgba(0, 0, 255, 0),
              rgba(1, 2, 3, 4),     rgba(250, 251, 252, 253), rgba(0, 0, 0, 255)};
  const std::string path =
      (std::filesystem::temp_directory_path() / ("hookpop_images_" + std::to_string(getpid()) + ".png")).string();
  ASSERT_TRUE(save_png(path, img));
  Image from_file;
  ASSERT_TRUE(load_image_file(path, from_file));
  EXPECT_EQ(from_file.width, 3);
  EXPECT_EQ(from_file.height, 2);
  EXPECT_EQ(from_file.rgba, img.rgba);
  std::string bytes;
  ASSERT_TRUE(read_file(path, bytes));
  Image from_memory;
  ASSERT_TRUE(decode_image(bytes, from_memory));
  EXPECT_EQ(from_memory.rgba, img.rgba);
  std::filesystem::remove(path);

  EXPECT_FALSE(save_png((std::filesystem::temp_directory_path() / "no-such-folder-here" / "x.png").string(), img));
  Image empty;
  // An image without pixels is refused too, and since the earlier file was removed, the check
  // below shows that no empty file is left.
  EXPECT_FALSE(save_png(path, empty));
  EXPECT_FALSE(std::filesystem::exists(path));
}

TEST(Images, JpegDecodesToOpaqueRgba) {
  struct Case {
    const char* what;
    int r, g, b;
    bool grey;
  };
  const Case cases[] = {
      {"colour", 200, 40, 90, false},
      {"grey", 77, 77, 77, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Image img;
    // Neither 17 nor 9 is a multiple of JPEG's 8-pixel block, so the padding of the last blocks
    // must not show up in the size or the pixels.
    ASSERT_TRUE(decode_image(jpeg_of(17, 9, c.r, c.g, c.b, c.grey), img));
    EXPECT_EQ(img.width, 17);
    EXPECT_EQ(img.height, 9);
    ASSERT_EQ(img.rgba.size(), 17u * 9u);
    // First, middle and last of 153 pixels, indexes 0, 76 and 152, so a decode that stops early or
    // shifts rows is likely to show.
    for (std::uint32_t px : {img.rgba.front(), img.rgba[img.rgba.size() / 2], img.rgba.back()}) {
      EXPECT_NEAR(static_cast<int>(px & 0xFF), c.r, 3);
      EXPECT_NEAR(static_cast<int>((px >> 8) & 0xFF), c.g, 3);
      EXPECT_NEAR(static_cast<int>((px >> 16) & 0xFF), c.b, 3);
      EXPECT_EQ(px >> 24, 255u);
    }
  }
}

TEST(Images, WhatIsNoWholeImageIsRefusedAndLeavesTheImageAsItWas) {
  Image png;
  png.width = 4;
  png.height = 4;
  png.rgba.assign(16, rgba(9, 9, 9, 255));
  const std::string path =
      (std::filesystem::temp_directory_path() / ("hookpop_images_cut_" + std::to_string(getpid()) + ".png")).string();
  ASSERT_TRUE(save_png(path, png));
  std::string png_bytes;
  ASSERT_TRUE(read_file(path, png_bytes));
  std::filesystem::remove(path);
  const std::string jpeg = jpeg_of(16, 16, 10, 20, 30, false);
  const std::string cases[] = {
      "",
      "not an image at all",
      png_bytes.substr(0, 8),                     // the signature alone
      png_bytes.substr(0, png_bytes.size() / 2),  // cut in the pixels
      jpeg.substr(0, 4),
      jpeg.substr(0, jpeg.size() / 2),
      "GIF89a\x01\x00\x01\x00",
  };
  for (const std::string& bytes : cases) {
    // The size identifies a failing case, as the bytes themselves are mostly unprintable.
    SCOPED_TRACE(bytes.size());
    // A 1 x 1 image with a recognisable pixel: a decoder that set the size or cleared the pixels
    // before finding the fault would change it.
    Image kept;
    kept.width = 1;
    kept.height = 1;
    kept.rgba = {rgba(1, 2, 3, 4)};
    EXPECT_FALSE(decode_image(bytes, kept));
    EXPECT_EQ(kept.width, 1);
    EXPECT_EQ(kept.rgba, std::vector<std::uint32_t>{rgba(1, 2, 3, 4)});
  }
  Image none;
  EXPECT_FALSE(load_image_file("/nonexistent/hookpop/x.png", none));
}

}  // namespace
}  // namespace hp
