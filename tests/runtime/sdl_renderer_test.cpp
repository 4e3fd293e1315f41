// The window renderer redraws only where a frame differs from the last: each
// frame it shows must equal the same frame drawn whole. On SDL's software
// renderer and dummy video driver, so no display is needed.
#include "runtime/platform/sdl/sdl_renderer.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include "runtime/engine/sprites.h"
#include "runtime/media/fonts.h"

namespace hp {
namespace {

struct Window {
  SDL_Window* w = nullptr;
  SDL_Renderer* r = nullptr;
  Window() {
    w = SDL_CreateWindow("t", 0, 0, 1200, 720, SDL_WINDOW_HIDDEN);
    if (w) r = SDL_CreateRenderer(w, -1, SDL_RENDERER_ACCELERATED);
    if (w && !r) r = SDL_CreateRenderer(w, -1, SDL_RENDERER_SOFTWARE);
    if (r) {
      SDL_RenderSetLogicalSize(r, gui_width, gui_height);
      SDL_SetRenderDrawBlendMode(r, SDL_BLENDMODE_BLEND);
    }
  }
  ~Window() {
    if (r) SDL_DestroyRenderer(r);
    if (w) SDL_DestroyWindow(w);
  }
};

struct SdlRendererTest : ::testing::Test {
  static void SetUpTestSuite() {
    // Offscreen OpenGL where the machine has it (the renderer a window gets);
    // else SDL's software renderer, which the renderer always draws whole.
    // Under the address sanitizer the GL driver's own leaks (from a module
    // unloaded at exit, so no suppression can name it) would fail the run:
    // there the software renderer checks the recording and the canvas.
#if defined(__SANITIZE_ADDRESS__)
    const bool try_gl = false;
#else
    const bool try_gl = true;
#endif
    setenv("SDL_VIDEODRIVER", "offscreen", 1);
    if (!try_gl || SDL_Init(SDL_INIT_VIDEO) != 0) {
      setenv("SDL_VIDEODRIVER", "dummy", 1);
      ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO), 0) << SDL_GetError();
    }
  }
  static void TearDownTestSuite() { SDL_Quit(); }
  SpriteBank bank;
  FontCache fonts;
  SpriteId sky = no_sprite, ball = no_sprite;
  void SetUp() override {
    ASSERT_EQ(fonts.load(HOOKPOP_ASSET_DIR), "");
    Image img;
    img.width = gui_width;
    img.height = gui_height;
    for (int y = 0; y < img.height; ++y)
      for (int x = 0; x < img.width; ++x) img.rgba.push_back(0xFF000000u | static_cast<std::uint32_t>(x + 3 * y));
    sky = bank.add_image("sky", img);
    Image b;
    b.width = b.height = 17;
    for (int y = 0; y < 17; ++y)
      for (int x = 0; x < 17; ++x)
        b.rgba.push_back((x - 8) * (x - 8) + (y - 8) * (y - 8) < 64 ? 0xC02040F0u : 0x00000000u);
    ball = bank.add_image("ball", b);
  }
  // Frame i of a scene: a still sky, a rect, balls that move (some turned,
  // some across the field's edges), a text that changes now and then, a line,
  // and a shake in one frame.
  void scene(SdlRenderer& out, int i) {
    out.begin_frame(0x302010);
    out.set_view_offset(i == 7 ? 3 : 0, i == 7 ? -2 : 0);
    out.sprite(sky, 0, 0, 0, 1, 1, 0, 1, c_white);
    out.rect(100.5, 145.333, 400, 171, 0x804A2D, 0.4, false);
    for (int k = 0; k < 5 + (i % 3); ++k)
      out.sprite(ball, 0, 50 + 90 * k + 7.25 * i, 300 - 11.5 * i + k, 1 + 0.1 * k, 1, k == 2 ? 15.0 * i : 0, 0.9,
                 c_white);
    out.text("font0", "Score " + std::to_string(i / 4 * 100), 700, 40, HAlign::right, VAlign::middle, 0xFFFFFF, 1);
    out.line(600, 200, 650 + i, 260, 0x00FF00, 1, 3);
    // Balls moving across the field's right and bottom edges: at 1.5x a clip
    // ending on the edge would lose the window's last column and row.
    out.sprite(ball, 0, gui_width - 4 + 0.5 * i, 200 + 5.5 * i, 1, 1, 0, 1, c_white);
    out.sprite(ball, 0, 300 + 6.5 * i, gui_height - 3 + 0.25 * i, 1, 1, 0, 1, c_white);
    out.set_view_offset(0, 0);
    out.end_frame();
  }
};

TEST_F(SdlRendererTest, EachFrameEqualsTheSameFrameDrawnWhole) {
  Window a;
  ASSERT_TRUE(a.r) << SDL_GetError();
  SDL_RendererInfo info;
  SDL_GetRendererInfo(a.r, &info);
  std::printf("on the %s renderer\n", info.name);
  SdlRenderer kept(a.r, bank, fonts);
  for (int i = 0; i < 12; ++i) {
    scene(kept, i);
    kept.present();
    Image shown;
    ASSERT_TRUE(kept.read_pixels(shown));
    Window b;
    ASSERT_TRUE(b.r);
    SdlRenderer fresh(b.r, bank, fonts);
    scene(fresh, i);
    fresh.present();
    Image whole;
    ASSERT_TRUE(fresh.read_pixels(whole));
    ASSERT_EQ(shown.width, whole.width);
    ASSERT_EQ(shown.height, whole.height);
    size_t differ = 0;
    for (size_t p = 0; p < shown.rgba.size(); ++p) differ += shown.rgba[p] != whole.rgba[p];
    EXPECT_EQ(differ, 0u) << "frame " << i;
  }
}

TEST_F(SdlRendererTest, ASpriteWhosePixelsChangeIsDrawnAgain) {
  Window a;
  ASSERT_TRUE(a.r);
  SdlRenderer out(a.r, bank, fonts);
  auto frame = [&] {
    out.begin_frame(0);
    out.sprite(ball, 0, 400, 240, 1, 1, 0, 1, c_white);
    out.end_frame();
    out.present();
    Image img;
    EXPECT_TRUE(out.read_pixels(img));
    return img.rgba[static_cast<size_t>(360) * img.width + 600];  // the ball's centre
  };
  std::uint32_t before = frame();
  Image green;
  green.width = green.height = 17;
  green.rgba.assign(17 * 17, 0xFF00FF00u);
  bank.add_image("ball", green);  // same id, a new version
  std::uint32_t after = frame();
  EXPECT_NE(before, after);
  EXPECT_EQ(after, 0xFF00FF00u);
}

}  // namespace
}  // namespace hp
