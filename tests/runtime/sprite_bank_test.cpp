// The sprite bank's asset folder: sizes checked from each PNG's header at
// load, pixels decoded only when first asked for.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "runtime/engine/files.h"
#include "runtime/engine/sprites.h"

namespace hp {
namespace {

namespace fs = std::filesystem;

struct SpriteBankTest : ::testing::Test {
  std::string dir;
  void SetUp() override {
    char tmpl[] = "/tmp/hookpop_sprites_XXXXXX";
    dir = mkdtemp(tmpl);
    fs::create_directories(dir + "/sprites");
  }
  void TearDown() override { fs::remove_all(dir); }
  // A sheet of `frames` frames of w x h, each frame's pixels its index + 1.
  void sheet(const std::string& name, int w, int h, int frames) {
    Image img;
    img.width = w * frames;
    img.height = h;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < img.width; ++x) img.rgba.push_back(0xFF000000u | static_cast<std::uint32_t>(x / w + 1));
    ASSERT_TRUE(save_png(dir + "/sprites/" + name + ".png", img));
  }
  void catalogue(const std::string& json) { ASSERT_TRUE(write_output_file(dir + "/sprites.json", json)); }
};

TEST_F(SpriteBankTest, LoadsGeometryAtOnceAndPixelsWhenFirstAsked) {
  sheet("ball", 4, 3, 2);
  sheet("sky", 8, 5, 1);
  catalogue(R"({"ball": {"width": 4, "height": 3, "frames": 2}, "sky": {"width": 8, "height": 5}})");
  SpriteBank bank;
  ASSERT_EQ(bank.load_dir(dir), "");
  SpriteId ball = bank.find("ball"), sky = bank.find("sky");
  ASSERT_NE(ball, no_sprite);
  EXPECT_EQ(bank.get(ball).frames, 2);
  // Nothing decoded yet: a rule run never pays for pixels.
  EXPECT_FALSE(bank.get(ball).sheet);
  EXPECT_FALSE(bank.get(sky).sheet);
  const Image& px = bank.pixels(ball);
  ASSERT_EQ(px.width, 8);
  ASSERT_EQ(px.height, 3);
  EXPECT_EQ(px.rgba[0], 0xFF000001u);
  EXPECT_EQ(px.rgba[5], 0xFF000002u);  // the second frame
  EXPECT_FALSE(bank.get(sky).sheet) << "only the sprite asked for is decoded";
  EXPECT_EQ(&bank.pixels(ball), &px) << "decoded once";
}

TEST_F(SpriteBankTest, RefusesAtLoadWhatWouldFailToDraw) {
  struct Case {
    const char* what;
    const char* json;
    const char* error_has;
  } cases[] = {
      {"a sheet narrower than its frames", R"({"ball": {"width": 4, "height": 3, "frames": 3}})",
       "smaller than its frames"},
      {"a sheet lower than a frame", R"({"ball": {"width": 4, "height": 4, "frames": 2}})", "smaller than its frames"},
      {"no file", R"({"ghost": {"width": 4, "height": 3}})", "cannot load"},
      {"a file that is no image", R"({"junk": {"width": 4, "height": 3}})", "cannot load"},
  };
  sheet("ball", 4, 3, 2);
  ASSERT_TRUE(write_output_file(dir + "/sprites/junk.png", std::string("not a png at all, not at all")));
  for (const Case& c : cases) {
    catalogue(c.json);
    SpriteBank bank;
    EXPECT_NE(bank.load_dir(dir).find(c.error_has), std::string::npos) << c.what;
  }
}

TEST_F(SpriteBankTest, ASheetGoneAfterLoadDrawsNothingAndIsNotRetried) {
  sheet("ball", 4, 3, 1);
  catalogue(R"({"ball": {"width": 4, "height": 3}})");
  SpriteBank bank;
  ASSERT_EQ(bank.load_dir(dir), "");
  fs::remove(dir + "/sprites/ball.png");
  SpriteId ball = bank.find("ball");
  EXPECT_TRUE(bank.pixels(ball).rgba.empty());
  sheet("ball", 4, 3, 1);  // back again: the bank does not read the disk each frame
  EXPECT_TRUE(bank.pixels(ball).rgba.empty());
  EXPECT_TRUE(bank.pixels(no_sprite).rgba.empty());
}

TEST_F(SpriteBankTest, ImagesAddedWithPixelsNeedNoDecoder) {
  SpriteBank bank;  // no load_dir: no decoder was left
  Image img;
  img.width = img.height = 2;
  img.rgba.assign(4, 0xFF00FF00u);
  SpriteId id = bank.add_image("avatar", img);
  EXPECT_EQ(bank.pixels(id).rgba, img.rgba);
}

}  // namespace
}  // namespace hp
