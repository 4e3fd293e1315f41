#include "sdl_audio.h"

#include <sys/stat.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <nlohmann/json.hpp>

#include "runtime/engine/files.h"
#include "runtime/engine/runtime.h"
#include "runtime/game/settings.h"

namespace hp {

namespace {

// A sound server socket or a sound card: without either, opening audio only
// fills the terminal with the sound library's complaints.
bool sound_device_present() {
  if (std::getenv("SDL_AUDIODRIVER")) return true;
  struct stat st;
  if (stat("/dev/snd", &st) == 0) return true;
  const char* run = std::getenv("XDG_RUNTIME_DIR");
  if (run && *run)
    for (const char* sock : {"/pulse/native", "/pipewire-0"})
      if (stat((std::string(run) + sock).c_str(), &st) == 0) return true;
  return std::getenv("PULSE_SERVER") != nullptr;
}

// The hook's launch and what it hits, played a little higher or lower each time.
bool varied(const std::string& name) { return name == "shot_sound" || name == "hook_sound" || name == "pop_sound"; }
constexpr double variant_rates[] = {0.94, 0.97, 1.03, 1.06};

int volume_of(double v, bool mute) { return mute ? 0 : static_cast<int>(std::lround(std::clamp(v, 0.0, 1.0) * 128)); }

}  // namespace

SdlAudio::SdlAudio(const std::string& asset_dir) : asset_dir_(asset_dir) {
  if (!sound_device_present()) {
    rt().debug().message("no sound device found; playing without sound");
    return;
  }
  if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0 || Mix_OpenAudio(44100, MIX_DEFAULT_FORMAT, 2, 1024) != 0) {
    rt().debug().message(std::string("no audio device: ") + SDL_GetError() + "; playing without sound");
    return;
  }
  open_ = true;
  Mix_QuerySpec(&freq_, &format_, &channels_);
  Mix_AllocateChannels(32);
  std::string text;
  if (!read_file(asset_dir + "/sounds.json", text)) return;
  try {
    auto j = nlohmann::json::parse(text);
    for (auto& [name, spec] : j.items()) {
      std::string file = asset_dir + "/" + spec.at("file").get<std::string>();
      if (Mix_Chunk* c = Mix_LoadWAV(file.c_str())) {
        Sound& s = sounds_[name];
        s.chunk = c;
        if (varied(name)) make_variants(s);
      }
    }
  } catch (const std::exception& e) {
    rt().debug().message(asset_dir + "/sounds.json: " + e.what());
  }
}

SdlAudio::~SdlAudio() {
  if (!open_) return;
  Mix_HaltChannel(-1);
  Mix_HaltMusic();
  for (auto& [n, s] : sounds_) {
    Mix_FreeChunk(s.chunk);
    for (Mix_Chunk* v : s.variants) Mix_FreeChunk(v);
  }
  for (Uint8* b : owned_) SDL_free(b);
  for (auto& [n, m] : music_) Mix_FreeMusic(m);
  Mix_CloseAudio();
  SDL_QuitSubSystem(SDL_INIT_AUDIO);
}

void SdlAudio::make_variants(Sound& s) {
  // Resampled copies made once at load: the mixer has no pitch control of its own.
  if (format_ != AUDIO_S16SYS || channels_ < 1) return;
  const auto* in = reinterpret_cast<const Sint16*>(s.chunk->abuf);
  const size_t frames = s.chunk->alen / (2 * channels_);
  if (frames < 2) return;
  for (double rate : variant_rates) {
    const size_t n = static_cast<size_t>(frames / rate);
    auto* buf = static_cast<Uint8*>(SDL_malloc(n * 2 * channels_));
    if (!buf) return;
    auto* out = reinterpret_cast<Sint16*>(buf);
    for (size_t i = 0; i < n; ++i) {
      double at = i * rate;
      size_t a = std::min(static_cast<size_t>(at), frames - 2);
      double f = at - a;
      for (int c = 0; c < channels_; ++c)
        out[i * channels_ + c] = static_cast<Sint16>(in[a * channels_ + c] * (1 - f) + in[(a + 1) * channels_ + c] * f);
    }
    Mix_Chunk* v = Mix_QuickLoad_RAW(buf, static_cast<Uint32>(n * 2 * channels_));
    if (!v) {
      SDL_free(buf);
      return;
    }
    owned_.push_back(buf);
    s.variants.push_back(v);
  }
}

void SdlAudio::play(const std::string& name) {
  auto it = sounds_.find(name);
  if (!open_ || it == sounds_.end()) return;
  Mix_Chunk* c = it->second.chunk;
  const auto& vs = it->second.variants;
  if (vary_ && !vs.empty()) {
    size_t k = pick_() % (vs.size() + 1);  // the sound as made is one of the choices
    if (k < vs.size()) c = vs[k];
  }
  int ch = Mix_PlayChannel(-1, c, 0);
  if (ch >= 0) channel_sound_[ch] = name;
}

void SdlAudio::stop(const std::string& name) {
  if (!open_) return;
  for (auto& [ch, n] : channel_sound_)
    if (n == name && Mix_Playing(ch)) Mix_HaltChannel(ch);
}

bool SdlAudio::playing(const std::string& name) const {
  if (!open_) return false;
  for (auto& [ch, n] : channel_sound_)
    if (n == name && Mix_Playing(ch)) return true;
  return false;
}

void SdlAudio::apply(const Settings& s) {
  if (!open_) return;
  Mix_Volume(-1, volume_of(s.effects_volume, s.mute));
  Mix_VolumeMusic(volume_of(s.music_volume, s.mute));
}

void SdlAudio::pause(bool paused) {
  if (!open_ || paused == paused_) return;
  paused_ = paused;
  if (paused) {
    Mix_Pause(-1);
    Mix_PauseMusic();
  } else {
    Mix_Resume(-1);
    Mix_ResumeMusic();
  }
}

void SdlAudio::music(const std::string& name) {
  if (!open_ || name == music_name_) return;
  music_name_ = name;
  if (name.empty()) {
    Mix_HaltMusic();
    return;
  }
  auto it = music_.find(name);
  if (it == music_.end()) {
    Mix_Music* m = Mix_LoadMUS((asset_dir_ + "/music/" + name + ".wav").c_str());
    if (!m) {
      rt().debug().message("no music '" + name + "': " + Mix_GetError());
      Mix_HaltMusic();
      return;
    }
    it = music_.emplace(name, m).first;
  }
  Mix_PlayMusic(it->second, -1);
  if (paused_) Mix_PauseMusic();
}

}  // namespace hp
