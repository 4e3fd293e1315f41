// Music loops, synthesised like the effects: one for the title (and endless
// mode) and one per world theme. Each is a whole number of bars that joins
// its own start without a click, and sits well under the effects in level.
#pragma once
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace assetgen {

constexpr int kMusicRate = 22050;   // mono: the loops are long, and soft in the mix
constexpr float kMusicPeak = 0.5f;  // -6 dBFS, under the effects' -1 dBFS

struct MusicDef {
  std::string name;  // "music_title", "music_world1" ...
  float bpm;
  int bars;
};

std::vector<MusicDef> music_catalogue();
// The loop's 16-bit samples at kMusicRate.
std::vector<int16_t> render_music(const MusicDef& def);
// Writes every loop into root/music/ and lists them in root/music.json.
bool write_music(const std::filesystem::path& root, std::string& error);

}  // namespace assetgen
