/*
 * Checks the canvas and text drawing by reading pixels back and comparing them with values worked
 * out from the geometry. The area tests sum alpha over the whole canvas: a partly covered pixel
 * counts for its covered share, so the sum approximates the shape's area in pixels. Each test
 * builds its own canvas. The text test also needs its fonts loaded, so it calls text_init before
 * drawing and text_quit at the end.
 */
#include <gtest/gtest.h>

#include "canvas.h"
#include "catalogue.h"

using namespace assetgen;

namespace {
double alpha_sum(const Canvas& c) {
  double s = 0;
  for (int y = 0; y < c.height(); ++y)
    for (int x = 0; x < c.width(); ++x) s += c.at(x, y).a;
  return s;
}
}  // namespace

struct DiscCase {
  float cx, cy, r;
};
class DiscCoverage : public ::testing::TestWithParam<DiscCase> {};

TEST_P(DiscCoverage, CoverageSumsToTheDiscArea) {
  auto p = GetParam();
  Canvas c(80, 80);
  fill(c, Circle{p.cx, p.cy, p.r}, hex(0xffffff));
  double area = kPi * p.r * p.r;
  // One per cent of the area, but at least 0.6: radius 2.5 has an area of about 19.6, where 1%
  // would allow only 0.2, while radius 30 covers about 2827 and may be off by 28.
  EXPECT_NEAR(alpha_sum(c), area, std::max(0.6, area * 0.01));
}
INSTANTIATE_TEST_SUITE_P(Radii, DiscCoverage,
                         ::testing::Values(DiscCase{40, 40, 2.5f}, DiscCase{40.3f, 39.7f, 5}, DiscCase{40, 40, 11.3f},
                                           DiscCase{40.5f, 40.5f, 30}),
                         [](const auto& info) {
                           return std::string("r").append(std::to_string(int(info.param.r * 10)));
                         });

TEST(Canvas, EdgesAreAntiAliased) {
  Canvas c(40, 40);
  fill(c, Circle{20, 20, 12.3f}, hex(0xffffff));
  int partial = 0;
  for (int y = 0; y < 40; ++y)
    for (int x = 0; x < 40; ++x)
      if (c.at(x, y).a > 0.05f && c.at(x, y).a < 0.95f) ++partial;
  EXPECT_GT(partial, 40);  // a hard-edged disc would have none
}

TEST(Canvas, PolygonAndRoundRectCoverExactArea) {
  Canvas a(40, 40), b(40, 40);
  fill(a, Polygon{{{5.25f, 5.5f}, {25.25f, 5.5f}, {25.25f, 15.5f}, {5.25f, 15.5f}}}, hex(0xffffff));
  EXPECT_NEAR(alpha_sum(a), 200.0, 0.5);
  // The four numbers are two corners, not a corner and a size: (24 - 4) * (14 - 4) = 200.
  fill(b, RoundRect{4, 4, 24, 14, 0}, hex(0xffffff));
  EXPECT_NEAR(alpha_sum(b), 200.0, 0.5);
}

TEST(Canvas, BlendKeepsStraightAlpha) {
  Canvas c(1, 1);
  c.blend(0, 0, hex(0xff0000), 0.5f);
  EXPECT_FLOAT_EQ(c.at(0, 0).r, 1.0f);  // colour is not darkened by the alpha
  EXPECT_FLOAT_EQ(c.at(0, 0).a, 0.5f);
  Canvas d(1, 1, hex(0x0000ff));
  d.blend(0, 0, hex(0xff0000), 0.25f);
  EXPECT_NEAR(d.at(0, 0).r, 0.25f, 1e-5);
  EXPECT_NEAR(d.at(0, 0).b, 0.75f, 1e-5);
  EXPECT_FLOAT_EQ(d.at(0, 0).a, 1.0f);
}

TEST(Canvas, TransformedDrawRotatesAboutTheAnchor) {
  Canvas src(9, 3);
  fill(src, RoundRect{0, 0, 9, 3, 0}, hex(0xffffff));
  Canvas dst(21, 21);
  // The middle of the bar's left end lands on (10, 10) and its 9 px length then runs down to y =
  // 19. So (10, 16) is covered, while (16, 10), which an unturned bar would cover, stays empty.
  dst.draw_transformed(src, 0, 1.5f, 10, 10, kPi / 2, 1.0f);  // now points down
  EXPECT_GT(dst.at(10, 16).a, 0.9f);
  EXPECT_LT(dst.at(16, 10).a, 0.1f);
}

TEST(Canvas, GreyscaleUsesLuminance) {
  Canvas c(1, 1, hex(0x00ff00));
  Canvas g = c.greyscale();
  EXPECT_NEAR(g.at(0, 0).r, 0.587f, 1e-4);
  EXPECT_FLOAT_EQ(g.at(0, 0).r, g.at(0, 0).b);
}

TEST(Text, RendersGlyphsCentredOnThePoint) {
  ASSERT_TRUE(text_init(default_font_dir())) << "DejaVu fonts missing";
  Canvas c(120, 60);
  int w = draw_text(c, "GO!", 60, 30, TextStyle{true, 30});
  EXPECT_GT(w, 20);
  double left = 0, right = 0, top = 0, bottom = 0;
  for (int y = 0; y < 60; ++y)
    for (int x = 0; x < 120; ++x) {
      float a = c.at(x, y).a;
      (x < 60 ? left : right) += a;
      (y < 30 ? top : bottom) += a;
    }
  EXPECT_GT(left + right, 100);
  EXPECT_NEAR(left / (left + right), 0.5, 0.15);
  EXPECT_NEAR(top / (top + bottom), 0.5, 0.15);
  text_quit();
}
