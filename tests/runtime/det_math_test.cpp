// The play's own trigonometry: close to the C library's everywhere, exact at
// the right angles, and the same doubles on every build.
#include "runtime/engine/det_math.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>

using namespace hp;

namespace {
constexpr double pi = 3.14159265358979323846;
}

TEST(DetMath, AgreesWithTheLibraryToTheLastBitsAcrossTurns) {
  for (double d = -1080; d <= 1080; d += 0.37) {
    double r = std::fmod(d, 360.0) * pi / 180.0;  // the library's own reduction of a large angle rounds
    EXPECT_NEAR(dmath::sin_deg(d), std::sin(r), 2e-15) << d;
    EXPECT_NEAR(dmath::cos_deg(d), std::cos(r), 2e-15) << d;
  }
  for (double y = -5; y <= 5; y += 0.31)
    for (double x = -5; x <= 5; x += 0.29) {
      EXPECT_NEAR(dmath::atan2_deg(y, x), std::atan2(y, x) * 180.0 / pi, 1e-12) << y << "," << x;
      EXPECT_NEAR(dmath::hypot(x, y), std::hypot(x, y), 1e-14);
    }
}

TEST(DetMath, RightAnglesAndAxesAreExact) {
  struct Case {
    double deg, sin, cos;
  } cases[] = {{0, 0, 1}, {90, 1, 0}, {180, 0, -1}, {270, -1, 0}, {360, 0, 1}, {-90, -1, 0}, {450, 1, 0}};
  for (auto c : cases) {
    EXPECT_EQ(dmath::sin_deg(c.deg), c.sin) << c.deg;
    EXPECT_EQ(dmath::cos_deg(c.deg), c.cos) << c.deg;
  }
  EXPECT_EQ(dmath::atan2_deg(1, 0), 90);
  EXPECT_EQ(dmath::atan2_deg(-1, 0), -90);
  EXPECT_EQ(dmath::atan2_deg(0, -1), 180);
  EXPECT_EQ(dmath::atan2_deg(0, 1), 0);
  EXPECT_EQ(dmath::atan2_deg(2, 2), 45);
  EXPECT_EQ(dmath::atan2_deg(-3, -3), -135);
  EXPECT_EQ(dmath::atan2_deg(0, 0), 0);
  EXPECT_TRUE(std::isnan(dmath::sin_deg(INFINITY)));
  EXPECT_TRUE(std::isnan(dmath::cos_deg(NAN)));
}

// Values a replay's motion leans on, as exact doubles: a change of the
// arithmetic (a fused multiply-add, another series) shows here before it
// drifts a replay.
TEST(DetMath, GivesTheSameDoublesOnEveryBuild) {
  struct Case {
    double value;
    std::uint64_t bits;
  } cases[] = {
      {dmath::sin_deg(37.5), 0x3fe37af93f9513eaull},
      {dmath::cos_deg(200.25), 0xbfee05a9d625af0full},
      {dmath::atan2_deg(-0.75, 2.5), 0xc030b301ab8ceb4eull},
      {dmath::hypot(3.3, -4.4), 0x4016000000000000ull},
  };
  for (auto c : cases) EXPECT_EQ(std::bit_cast<std::uint64_t>(c.value), c.bits) << std::hexfloat << c.value;
}
