// The sound effects' half of the master bus, without any device: a fixed set
// of channels, each playing one clip once from its start, added on top of
// whatever the buffer already holds (the music) without clipping, so the
// limiter after it sees the true sum. The audio thread calls mix(); the
// game's thread starts, stops, pauses and sets the volume. Interleaved floats
// at the device's rate and channel count.
#pragma once
#include <cstddef>
#include <memory>
#include <mutex>
#include <vector>

namespace hp {

// A decoded effect, shared by every channel playing it.
using Clip = std::vector<float>;

class EffectChannels {
 public:
  // The loudest volume, as the options' 1.0 maps to.
  static constexpr int max_volume = 128;

  EffectChannels(int count, int channels);

  // Starts the clip on the first free channel; that channel, or -1 when all
  // are busy (a paused channel is busy) or the clip is empty.
  int play(std::shared_ptr<const Clip> clip);
  void halt(int channel);
  void halt_all();
  // Still sounding or held by the pause.
  bool playing(int channel) const;
  int playing_count() const;
  // Holds every playing channel where it is; a clip started while paused plays.
  void pause_all();
  void resume_all();
  int paused_count() const;
  // 0 .. max_volume, for every channel.
  void set_volume(int volume);
  int volume() const;

  // Adds the channels' next `frames` frames into out.
  void mix(float* out, size_t frames);

 private:
  struct Channel {
    std::shared_ptr<const Clip> clip;
    size_t at = 0;  // the next sample
    bool paused = false;
  };
  mutable std::mutex m_;
  int channels_;
  int volume_ = max_volume;
  std::vector<Channel> slots_;
};

}  // namespace hp
