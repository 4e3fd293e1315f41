// Paces the fixed logic step against real time. The play always steps at its
// own rate (60 a second); the display draws as often as it refreshes, and
// blend() says how far real time has gone towards the next logic frame, so
// drawing can place things between the last two. After a stall the clock
// asks for at most max_catch_up frames and lets the rest of the time go, so a
// long hitch is skipped rather than raced through.
#pragma once
#include <cstdint>

namespace hp {

// Real time, and a way to wait without spinning. Tests give a fake one.
class Clock {
 public:
  virtual ~Clock() = default;
  virtual std::int64_t now_ns() = 0;
  virtual void sleep_ns(std::int64_t ns) = 0;
};
Clock& system_clock();

class FrameClock {
 public:
  static constexpr int default_catch_up = 5;
  explicit FrameClock(Clock& c, int max_catch_up = default_catch_up) : clock_(c), cap_(max_catch_up) {}

  // The logic frames due since the last call, at fps frames a second.
  int advance(int fps);
  // 0 .. 1: the part of the next logic frame that real time has covered.
  double blend() const { return fps_ > 0 && acc_ > 0 ? static_cast<double>(acc_) / unit_ : 0.0; }
  // Sleeps until the next picture is due at refresh_hz (measured from the
  // last wait), so a display without vsync or a blocked present never spins.
  void wait_for_refresh(double refresh_hz);
  // Forget the time that went by (a pause, a modal prompt): no catch-up for it.
  void reset() { started_ = false; }

 private:
  Clock& clock_;
  int cap_;
  bool started_ = false;
  int fps_ = 0;
  std::int64_t last_ = 0;
  // Time owed to the logic, in nanoseconds times fps: one frame is exactly
  // unit_ (1e9), so no rounding creeps in at any rate.
  std::int64_t acc_ = 0;
  static constexpr std::int64_t unit_ = 1'000'000'000;
  std::int64_t next_draw_ = 0;
};

}  // namespace hp
