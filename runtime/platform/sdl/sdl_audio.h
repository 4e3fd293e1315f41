// Sound through SDL_mixer: named effects on 32 channels over the music (our
// own streaming mixer, hooked in as SDL_mixer's music), all of it through one
// master limiter; volumes and mute from the options; a pause that holds the
// effects where they are while the music plays on at the level the caller
// asks for; stingers that duck the music under them.
#pragma once
#include <SDL.h>
#include <SDL_mixer.h>

#include <map>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include <atomic>
#include <memory>

#include "runtime/engine/audio.h"
#include "runtime/engine/limiter.h"
#include "runtime/engine/music_mixer.h"

namespace hp {

struct Settings;

class SdlAudio : public Audio {
 public:
  explicit SdlAudio(const std::string& asset_dir);
  ~SdlAudio() override;
  SdlAudio(const SdlAudio&) = delete;
  SdlAudio& operator=(const SdlAudio&) = delete;

  void play(const std::string& name) override;
  void stop(const std::string& name) override;
  bool playing(const std::string& name) const override;

  void apply(const Settings& s);
  // Holds the effects (the music is lowered by the caller, not stopped).
  void pause(bool paused);
  // Crossfades to a piece ("" fades to silence); the same name keeps it going.
  void music(const std::string& name);
  const std::string& music_playing() const { return music_name_; }
  // The endless theme's intensity, 0.. its layers - 1, from the next bar line.
  void music_layer(int layer);
  // The music's level under the volume (1 normal; the pause overlay lowers it).
  void set_music_level(double level);
  // Lowers the music to `level` for `seconds`, then lets it back.
  void duck_music(double level, double seconds);
  // A stinger ("stinger_levelclear"...) over the music, which ducks under it.
  void stinger(const std::string& name);
  // The largest sample on the master bus before the limiter, and the largest
  // the device was handed after it, since the last call.
  float take_bus_peak() { return bus_peak_.exchange(0.0f); }
  float take_output_peak() { return peak_.exchange(0.0f); }
  void set_pitch_variation(bool on) { vary_ = on; }
  bool open() const { return open_; }
  // How many pitch-varied copies a sound has (for tests).
  int variants(const std::string& name) const {
    auto it = sounds_.find(name);
    return it == sounds_.end() ? 0 : static_cast<int>(it->second.variants.size());
  }

 private:
  struct Sound {
    Mix_Chunk* chunk = nullptr;
    std::vector<Mix_Chunk*> variants;  // the same sound a little higher and lower
  };
  struct Piece {
    std::vector<std::string> files;  // one, or the layers in order
    long bar_frames = 0;
  };
  void make_variants(Sound& s);
  void load_music_index();
  static void music_hook(void* self, Uint8* stream, int len);
  static void post_mix(void* self, Uint8* stream, int len);
  bool open_ = false;
  std::string asset_dir_;
  std::unordered_map<std::string, Sound> sounds_;
  std::map<int, std::string> channel_sound_;
  std::unordered_map<std::string, Piece> pieces_;
  std::unordered_map<std::string, Sound> stingers_;
  std::string music_name_;
  std::unique_ptr<MusicMixer> mixer_;
  std::unique_ptr<Limiter> limiter_;
  std::atomic<float> peak_{0.0f}, bus_peak_{0.0f};
  std::vector<Uint8*> owned_;  // sample buffers of the variants
  bool vary_ = true;
  bool paused_ = false;
  // Cosmetic: which variant plays never touches the play's random stream.
  std::minstd_rand pick_{std::random_device{}()};
  int freq_ = 44100, channels_ = 2;
  Uint16 format_ = AUDIO_F32SYS;
};

}  // namespace hp
