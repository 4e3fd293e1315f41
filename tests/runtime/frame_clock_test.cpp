// The fixed logic step against displays of every common refresh rate, driven
// by a fake clock: a vsynced present returns at the next refresh.
#include "runtime/engine/frame_clock.h"

#include <gtest/gtest.h>

#include <cmath>

namespace hp {
namespace {

struct FakeClock : Clock {
  std::int64_t t = 0;
  int sleeps = 0, reads = 0;
  std::int64_t slept = 0;
  std::int64_t now_ns() override {
    ++reads;
    return t;
  }
  void sleep_ns(std::int64_t ns) override {
    ++sleeps;
    slept += ns;
    t += ns;
  }
};

// A display at hz: the n-th present returns at n / hz seconds.
std::int64_t refresh_time(long n, int hz) { return n * 1'000'000'000LL / hz; }

TEST(FrameClock, SixtyLogicFramesEverySecondAtAnyRefreshRate) {
  for (int hz : {30, 50, 60, 75, 120, 144, 165, 240}) {
    SCOPED_TRACE(hz);
    FakeClock c;
    FrameClock fc(c);
    long frames = fc.advance(60);  // the first frame runs at once
    for (long n = 1; n <= 10L * hz; ++n) {
      c.t = refresh_time(n, hz);
      frames += fc.advance(60);
      if (n % hz == 0) {
        EXPECT_EQ(frames, 1 + 60 * (n / hz)) << "after " << n / hz << " s";
      }
    }
  }
}

TEST(FrameClock, HighRefreshShowsEachLogicFrameWithRisingBlend) {
  // At 144 Hz a logic frame lasts 2.4 refreshes: between two logic frames the
  // blend rises, so drawn motion advances at every refresh, never stands still.
  FakeClock c;
  FrameClock fc(c);
  fc.advance(60);
  double last_pos = 0;
  long frames = 0;
  for (long n = 1; n <= 144; ++n) {
    c.t = refresh_time(n, 144);
    frames += fc.advance(60);
    double pos = frames + fc.blend();
    EXPECT_GT(pos, last_pos) << "refresh " << n;
    EXPECT_NEAR(pos, n * 60.0 / 144, 1.0 / 64);
    EXPECT_GE(fc.blend(), 0.0);
    EXPECT_LT(fc.blend(), 1.0);
    last_pos = pos;
  }
}

TEST(FrameClock, LowRefreshRunsSeveralFramesPerPicture) {
  FakeClock c;
  FrameClock fc(c);
  fc.advance(60);
  for (long n = 1; n <= 30; ++n) {
    c.t = refresh_time(n, 30);
    EXPECT_EQ(fc.advance(60), 2);
  }
}

TEST(FrameClock, StallCatchesUpAtMostTheCapAndDropsTheRest) {
  FakeClock c;
  FrameClock fc(c, 5);
  fc.advance(60);
  c.t = 3'000'000'000;  // a three-second hitch
  EXPECT_EQ(fc.advance(60), 5);
  c.t += 1'000'000'000 / 60;
  EXPECT_EQ(fc.advance(60), 1);    // and then back to the normal step
  c.t += 1'000'000'000'000'000LL;  // absurdly long: no overflow
  EXPECT_EQ(fc.advance(60), 5);
}

TEST(FrameClock, ResetForgetsTimeAwayAndClockGoingBackRunsNothing) {
  FakeClock c;
  FrameClock fc(c);
  fc.advance(60);
  c.t = 500'000'000;
  fc.reset();
  EXPECT_EQ(fc.advance(60), 1);  // resumes with one frame, not 30
  c.t -= 1000;
  EXPECT_EQ(fc.advance(60), 0);
}

TEST(FrameClock, WaitingSleepsOnceInsteadOfSpinning) {
  // No vsync: the loop draws, then waits for the next refresh. Each wait is one
  // sleep of the rest of the period and reads the clock once.
  FakeClock c;
  FrameClock fc(c);
  const std::int64_t period = 1'000'000'000 / 144;
  fc.wait_for_refresh(144);
  for (int i = 0; i < 100; ++i) {
    c.t += 1'000'000;  // 1 ms of drawing
    int reads = c.reads, sleeps = c.sleeps;
    fc.wait_for_refresh(144);
    EXPECT_EQ(c.reads - reads, 1);
    EXPECT_EQ(c.sleeps - sleeps, 1);
  }
  EXPECT_NEAR(static_cast<double>(c.t), 100.0 * period, 100.0);
  // A late picture does not sleep, and the next one is paced from now.
  c.t += 50'000'000;
  int sleeps = c.sleeps;
  fc.wait_for_refresh(144);
  EXPECT_EQ(c.sleeps, sleeps);
}

}  // namespace
}  // namespace hp
