// The soundtrack, composed and played by our own synthesiser at build time:
// a title theme, one theme per world, a boss theme, an endless theme in
// three layers of rising intensity (the game switches between them on a bar
// line), and four stingers. Every loop is written in sections (intro, A, B,
// bridge...) and runs a minute or more before it repeats; each is stored as
// Ogg Vorbis at one loudness target.
#pragma once
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "synth.h"

namespace assetgen {

constexpr int kMusicRate = kSynthRate;  // stereo
constexpr float kMusicQuality = 0.1f;   // libvorbis VBR quality (about 80 kbit/s)

struct MusicDef {
  std::string name;  // "music_title", "music_world7", "music_endless2", "stinger_levelclear" ...
  enum Role { loop, endless_layer, stinger } role = loop;
  int style = 0;  // index into the style table
  int layer = 0;  // of the endless theme: 0 calm .. 2 intense
};

// One note or hit of the score, placed on a sixteenth-note grid.
struct ScoreEvent {
  int bar = 0, at16 = 0, len16 = 1;
  int midi = 60;
  int voice = 0;       // lead, counter, arp, pad, bass, kick, snare, hat, open hat, crash, tom
  int velocity = 100;  // 1..127
  bool operator==(const ScoreEvent&) const = default;
};

struct Score {
  float bpm = 120;
  int bars = 0;
  bool loops = true;
  std::vector<std::string> section_of_bar;  // "intro", "A", "B2" ...
  std::vector<ScoreEvent> events;           // by bar, then position
  double bar_seconds() const { return 240.0 / bpm; }
  double seconds() const { return bars * bar_seconds(); }
};

std::vector<MusicDef> music_catalogue();
Score compose(const MusicDef& def);
// Stereo interleaved frames at kMusicRate, before loudness: a loop's length
// is exactly its bars, its tails and echoes wrapped into its start.
std::vector<float> render_score(const MusicDef& def, const Score& score);
// The voices' waveforms as a track plays them, for the aliasing check.
struct VoiceUse {
  Wave wave;
  int highest_midi;
};
std::vector<VoiceUse> oscillators_in_use();

// Writes every track into root/music/ and lists them in root/music.json.
// Finished tracks are kept in cache_dir (when not empty) under a hash of the
// synthesiser's sources and the track, so an unchanged track is copied, not
// made again. Tracks are made on several threads.
struct MusicStats {
  int made = 0, cached = 0;
  size_t bytes = 0;
};
bool write_music(const std::filesystem::path& root, const std::filesystem::path& cache_dir, std::string& error,
                 MusicStats* stats = nullptr);

}  // namespace assetgen
