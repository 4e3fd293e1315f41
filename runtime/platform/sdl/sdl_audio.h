// Sound through SDL_mixer: named effects on 32 channels, one looping piece of
// music under them, volumes and mute from the options, and a pause that holds
// everything where it is.
#pragma once
#include <SDL.h>
#include <SDL_mixer.h>

#include <map>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include "runtime/engine/audio.h"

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
  void pause(bool paused);
  void music(const std::string& name);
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
  void make_variants(Sound& s);
  bool open_ = false;
  std::string asset_dir_;
  std::unordered_map<std::string, Sound> sounds_;
  std::map<int, std::string> channel_sound_;
  std::unordered_map<std::string, Mix_Music*> music_;
  std::string music_name_;
  std::vector<Uint8*> owned_;  // sample buffers of the variants
  bool vary_ = true;
  bool paused_ = false;
  // Cosmetic: which variant plays never touches the play's random stream.
  std::minstd_rand pick_{std::random_device{}()};
  int freq_ = 44100, channels_ = 2;
  Uint16 format_ = AUDIO_S16SYS;
};

}  // namespace hp
