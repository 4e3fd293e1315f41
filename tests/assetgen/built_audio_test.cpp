// The sound the build installs, read back from its files: every track and
// effect at its loudness target within 1 LU, under full scale, every loop
// exactly its bars long and seamless where it joins its start, all the
// music within 25 MB.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "loudness.h"
#include "media_io.h"
#include "music.h"
#include "ogg_io.h"

using namespace assetgen;
namespace fs = std::filesystem;
using json = nlohmann::json;

namespace {

const fs::path kAssets = HOOKPOP_ASSET_DIR;

json read_json(const fs::path& p) {
  json j;
  std::ifstream in(p);
  if (in) in >> j;
  return j;
}

TEST(BuiltMusic, EveryTrackIsListedAtItsLoudnessUnderFullScaleAndLoopsSeamlessly) {
  const json list = read_json(kAssets / "music.json");
  ASSERT_TRUE(list.is_object()) << "no music.json in " << kAssets;
  EXPECT_EQ(list.size(), music_catalogue().size());
  for (const MusicDef& d : music_catalogue()) {
    SCOPED_TRACE(d.name);
    ASSERT_TRUE(list.contains(d.name));
    const json& e = list[d.name];
    std::vector<float> x;
    int channels = 0, rate = 0;
    ASSERT_TRUE(read_ogg((kAssets / e["file"].get<std::string>()).string(), x, channels, rate));
    EXPECT_EQ(channels, 2);
    EXPECT_EQ(rate, 44100);
    const double target = d.role == MusicDef::stinger ? kStingerLufs : kMusicLufs;
    const double lufs = integrated_loudness(x, channels, rate);
    EXPECT_NEAR(lufs, target, 1.0);
    float peak = 0;
    for (float v : x) peak = std::max(peak, std::fabs(v));
    EXPECT_LT(peak, 0.95f) << "the coded file stays well under full scale";
    const size_t frames = x.size() / 2;
    EXPECT_NEAR(e["seconds"].get<double>(), double(frames) / rate, 1e-3);
    if (d.role == MusicDef::stinger) {
      EXPECT_LT(frames, size_t(7 * rate)) << "a stinger is short";
      continue;
    }
    EXPECT_EQ(frames, size_t(e["bars"].get<int>()) * e["bar_frames"].get<size_t>());
    EXPECT_GE(double(frames) / rate, 60.0);
    // The join from the last frame to the first is no bigger a step than
    // the music takes anywhere inside.
    float max_step = 0;
    for (size_t i = 1; i < frames; ++i)
      for (int c = 0; c < 2; ++c) max_step = std::max(max_step, std::fabs(x[2 * i + c] - x[2 * (i - 1) + c]));
    for (int c = 0; c < 2; ++c) EXPECT_LE(std::fabs(x[c] - x[2 * (frames - 1) + c]), max_step);
  }
}

TEST(BuiltMusic, AllOfItFitsIn25MB) {
  uintmax_t bytes = 0;
  for (auto& f : fs::directory_iterator(kAssets / "music")) bytes += f.file_size();
  EXPECT_GT(bytes, 1000000u);
  EXPECT_LE(bytes, 25u * 1000 * 1000);
}

TEST(BuiltEffects, EachIsAtTheLoudnessOfItsRoleFrequentOnesSofter) {
  const json list = read_json(kAssets / "sounds.json");
  ASSERT_TRUE(list.is_object());
  std::map<std::string, double> measured;
  for (auto& [name, e] : list.items()) {
    SCOPED_TRACE(name);
    Wav w;
    ASSERT_TRUE(read_wav((kAssets / e["file"].get<std::string>()).string(), w));
    std::vector<float> x;
    int peak = 0;
    for (int16_t v : w.samples) {
      x.push_back(v / 32767.0f);
      peak = std::max(peak, std::abs(int(v)));
    }
    measured[name] = integrated_loudness(x, w.channels, w.rate);
    EXPECT_NEAR(measured[name], effect_target_lufs(name), 1.0);
    EXPECT_LT(peak, 32767);
  }
  // What the player hears hundreds of times sits under what marks a moment.
  for (const char* often : {"pop_sound", "shot_sound", "hook_sound"})
    for (const char* rare : {"bonus_sound", "levelclear_sound", "death_sound", "bomb_sound"})
      EXPECT_LT(measured[often] + 3, measured[rare]) << often << " against " << rare;
}

}  // namespace
