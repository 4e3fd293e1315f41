// The effects' channels: a clip takes the first free channel and frees it when
// played out, every channel is added on top of the music at the set volume and
// never clipped, a pause holds the channels where they are.
#include "runtime/engine/effect_channels.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

namespace hp {
namespace {

std::shared_ptr<const Clip> clip(std::initializer_list<float> samples) { return std::make_shared<Clip>(samples); }

TEST(EffectChannels, ClipsTakeTheFirstFreeChannelAndFreeItWhenPlayedOut) {
  EffectChannels fx(2, 1);
  auto short_one = clip({0.5f});
  auto long_one = clip({0.25f, 0.25f, 0.25f});
  EXPECT_EQ(fx.play(short_one), 0);
  EXPECT_EQ(fx.play(long_one), 1);
  EXPECT_EQ(fx.play(short_one), -1) << "all busy";
  EXPECT_EQ(fx.play(clip({})), -1) << "nothing to play";
  EXPECT_EQ(fx.play(nullptr), -1);
  float out[1] = {0};
  fx.mix(out, 1);
  EXPECT_FALSE(fx.playing(0)) << "played out";
  EXPECT_TRUE(fx.playing(1));
  EXPECT_EQ(fx.playing_count(), 1);
  EXPECT_EQ(fx.play(short_one), 0) << "the freed channel is taken again";
  fx.halt(1);
  EXPECT_FALSE(fx.playing(1));
  fx.halt_all();
  EXPECT_EQ(fx.playing_count(), 0);
  EXPECT_FALSE(fx.playing(-1));
  EXPECT_FALSE(fx.playing(7));
}

TEST(EffectChannels, ChannelsAddToTheBufferAtTheVolumeWithoutClipping) {
  struct Case {
    int volume;
    float music;
    float expect;  // the first sample after mixing two clips of 0.75 and 0.5
  };
  const Case cases[] = {
      {EffectChannels::max_volume, 0.5f, 1.75f},  // past full scale: the limiter's job, not this one's
      {64, 0.5f, 1.125f},
      {0, 0.5f, 0.5f},
      {-5, 0.25f, 0.25f},  // clamped to silence
      {500, 0.0f, 1.25f},  // clamped to full volume
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.volume);
    EffectChannels fx(4, 2);
    fx.set_volume(c.volume);
    fx.play(clip({0.75f, -0.75f, 0.75f, -0.75f}));
    fx.play(clip({0.5f, -0.5f}));
    float out[4] = {c.music, c.music, c.music, c.music};
    fx.mix(out, 2);
    EXPECT_FLOAT_EQ(out[0], c.expect);
    EXPECT_FLOAT_EQ(out[1], 2 * c.music - c.expect) << "the right channel mirrors the left";
    // The second frame has only the longer clip left.
    const float v = static_cast<float>(std::clamp(c.volume, 0, EffectChannels::max_volume)) / 128;
    EXPECT_FLOAT_EQ(out[2], c.music + 0.75f * v);
    EXPECT_EQ(fx.playing_count(), 0);
  }
}

TEST(EffectChannels, APauseHoldsTheChannelsWhereTheyAre) {
  EffectChannels fx(3, 1);
  fx.play(clip({0.1f, 0.2f, 0.3f}));
  float out[1] = {0};
  fx.mix(out, 1);
  fx.pause_all();
  EXPECT_EQ(fx.paused_count(), 1);
  EXPECT_EQ(fx.play(clip({0.5f, 0.5f})), 1) << "a paused channel is busy; a new clip plays";
  out[0] = 0;
  fx.mix(out, 1);
  EXPECT_FLOAT_EQ(out[0], 0.5f) << "only the new clip sounds";
  EXPECT_TRUE(fx.playing(0));
  fx.resume_all();
  EXPECT_EQ(fx.paused_count(), 0);
  out[0] = 0;
  fx.mix(out, 1);
  EXPECT_FLOAT_EQ(out[0], 0.2f + 0.5f) << "the held clip goes on from where it stopped";
}

}  // namespace
}  // namespace hp
