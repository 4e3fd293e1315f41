/*
 * Checks the avatar validator from both sides: pictures from the program's own encoder pass, and
 * damaged copies of such a picture or oversized input are refused.
 */
#include "server/png.h"

#include <gtest/gtest.h>

using namespace tarvexd;

TEST(Png, DefaultAvatarIsAValidPng) {
  const std::string& png = default_avatar_png();
  std::string why;
  EXPECT_TRUE(valid_avatar_png(png, &why)) << why;
  EXPECT_EQ(png.substr(1, 3), "PNG");
}

TEST(Png, ValidationRefusesDamagedFiles) {
  // Four pixels of four bytes each need exactly 16 bytes.
  std::string good = encode_png_rgba(2, 2, std::vector<uint8_t>(16, 200));
  ASSERT_TRUE(valid_avatar_png(good, nullptr));

  std::string flipped = good;
  flipped[20] ^= 1;  // inside IHDR: its CRC no longer matches
  // The closing IEND chunk takes 12 bytes, so dropping 6 cuts it in half.
  std::string truncated = good.substr(0, good.size() - 6);
  std::string trailing = good + "x";
  std::string not_png = "GIF89a" + good.substr(6);
  std::string huge = encode_png_rgba(1, 1, std::vector<uint8_t>(4, 0));
  huge[16] = 0x10;  // width 4096 (CRC mismatch too, but size is checked first or second)
  for (const auto* bad : {&flipped, &truncated, &trailing, &not_png, &huge})
    EXPECT_FALSE(valid_avatar_png(*bad, nullptr));
  EXPECT_FALSE(valid_avatar_png(std::string(kMaxAvatarBytes + 1, 'x'), nullptr));
}
