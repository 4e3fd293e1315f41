// Sound on SDL's audio device: named effects on 32 channels over the music
// (our own streaming mixer), all of it through one master limiter; volumes
// and mute from the options; a pause that holds the effects where they are
// while the music plays on at the level the caller asks for; stingers that
// duck the music under them. The effects and stingers are decoded on a
// thread of their own once the first frame is up (load_in_background), or
// at their first use if that comes sooner.
#pragma once
#include <SDL.h>

#include <atomic>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "runtime/engine/audio.h"
#include "runtime/engine/effect_channels.h"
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
  // Starts decoding the effects and stingers off the game's thread.
  void load_in_background();
  // How many pitch-varied copies a sound has (for tests).
  int variants(const std::string& name) {
    wait_loaded();
    auto it = sounds_.find(name);
    return it == sounds_.end() ? 0 : static_cast<int>(it->second.variants.size());
  }
  // The effects' state, as the device mixes it (for tests).
  int effects_volume() const { return effects_ ? effects_->volume() : 0; }
  int effects_playing() const { return effects_ ? effects_->playing_count() : 0; }
  int effects_paused() const { return effects_ ? effects_->paused_count() : 0; }

 private:
  struct Sound {
    std::shared_ptr<const Clip> clip;
    std::vector<std::shared_ptr<const Clip>> variants;  // the same sound a little higher and lower
  };
  struct Piece {
    std::vector<std::string> files;  // one, or the layers in order
    long bar_frames = 0;
  };
  enum class Loading { not_started, running, done };
  void make_variants(Sound& s);
  void load_music_index();
  // Decodes every effect and stinger; runs on the loader thread or the
  // game's, never both. Messages wait in notes_ for the game's thread.
  void load_sounds();
  void wait_loaded();
  bool load_wav(const std::string& file, Clip& out, std::string& error) const;
  static void callback(void* self, Uint8* stream, int len);
  void post_mix(float* x, size_t samples);
  bool open_ = false;
  SDL_AudioDeviceID device_ = 0;
  std::string asset_dir_;
  std::unordered_map<std::string, Sound> sounds_;
  std::map<int, std::string> channel_sound_;
  std::unordered_map<std::string, Piece> pieces_;
  std::map<std::string, std::string> stinger_files_;  // name -> file, decoded by load_sounds
  std::unordered_map<std::string, Sound> stingers_;
  std::string music_name_;
  std::unique_ptr<MusicMixer> mixer_;
  std::unique_ptr<EffectChannels> effects_;
  std::unique_ptr<Limiter> limiter_;
  std::atomic<float> peak_{0.0f}, bus_peak_{0.0f};
  Loading loading_ = Loading::not_started;
  std::thread loader_;
  std::atomic<bool> stop_loading_{false};
  std::vector<std::string> notes_;
  bool vary_ = true;
  bool paused_ = false;
  // Cosmetic: which variant plays never touches the play's random stream.
  std::minstd_rand pick_{std::random_device{}()};
  int freq_ = 44100, channels_ = 2;
};

}  // namespace hp
