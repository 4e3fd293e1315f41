#include "frame_clock.h"

#include <chrono>
#include <thread>

namespace hp {

namespace {
class SystemClock : public Clock {
 public:
  std::int64_t now_ns() override {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
  }
  void sleep_ns(std::int64_t ns) override {
    if (ns > 0) std::this_thread::sleep_for(std::chrono::nanoseconds(ns));
  }
};
}  // namespace

Clock& system_clock() {
  static SystemClock c;
  return c;
}

int FrameClock::advance(int fps) {
  if (fps <= 0) fps = 60;
  const std::int64_t now = clock_.now_ns();
  if (!started_ || fps != fps_) {
    // The first frame runs at once; a new rate starts from here.
    started_ = true;
    fps_ = fps;
    last_ = now;
    acc_ = 0;
    return 1;
  }
  std::int64_t elapsed = now - last_;
  last_ = now;
  if (elapsed < 0) elapsed = 0;
  const std::int64_t cap = static_cast<std::int64_t>(cap_) * unit_;
  // Past the cap the time is dropped before it is multiplied, so a very long
  // stall cannot overflow.
  acc_ = elapsed >= cap / fps_ + 1 ? cap : acc_ + elapsed * fps_;
  if (acc_ > cap) acc_ = cap;
  // A frame a hair short of due (clock granularity, a present that returns a
  // little early) counts now; the debt stays in the account, so the count
  // over time is exact.
  constexpr std::int64_t slack = unit_ / 64;
  const int due = static_cast<int>((acc_ + slack) / unit_);
  acc_ -= due * unit_;
  return due;
}

void FrameClock::wait_for_refresh(double refresh_hz) {
  if (refresh_hz <= 0) refresh_hz = 60;
  const auto period = static_cast<std::int64_t>(1e9 / refresh_hz);
  std::int64_t now = clock_.now_ns();
  if (next_draw_ == 0 || now - next_draw_ > period) next_draw_ = now;  // first, or late: start again from now
  if (next_draw_ > now) clock_.sleep_ns(next_draw_ - now);
  next_draw_ += period;
}

}  // namespace hp
