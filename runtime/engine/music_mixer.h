// The music's half of the master bus, without any device: pieces stream from
// their sources, a new piece crossfades over the old one, a piece in layers
// (the endless theme) changes layer on the next bar line, and the level can
// be lowered for a while (the pause overlay) or ducked for a moment (a
// stinger). The audio thread calls mix(); every other call comes from the
// game's thread and only sets targets the mix ramps towards, so nothing
// jumps. Stereo, interleaved floats.
#pragma once
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace hp {

// A looping source of frames.
class MusicStream {
 public:
  virtual ~MusicStream() = default;
  // Up to `frames` stereo frames into out; fewer only at the end of the piece.
  virtual size_t read(float* out, size_t frames) = 0;
  // Back to the first frame; false when the source failed.
  virtual bool rewind() = 0;
};

struct MusicPiece {
  std::string name;
  std::vector<std::unique_ptr<MusicStream>> layers;  // all the same length
  long bar_frames = 0;                               // layer changes wait for a bar line
};

class MusicMixer {
 public:
  explicit MusicMixer(int rate);
  ~MusicMixer();

  // Starts a piece (null for silence), fading the one playing out over
  // `fade` seconds while the new one fades in over the same time.
  void play(std::unique_ptr<MusicPiece> piece, double fade);
  const std::string& current() const { return current_name_; }
  // The layer of a piece in layers, from the next bar line on.
  void set_layer(int layer);
  int layer() const { return layer_; }
  // The level the music sits at (1 normal), reached over `seconds`.
  void set_level(double level, double seconds = 0.25);
  // Down to `level` at once (over 40 ms), held for `hold` seconds, then back
  // over `release` seconds.
  void duck(double level, double hold, double release = 0.6);
  // The listener's music volume, 0..1.
  void set_volume(double v);

  // Fills out with the next frames of music (silence when none plays).
  void mix(float* out, size_t frames);

 private:
  struct Playing;
  void render(Playing& p, float* out, size_t frames);
  int rate_;
  std::mutex m_;
  std::vector<std::unique_ptr<Playing>> playing_;  // the newest last; older ones fading out
  std::string current_name_;
  int layer_ = 0;
  float level_ = 1, level_target_ = 1, level_step_ = 1;
  float duck_ = 1, duck_target_ = 1, duck_down_step_ = 1, duck_up_step_ = 1;
  long duck_hold_ = 0;
  float volume_ = 1;
  std::vector<float> scratch_;
};

}  // namespace hp
