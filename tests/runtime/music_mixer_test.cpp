// The music bus without a device: crossfades and level changes ramp rather
// than jump, a layered piece changes layer on a bar line, a loop goes round,
// a broken source goes quiet; and the master limiter keeps any pile-up of
// sound under full scale while leaving quiet sound as it was.
#include "runtime/engine/music_mixer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "runtime/engine/limiter.h"

namespace hp {
namespace {

constexpr int kRate = 1000;  // small numbers: one frame a millisecond

// A constant level, or the frame number when `count` is set, `length` frames long.
class Fake : public MusicStream {
 public:
  Fake(float level, size_t length, bool count = false, bool broken = false)
      : level_(level), length_(length), count_(count), broken_(broken) {}
  size_t read(float* out, size_t frames) override {
    size_t n = std::min(frames, length_ - at_);
    for (size_t i = 0; i < n; ++i) out[2 * i] = out[2 * i + 1] = count_ ? float(at_ + i) : level_;
    at_ += n;
    return n;
  }
  bool rewind() override {
    at_ = 0;
    return !broken_;
  }

 private:
  float level_;
  size_t length_, at_ = 0;
  bool count_, broken_;
};

std::unique_ptr<MusicPiece> piece(std::string name, std::vector<float> layers, long bar = 0, size_t length = 100000) {
  auto p = std::make_unique<MusicPiece>();
  p->name = std::move(name);
  p->bar_frames = bar;
  for (float l : layers) p->layers.push_back(std::make_unique<Fake>(l, length));
  return p;
}

std::vector<float> left(MusicMixer& m, size_t frames) {
  std::vector<float> buf(frames * 2), out(frames);
  m.mix(buf.data(), frames);
  for (size_t i = 0; i < frames; ++i) out[i] = buf[2 * i];
  return out;
}

float largest_step(const std::vector<float>& x) {
  float s = 0;
  for (size_t i = 1; i < x.size(); ++i) s = std::max(s, std::fabs(x[i] - x[i - 1]));
  return s;
}

TEST(MusicMixer, ANewPieceCrossfadesOverTheOldOneWithoutAJump) {
  MusicMixer m(kRate);
  m.play(piece("a", {0.5f}), 0);
  EXPECT_FLOAT_EQ(left(m, 10).back(), 0.5f);
  m.play(piece("b", {-0.5f}), 1.0);
  EXPECT_EQ(m.current(), "b");
  auto x = left(m, 1200);
  EXPECT_LT(largest_step(x), 1.01f / kRate);  // one second from +0.5 to -0.5
  EXPECT_NEAR(x[499], 0.0f, 0.01f);           // halfway, both at half
  EXPECT_FLOAT_EQ(x.back(), -0.5f);
  m.play(nullptr, 0.5);  // to silence
  x = left(m, 600);
  EXPECT_LT(largest_step(x), 0.51f * 2 / kRate);
  EXPECT_FLOAT_EQ(x.back(), 0.0f);
  EXPECT_EQ(m.current(), "");
}

TEST(MusicMixer, ALayerChangesOnTheNextBarLineAndFadesIn) {
  MusicMixer m(kRate);
  m.play(piece("endless", {0.25f, 0.75f, 1.0f}, 100), 0);
  auto x = left(m, 30);
  m.set_layer(1);
  x = left(m, 70);  // up to the bar line: still the first layer
  EXPECT_FLOAT_EQ(x.back(), 0.25f);
  x = left(m, 40);
  EXPECT_LT(largest_step(x), 0.5f / 25);  // over 30 ms
  EXPECT_FLOAT_EQ(x.back(), 0.75f);
  EXPECT_EQ(m.layer(), 1);
  m.set_layer(9);  // past the top: the top layer
  x = left(m, 100);
  EXPECT_FLOAT_EQ(x.back(), 1.0f);
}

TEST(MusicMixer, LevelAndDuckRampAndTheDuckLetsGo) {
  MusicMixer m(kRate);
  m.play(piece("a", {1.0f}), 0);
  m.set_level(0.35, 0.25);
  auto x = left(m, 300);
  EXPECT_LT(largest_step(x), 1.0f / 250 + 1e-6f);
  EXPECT_FLOAT_EQ(x.back(), 0.35f);
  m.set_level(1.0, 0.25);
  left(m, 300);
  m.duck(0.3, 0.5, 0.6);
  x = left(m, 500);
  EXPECT_LT(largest_step(x), 1.0f / 40 + 1e-6f);
  EXPECT_FLOAT_EQ(x[100], 0.3f);  // down within 40 ms, held
  x = left(m, 800);
  EXPECT_LT(largest_step(x), 1.0f / 600 + 1e-6f);
  EXPECT_FLOAT_EQ(x.back(), 1.0f);
  m.set_volume(0.5);
  EXPECT_FLOAT_EQ(left(m, 1).back(), 0.5f);
}

TEST(MusicMixer, ALoopGoesRoundAndABrokenSourceGoesQuiet) {
  MusicMixer m(kRate);
  auto p = std::make_unique<MusicPiece>();
  p->name = "count";
  p->layers.push_back(std::make_unique<Fake>(0, 50, true));
  m.play(std::move(p), 0);
  auto x = left(m, 120);
  EXPECT_FLOAT_EQ(x[49], 49.0f);
  EXPECT_FLOAT_EQ(x[50], 0.0f);
  EXPECT_FLOAT_EQ(x[119], 19.0f);

  auto broken = std::make_unique<MusicPiece>();
  broken->name = "broken";
  broken->layers.push_back(std::make_unique<Fake>(0.5f, 10, false, true));
  m.play(std::move(broken), 0);
  x = left(m, 100);
  EXPECT_FLOAT_EQ(x.back(), 0.0f);
  EXPECT_FLOAT_EQ(left(m, 10).back(), 0.0f);
}

// ---- limiter

TEST(Limiter, AnyPileUpStaysUnderFullScaleAndQuietSoundPassesUntouched) {
  const int rate = 44100;
  struct Case {
    const char* what;
    std::function<float(size_t)> signal;
  } cases[] = {
      {"32 full-scale squares in phase", [](size_t i) { return (i / 50) % 2 ? 32.0f : -32.0f; }},
      {"a lone spike", [](size_t i) { return i == 3000 ? 50.0f : 0.0f; }},
      {"a loud sine", [](size_t i) { return 3.0f * std::sin(i * 0.05f); }},
      {"a burst after silence", [](size_t i) { return i < 2000 ? 0.0f : 8.0f * std::sin(i * 0.3f); }},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    Limiter lim(rate, 2);
    std::vector<float> x(2 * 20000);
    for (size_t i = 0; i < 20000; ++i) x[2 * i] = x[2 * i + 1] = c.signal(i);
    lim.process(x.data(), 20000);
    float peak = 0;
    for (float v : x) peak = std::max(peak, std::fabs(v));
    EXPECT_LT(peak, 0.99f);
    EXPECT_GT(peak, 0.5f);  // limited, not silenced
  }
  // Under the threshold: the same signal, a look-ahead later.
  Limiter lim(rate, 2);
  std::vector<float> x(2 * 5000), in(x.size());
  for (size_t i = 0; i < 5000; ++i) in[2 * i] = in[2 * i + 1] = 0.6f * std::cos(i * 0.01f);
  x = in;
  lim.process(x.data(), 5000);
  size_t delay = 0;
  while (delay < 1000 && x[2 * delay] == 0.0f) ++delay;
  ASSERT_LT(delay, 1000u);
  for (size_t i = 0; i + delay < 5000; ++i) ASSERT_FLOAT_EQ(x[2 * (i + delay)], in[2 * i]) << i;
  EXPECT_FLOAT_EQ(lim.gain(), 1.0f);
}

}  // namespace
}  // namespace hp
