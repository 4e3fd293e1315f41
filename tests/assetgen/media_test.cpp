/*
 * Tests the PNG and WAV helpers by writing small files to the temporary folder and reading them
 * back, then tests finish_sound, which turns float samples into 16-bit ones at the loudness set
 * for the sound's name. The round trips demand exact equality, while loudness is measured again
 * from the finished samples and allowed a small error.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "catalogue.h"
#include "loudness.h"
#include "media_io.h"

using namespace assetgen;
namespace fs = std::filesystem;

TEST(Png, RoundTripKeepsStraightAlpha) {
  // Six pixels, one with colour 10, 20, 30 at alpha 0: premultiplying on the way would lose that
  // colour.
  std::vector<uint8_t> px = {255, 0, 0, 128, 0, 255, 0, 255, 10, 20, 30, 0, 1, 2, 3, 4, 200, 100, 50, 25, 0, 0, 0, 255};
  auto path = (fs::temp_directory_path() / "assetgen_rt.png").string();
  ASSERT_TRUE(write_png(path, 3, 2, px));
  int w = 0, h = 0;
  std::vector<uint8_t> back;
  ASSERT_TRUE(read_png(path, w, h, back));
  EXPECT_EQ(w, 3);
  EXPECT_EQ(h, 2);
  EXPECT_EQ(back, px);
  fs::remove(path);
}

TEST(Png, RejectsMismatchedBuffer) {
  auto path = (fs::temp_directory_path() / "assetgen_bad.png").string();
  EXPECT_FALSE(write_png(path, 4, 4, std::vector<uint8_t>(10)));
}

TEST(Wav, RoundTripIsMono16BitPcm) {
  std::vector<int16_t> s = {0, 1000, -1000, 32767, -32768, 7};
  auto path = (fs::temp_directory_path() / "assetgen_rt.wav").string();
  ASSERT_TRUE(write_wav(path, s, 44100));
  Wav w;
  ASSERT_TRUE(read_wav(path, w));
  EXPECT_EQ(w.rate, 44100);
  EXPECT_EQ(w.channels, 1);
  EXPECT_EQ(w.bits, 16);
  EXPECT_EQ(w.samples, s);
  // A 44-byte header plus two bytes per sample, 56 for these six, so no extra chunks may be
  // written.
  EXPECT_EQ(fs::file_size(path), 44u + 2 * s.size());
  fs::remove(path);
}

TEST(FinishSound, SetsTheLoudnessOfItsRoleUnderTheCeilingAndFadesBothEnds) {
  std::vector<float> loud(4410);
  // Flips sign every 50 samples at seven times full scale, so finish_sound must turn it down
  // rather than clip it.
  for (size_t i = 0; i < loud.size(); ++i) loud[i] = (i / 50) % 2 ? 7.0f : -7.0f;  // a harsh square
  for (const char* name : {"pop_sound", "coin_sound", "death_sound"}) {
    SCOPED_TRACE(name);
    auto pcm = finish_sound(name, loud);
    ASSERT_EQ(pcm.size(), loud.size());
    int peak = 0;
    std::vector<float> back;
    for (int16_t v : pcm) {
      peak = std::max(peak, std::abs(int(v)));
      back.push_back(v / 32767.0f);
    }
    EXPECT_NEAR(integrated_loudness(back, 1, kSampleRate), effect_target_lufs(name), 0.1);
    EXPECT_LE(peak / 32767.0, kAssetCeiling);
    EXPECT_EQ(pcm.front(), 0);
    EXPECT_EQ(pcm.back(), 0);
  }
  EXPECT_LT(effect_target_lufs("pop_sound"), effect_target_lufs("coin_sound"));
  EXPECT_LT(effect_target_lufs("coin_sound"), effect_target_lufs("death_sound"));
}

TEST(FinishSound, SilenceStaysSilent) {
  // No gain can bring silence up to a target loudness, so this input must come through as zeros.
  auto pcm = finish_sound("pop_sound", std::vector<float>(100, 0.0f));
  for (int16_t v : pcm) EXPECT_EQ(v, 0);
}
