#include "sdl_audio.h"

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <nlohmann/json.hpp>

#include "ogg_stream.h"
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
  // Float samples all the way to the limiter: SDL_mixer adds float channels
  // without clipping them, so the master bus sees the true sum and the
  // limiter alone decides how it stays under full scale.
  if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0 || Mix_OpenAudioDevice(44100, AUDIO_F32SYS, 2, 1024, nullptr, 0) != 0) {
    rt().debug().message(std::string("no audio device: ") + SDL_GetError() + "; playing without sound");
    return;
  }
  open_ = true;
  Mix_QuerySpec(&freq_, &format_, &channels_);
  Mix_AllocateChannels(32);
  mixer_ = std::make_unique<MusicMixer>(freq_);
  limiter_ = std::make_unique<Limiter>(freq_, channels_);
  load_music_index();
  Mix_HookMusic(&SdlAudio::music_hook, this);
  Mix_SetPostMix(&SdlAudio::post_mix, this);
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
  Mix_HookMusic(nullptr, nullptr);
  Mix_SetPostMix(nullptr, nullptr);
  for (auto* set : {&sounds_, &stingers_})
    for (auto& [n, s] : *set) {
      Mix_FreeChunk(s.chunk);
      for (Mix_Chunk* v : s.variants) Mix_FreeChunk(v);
    }
  for (Uint8* b : owned_) SDL_free(b);
  Mix_CloseAudio();
  SDL_QuitSubSystem(SDL_INIT_AUDIO);
}

void SdlAudio::make_variants(Sound& s) {
  // Resampled copies made once at load: the mixer has no pitch control of its own.
  if (format_ != AUDIO_F32SYS || channels_ < 1) return;
  const auto* in = reinterpret_cast<const float*>(s.chunk->abuf);
  const size_t frames = s.chunk->alen / (sizeof(float) * channels_);
  if (frames < 2) return;
  for (double rate : variant_rates) {
    const size_t n = static_cast<size_t>(frames / rate);
    auto* buf = static_cast<Uint8*>(SDL_malloc(n * sizeof(float) * channels_));
    if (!buf) return;
    auto* out = reinterpret_cast<float*>(buf);
    for (size_t i = 0; i < n; ++i) {
      double at = i * rate;
      size_t a = std::min(static_cast<size_t>(at), frames - 2);
      float f = static_cast<float>(at - a);
      for (int c = 0; c < channels_; ++c)
        out[i * channels_ + c] = in[a * channels_ + c] * (1 - f) + in[(a + 1) * channels_ + c] * f;
    }
    Mix_Chunk* v = Mix_QuickLoad_RAW(buf, static_cast<Uint32>(n * sizeof(float) * channels_));
    if (!v) {
      SDL_free(buf);
      return;
    }
    owned_.push_back(buf);
    s.variants.push_back(v);
  }
}

void SdlAudio::load_music_index() {
  std::string text;
  if (!read_file(asset_dir_ + "/music.json", text)) return;
  try {
    auto j = nlohmann::json::parse(text);
    std::map<std::string, std::map<std::string, std::string>> layered;  // base name -> layer name -> file
    for (auto& [name, spec] : j.items()) {
      const std::string file = asset_dir_ + "/" + spec.at("file").get<std::string>();
      const std::string role = spec.value("role", "loop");
      const long bar = spec.value("bar_frames", 0L);
      if (role == "stinger") {
        std::vector<float> pcm;
        std::string error;
        if (channels_ != 2 || !decode_ogg(file, freq_, pcm, error)) {
          rt().debug().message("no stinger '" + name + "': " + (error.empty() ? "device not stereo" : error));
          continue;
        }
        const size_t bytes = pcm.size() * sizeof(float);
        auto* buf = static_cast<Uint8*>(SDL_malloc(bytes));
        if (!buf) continue;
        std::memcpy(buf, pcm.data(), bytes);
        if (Mix_Chunk* c = Mix_QuickLoad_RAW(buf, static_cast<Uint32>(bytes))) {
          owned_.push_back(buf);
          stingers_[name].chunk = c;
        } else {
          SDL_free(buf);
        }
      } else if (role == "layer") {
        // "music_endless2" is layer 2 of "music_endless".
        size_t cut = name.find_last_not_of("0123456789");
        const std::string base = name.substr(0, cut + 1);
        layered[base][name] = file;
        pieces_[base].bar_frames = bar;
      } else {
        pieces_[name] = {{file}, bar};
      }
    }
    for (auto& [base, layers] : layered) {
      std::vector<std::pair<int, std::string>> order;
      for (auto& [name, file] : layers) order.emplace_back(std::atoi(name.c_str() + base.size()), file);
      std::sort(order.begin(), order.end());
      for (auto& [k, file] : order) pieces_[base].files.push_back(file);
    }
  } catch (const std::exception& e) {
    rt().debug().message(asset_dir_ + "/music.json: " + e.what());
  }
}

void SdlAudio::music_hook(void* self, Uint8* stream, int len) {
  auto* a = static_cast<SdlAudio*>(self);
  if (a->format_ != AUDIO_F32SYS || a->channels_ != 2) {
    std::memset(stream, 0, static_cast<size_t>(len));
    return;
  }
  a->mixer_->mix(reinterpret_cast<float*>(stream), static_cast<size_t>(len) / (2 * sizeof(float)));
}

void SdlAudio::post_mix(void* self, Uint8* stream, int len) {
  auto* a = static_cast<SdlAudio*>(self);
  if (a->format_ != AUDIO_F32SYS) return;
  auto* x = reinterpret_cast<float*>(stream);
  const size_t samples = static_cast<size_t>(len) / sizeof(float);
  auto keep_peak = [&](std::atomic<float>& into) {
    float peak = 0;
    for (size_t i = 0; i < samples; ++i) peak = std::max(peak, std::fabs(x[i]));
    float was = into.load();
    while (peak > was && !into.compare_exchange_weak(was, peak)) {
    }
  };
  keep_peak(a->bus_peak_);
  a->limiter_->process(x, samples / a->channels_);
  keep_peak(a->peak_);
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
  mixer_->set_volume(s.mute ? 0.0 : s.music_volume);
}

void SdlAudio::pause(bool paused) {
  if (!open_ || paused == paused_) return;
  paused_ = paused;
  if (paused)
    Mix_Pause(-1);
  else
    Mix_Resume(-1);
}

void SdlAudio::music(const std::string& name) {
  if (!open_ || name == music_name_) return;
  music_name_ = name;
  // The first piece fades in briefly; a change of piece crossfades longer.
  const double fade = mixer_->current().empty() ? 0.3 : 1.5;
  if (name.empty()) {
    mixer_->play(nullptr, 1.0);
    return;
  }
  auto it = pieces_.find(name);
  if (it == pieces_.end()) {
    rt().debug().message("no music '" + name + "'");
    mixer_->play(nullptr, fade);
    return;
  }
  auto piece = std::make_unique<MusicPiece>();
  piece->name = name;
  piece->bar_frames = it->second.bar_frames;
  for (const std::string& file : it->second.files) {
    std::string error;
    auto s = open_ogg_stream(file, freq_, error);
    if (!s) {
      rt().debug().message("no music '" + name + "': " + error);
      mixer_->play(nullptr, fade);
      return;
    }
    piece->layers.push_back(std::move(s));
  }
  mixer_->play(std::move(piece), fade);
}

void SdlAudio::music_layer(int layer) {
  if (open_) mixer_->set_layer(layer);
}

void SdlAudio::set_music_level(double level) {
  if (open_) mixer_->set_level(level);
}

void SdlAudio::duck_music(double level, double seconds) {
  if (open_) mixer_->duck(level, seconds);
}

void SdlAudio::stinger(const std::string& name) {
  auto it = stingers_.find(name);
  if (!open_ || it == stingers_.end()) return;
  const int ch = Mix_PlayChannel(-1, it->second.chunk, 0);
  if (ch < 0) return;
  channel_sound_[ch] = name;
  const double seconds = double(it->second.chunk->alen) / (sizeof(float) * channels_ * freq_);
  duck_music(0.3, std::max(0.0, seconds - 0.8));
}

}  // namespace hp
