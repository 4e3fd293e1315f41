/*
 * Plays named effects, music and stingers through one SDL audio device. The constructor opens the
 * device and reads the music index; sounds are decoded later by load_sounds, on the loader thread
 * or at the first use, and wait_loaded must pass before sounds_ or stingers_ is read. SDL's audio
 * thread pulls sound through callback, which lets the music mixer fill the buffer, adds the
 * effects and runs the limiter. When no device opens, open_ stays false and calls such as play and
 * music return at once.
 */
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
  // A driver named by hand counts as a device, even one that needs no sound card.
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

// Maps 0..1 to 0..128, so 0.5 gives 64 and 1.7 is held at 128.
int volume_of(double v, bool mute) { return mute ? 0 : static_cast<int>(std::lround(std::clamp(v, 0.0, 1.0) * 128)); }

}  // namespace

SdlAudio::SdlAudio(const std::string& asset_dir) : asset_dir_(asset_dir) {
  if (!sound_device_present()) {
    rt().debug().message("no sound device found; playing without sound");
    return;
  }
  // Float samples all the way to the limiter: the effects are added to the
  // music without clipping, so the master bus sees the true sum and the
  // limiter alone decides how it stays under full scale. The device takes
  // exactly this format; SDL converts for the sound card if it must.
  SDL_AudioSpec want{};
  want.freq = 44100;
  want.format = AUDIO_F32SYS;
  want.channels = 2;
  want.samples = 1024;
  want.callback = &SdlAudio::callback;
  want.userdata = this;
  SDL_AudioSpec have{};
  // The final 0 allows SDL no change of format, so have comes back with the rate and channels
  // asked for. The device starts paused.
  if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0 || (device_ = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0)) == 0) {
    rt().debug().message(std::string("no audio device: ") + SDL_GetError() + "; playing without sound");
    return;
  }
  open_ = true;
  freq_ = have.freq;
  channels_ = have.channels;
  mixer_ = std::make_unique<MusicMixer>(freq_);
  effects_ = std::make_unique<EffectChannels>(32, channels_);
  limiter_ = std::make_unique<Limiter>(freq_, channels_);
  load_music_index();
  // Last, because the callback uses mixer_, effects_ and limiter_ as soon as the device runs.
  SDL_PauseAudioDevice(device_, 0);
}

SdlAudio::~SdlAudio() {
  if (!open_) return;
  // The loader looks at this between files, so the join waits for at most the one in hand. The
  // thread must end first, since it writes to members about to be destroyed.
  stop_loading_ = true;
  if (loader_.joinable()) loader_.join();
  SDL_CloseAudioDevice(device_);  // the callback has returned for good after this
  SDL_QuitSubSystem(SDL_INIT_AUDIO);
}

void SdlAudio::load_in_background() {
  if (!open_ || loading_ != Loading::not_started) return;
  loading_ = Loading::running;
  loader_ = std::thread([this] { load_sounds(); });
}

// Settles loading on the game's thread: joins a running loader, or decodes here if none was
// started, so the first play can block. loading_ stays at running until this call even if the
// thread has finished. After the join the maps are no longer written, so they can be read without
// a lock.
void SdlAudio::wait_loaded() {
  if (!open_ || loading_ == Loading::done) return;
  if (loading_ == Loading::running)
    loader_.join();
  else
    load_sounds();
  loading_ = Loading::done;
  for (const std::string& n : notes_) rt().debug().message(n);
  notes_.clear();
}

bool SdlAudio::load_wav(const std::string& file, Clip& out, std::string& error) const {
  SDL_AudioSpec spec{};
  Uint8* data = nullptr;
  Uint32 len = 0;
  if (!SDL_LoadWAV(file.c_str(), &spec, &data, &len)) {
    error = SDL_GetError();
    return false;
  }
  SDL_AudioCVT cvt;
  if (SDL_BuildAudioCVT(&cvt, spec.format, spec.channels, spec.freq, AUDIO_F32SYS, static_cast<Uint8>(channels_),
                        freq_) < 0) {
    error = SDL_GetError();
    SDL_FreeWAV(data);
    return false;
  }
  // SDL converts in place, so the buffer must hold the largest stage of the conversion, len_mult
  // times the input.
  std::vector<Uint8> buf(static_cast<size_t>(len) * static_cast<size_t>(std::max(1, cvt.len_mult)));
  if (!buf.empty()) std::memcpy(buf.data(), data, len);
  SDL_FreeWAV(data);
  cvt.buf = buf.data();
  cvt.len = static_cast<int>(len);
  if (cvt.needed && SDL_ConvertAudio(&cvt) != 0) {
    error = SDL_GetError();
    return false;
  }
  const size_t bytes = cvt.needed ? static_cast<size_t>(cvt.len_cvt) : len;
  out.resize(bytes / sizeof(float));
  if (!out.empty()) std::memcpy(out.data(), buf.data(), out.size() * sizeof(float));
  return true;
}

void SdlAudio::load_sounds() {
  std::string text;
  if (read_file(asset_dir_ + "/sounds.json", text)) {
    try {
      auto j = nlohmann::json::parse(text);
      for (auto& [name, spec] : j.items()) {
        if (stop_loading_) return;
        std::string file = asset_dir_ + "/" + spec.at("file").get<std::string>();
        auto clip = std::make_shared<Clip>();
        std::string error;
        // A file that fails is noted and skipped and gets no entry in sounds_, so play finds
        // nothing and stays silent. An entry without "file" throws instead and ends this loop,
        // with the stingers still to come.
        if (!load_wav(file, *clip, error)) {
          notes_.push_back("no sound '" + name + "': " + error);
          continue;
        }
        Sound& s = sounds_[name];
        s.clip = std::move(clip);
        if (varied(name)) make_variants(s);
      }
    } catch (const std::exception& e) {
      notes_.push_back(asset_dir_ + "/sounds.json: " + e.what());
    }
  }
  for (const auto& [name, file] : stinger_files_) {
    if (stop_loading_) return;
    auto pcm = std::make_shared<Clip>();
    std::string error;
    // Stingers are stereo only: on another channel count decode_ogg is not called and error stays
    // empty, which picks the message below.
    if (channels_ != 2 || !decode_ogg(file, freq_, *pcm, error)) {
      notes_.push_back("no stinger '" + name + "': " + (error.empty() ? "device not stereo" : error));
      continue;
    }
    stingers_[name].clip = std::move(pcm);
  }
}

void SdlAudio::make_variants(Sound& s) {
  // Resampled copies made once at load: the channels have no pitch control.
  const Clip& in = *s.clip;
  const size_t frames = in.size() / static_cast<size_t>(channels_);
  if (frames < 2) return;
  for (double rate : variant_rates) {
    const size_t n = static_cast<size_t>(frames / rate);
    auto out = std::make_shared<Clip>(n * static_cast<size_t>(channels_));
    for (size_t i = 0; i < n; ++i) {
      // At rate 1.06 output frame 10 reads position 10.6, which is 0.4 of frame 10 plus 0.6 of
      // frame 11.
      double at = i * rate;
      // Held at frames - 2 so that a + 1 stays inside the clip.
      size_t a = std::min(static_cast<size_t>(at), frames - 2);
      float f = static_cast<float>(at - a);
      for (int c = 0; c < channels_; ++c)
        (*out)[i * channels_ + c] = in[a * channels_ + c] * (1 - f) + in[(a + 1) * channels_ + c] * f;
    }
    s.variants.push_back(std::move(out));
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
        stinger_files_[name] = file;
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
      // Sorted by number, not by name: as text "10" would come before "2".
      for (auto& [name, file] : layers) order.emplace_back(std::atoi(name.c_str() + base.size()), file);
      std::sort(order.begin(), order.end());
      for (auto& [k, file] : order) pieces_[base].files.push_back(file);
    }
  } catch (const std::exception& e) {
    rt().debug().message(asset_dir_ + "/music.json: " + e.what());
  }
}

// Runs on SDL's audio thread. len is in bytes: 1024 stereo frames arrive as 8192 bytes, which is
// 2048 samples.
void SdlAudio::callback(void* self, Uint8* stream, int len) {
  // The music fills the buffer, the effects are added on top, and the sum
  // goes through the limiter.
  auto* a = static_cast<SdlAudio*>(self);
  auto* x = reinterpret_cast<float*>(stream);
  const size_t samples = static_cast<size_t>(len) / sizeof(float);
  if (a->channels_ != 2) {
    // SDL does not clear the buffer, and the effects are added to whatever it holds.
    std::memset(stream, 0, static_cast<size_t>(len));
  } else {
    a->mixer_->mix(x, samples / 2);
  }
  a->effects_->mix(x, samples / static_cast<size_t>(a->channels_));
  a->post_mix(x, samples);
}

void SdlAudio::post_mix(float* x, size_t samples) {
  auto keep_peak = [&](std::atomic<float>& into) {
    float peak = 0;
    for (size_t i = 0; i < samples; ++i) peak = std::max(peak, std::fabs(x[i]));
    float was = into.load();
    // take_bus_peak or take_output_peak may reset the value between the load and the store; a
    // failed exchange reloads was and tries again, so a higher peak is never overwritten by a
    // lower one.
    while (peak > was && !into.compare_exchange_weak(was, peak)) {
    }
  };
  keep_peak(bus_peak_);
  limiter_->process(x, samples / channels_);
  keep_peak(peak_);
}

void SdlAudio::play(const std::string& name) {
  if (!open_) return;
  wait_loaded();
  auto it = sounds_.find(name);
  if (it == sounds_.end()) return;
  std::shared_ptr<const Clip> c = it->second.clip;
  const auto& vs = it->second.variants;
  if (vary_ && !vs.empty()) {
    // With four variants k runs from 0 to 4, and 4 leaves the original clip.
    size_t k = pick_() % (vs.size() + 1);  // the sound as made is one of the choices
    if (k < vs.size()) c = vs[k];
  }
  int ch = effects_->play(std::move(c));
  // A name stays here after its sound has ended, until the channel is used again, which is why
  // stop and playing also ask effects_.
  if (ch >= 0) channel_sound_[ch] = name;
}

void SdlAudio::stop(const std::string& name) {
  if (!open_) return;
  for (auto& [ch, n] : channel_sound_)
    if (n == name && effects_->playing(ch)) effects_->halt(ch);
}

bool SdlAudio::playing(const std::string& name) const {
  if (!open_) return false;
  for (auto& [ch, n] : channel_sound_)
    if (n == name && effects_->playing(ch)) return true;
  return false;
}

void SdlAudio::apply(const Settings& s) {
  if (!open_) return;
  effects_->set_volume(volume_of(s.effects_volume, s.mute));
  mixer_->set_volume(s.mute ? 0.0 : s.music_volume);
}

void SdlAudio::pause(bool paused) {
  if (!open_ || paused == paused_) return;
  paused_ = paused;
  if (paused)
    effects_->pause_all();
  else
    effects_->resume_all();
}

void SdlAudio::music(const std::string& name) {
  if (!open_ || name == music_name_) return;
  // Set before the lookup, so an unknown name asked for on every frame is reported only once.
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
    // One unreadable layer gives up the whole piece, since leaving it out would shift the numbers
    // of the layers above it.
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
  if (!open_) return;
  wait_loaded();
  auto it = stingers_.find(name);
  if (it == stingers_.end()) return;
  const int ch = effects_->play(it->second.clip);
  if (ch < 0) return;
  channel_sound_[ch] = name;
  const double seconds = double(it->second.clip->size()) / (channels_ * freq_);
  // A 3 second stereo stinger holds 264600 samples at 44100 Hz; over 88200 that is 3.0, so the
  // duck lasts 2.2 seconds and the music is let back 0.8 seconds before the end. A stinger shorter
  // than 0.8 seconds asks for 0.
  duck_music(0.3, std::max(0.0, seconds - 0.8));
}

}  // namespace hp
