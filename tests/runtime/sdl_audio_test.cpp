// Sound through SDL_mixer on SDL's dummy audio driver (no sound card needed):
// the generated effects and music load, volumes and mute follow the options,
// a pause holds effects and music, and the hook's sounds come in pitches.
#include "runtime/platform/sdl/sdl_audio.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "runtime/engine/runtime.h"
#include "runtime/game/settings.h"

namespace hp {
namespace {

class SdlAudioTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    r.debug().set_echo(false);
    audio = std::make_unique<SdlAudio>(HOOKPOP_ASSET_DIR);
    ASSERT_TRUE(audio->open());
  }
  void TearDown() override { audio.reset(); }
  Runtime r;
  std::unique_ptr<SdlAudio> audio;
};

TEST_F(SdlAudioTest, VolumesAndMuteFollowTheOptions) {
  Settings s;
  s.effects_volume = 0.5;
  s.music_volume = 0.25;
  audio->apply(s);
  EXPECT_EQ(Mix_Volume(0, -1), 64);
  EXPECT_EQ(Mix_VolumeMusic(-1), 32);
  s.mute = true;
  audio->apply(s);
  EXPECT_EQ(Mix_Volume(0, -1), 0);
  EXPECT_EQ(Mix_VolumeMusic(-1), 0);
}

TEST_F(SdlAudioTest, PauseHoldsEffectsAndMusicAndResumeGoesOn) {
  audio->music("music_world2");
  EXPECT_TRUE(Mix_PlayingMusic());
  audio->play("bomb_sound");
  ASSERT_TRUE(audio->playing("bomb_sound"));
  audio->pause(true);
  EXPECT_TRUE(Mix_PausedMusic());
  EXPECT_GT(Mix_Paused(-1), 0);
  audio->music("music_title");  // a new piece while paused waits paused too
  EXPECT_TRUE(Mix_PausedMusic());
  audio->pause(false);
  EXPECT_FALSE(Mix_PausedMusic());
  EXPECT_EQ(Mix_Paused(-1), 0);
  audio->music("");
  EXPECT_FALSE(Mix_PlayingMusic());
}

TEST_F(SdlAudioTest, HookSoundsComeInSeveralPitchesOthersInOne) {
  EXPECT_EQ(audio->variants("shot_sound"), 4);
  EXPECT_EQ(audio->variants("hook_sound"), 4);
  EXPECT_EQ(audio->variants("pop_sound"), 4);
  EXPECT_EQ(audio->variants("coin_sound"), 0);
  for (int i = 0; i < 20; ++i) audio->play("pop_sound");  // any variant plays
  EXPECT_TRUE(audio->playing("pop_sound"));
  audio->stop("pop_sound");
  EXPECT_FALSE(audio->playing("pop_sound"));
}

}  // namespace
}  // namespace hp
