// Sound on SDL's dummy audio driver (no sound card needed):
// the generated effects and music load, volumes and mute follow the options,
// a pause holds the effects while the music plays on, the hook's sounds come
// in pitches; and on the disk driver, whose output file is exactly what a
// sound card would be handed, a bomb popping 21 balls over the boss theme
// and a stinger stays under full scale.
#include "runtime/platform/sdl/sdl_audio.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>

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
  EXPECT_EQ(audio->effects_volume(), 64);
  s.mute = true;
  audio->apply(s);
  EXPECT_EQ(audio->effects_volume(), 0);
}

TEST_F(SdlAudioTest, PauseHoldsTheEffectsWhileTheMusicPlaysOn) {
  audio->music("music_world2");
  EXPECT_EQ(audio->music_playing(), "music_world2");
  audio->play("bomb_sound");
  ASSERT_TRUE(audio->playing("bomb_sound"));
  audio->pause(true);
  EXPECT_GT(audio->effects_paused(), 0);
  audio->set_music_level(0.35);
  audio->music("music_title");  // a new piece while paused crossfades in as usual
  EXPECT_EQ(audio->music_playing(), "music_title");
  audio->pause(false);
  EXPECT_EQ(audio->effects_paused(), 0);
  audio->music("");
  EXPECT_EQ(audio->music_playing(), "");
}

TEST_F(SdlAudioTest, EveryThemeAndStingerLoads) {
  for (const char* m : {"music_title", "music_world1", "music_world19", "music_boss", "music_endless"}) {
    r.debug().clear();
    audio->music(m);
    EXPECT_EQ(audio->music_playing(), m);
    EXPECT_TRUE(r.debug().log().empty()) << r.debug().log().front();
  }
  audio->music_layer(2);
  for (const char* s : {"stinger_levelclear", "stinger_worldclear", "stinger_gameover", "stinger_newbest"}) {
    audio->stinger(s);
    EXPECT_TRUE(audio->playing(s)) << s;
  }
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

// The effects are decoded on a thread of their own once the first frame is
// up; a sound asked for meanwhile waits for them, and a game that ends at
// once stops the loading rather than finishing it.
TEST_F(SdlAudioTest, EffectsLoadedInTheBackgroundPlayAsLoadedOnes) {
  audio->load_in_background();
  audio->load_in_background();  // once only
  audio->play("bomb_sound");
  EXPECT_TRUE(audio->playing("bomb_sound"));
  EXPECT_EQ(audio->variants("pop_sound"), 4);
  audio->stinger("stinger_gameover");
  EXPECT_TRUE(audio->playing("stinger_gameover"));
  EXPECT_TRUE(r.debug().log().empty()) << r.debug().log().front();
  for (int i = 0; i < 3; ++i) {
    SdlAudio quick(HOOKPOP_ASSET_DIR);
    quick.load_in_background();
  }
}

TEST(SdlAudioOutput, ABombPopping21BallsOverTheMusicStaysUnderFullScale) {
  const std::string file =
      (std::filesystem::temp_directory_path() / ("hookpop_disk_audio_" + std::to_string(getpid()) + ".raw")).string();
  setenv("SDL_AUDIODRIVER", "disk", 1);
  setenv("SDL_DISKAUDIOFILE", file.c_str(), 1);
  Runtime r;
  r.debug().set_echo(false);
  {
    SdlAudio audio(HOOKPOP_ASSET_DIR);
    ASSERT_TRUE(audio.open());
    Settings s;
    s.effects_volume = 1.0;
    s.music_volume = 1.0;
    audio.apply(s);
    audio.set_pitch_variation(false);  // every pop in phase: the worst case
    audio.music("music_boss");
    SDL_Delay(300);
    // The bomb goes off, its pieces pop 21 balls in the same frame, the level
    // ends and the remaining channels fill with shots and hits.
    audio.play("bomb_sound");
    for (int i = 0; i < 21; ++i) audio.play("pop_sound");
    audio.stinger("stinger_levelclear");
    for (int i = 0; i < 4; ++i) audio.play("shot_sound");
    for (int i = 0; i < 5; ++i) audio.play("metalhit_sound");
    // Until everything has played out (the wait is not what is measured).
    for (int t = 0; t < 1000 && audio.effects_playing() > 0; ++t) SDL_Delay(10);
    EXPECT_EQ(audio.effects_playing(), 0);
    EXPECT_GT(audio.take_bus_peak(), 1.5f) << "the pile-up would clip without the limiter";
    EXPECT_LT(audio.take_output_peak(), 0.99f);
  }
  unsetenv("SDL_DISKAUDIOFILE");
  // What the device was handed: 32-bit float stereo.
  std::ifstream in(file, std::ios::binary);
  std::vector<float> out;
  float v;
  while (in.read(reinterpret_cast<char*>(&v), sizeof v)) out.push_back(v);
  std::filesystem::remove(file);
  ASSERT_GT(out.size(), size_t(2 * 44100)) << "a second or more was captured";
  float peak = 0, sum = 0;
  for (float x : out) {
    ASSERT_TRUE(std::isfinite(x));
    peak = std::max(peak, std::fabs(x));
    sum += std::fabs(x);
  }
  EXPECT_LT(peak, 1.0f) << "a sample at full scale";
  EXPECT_GT(sum / out.size(), 0.01f) << "the capture holds the sound";
}

}  // namespace
}  // namespace hp
