// A music file streamed from disk: Ogg Vorbis decoded a block at a time on
// the audio thread, so a minute of music costs a few kilobytes of memory.
#pragma once
#include <memory>
#include <string>
#include <vector>

#include "runtime/engine/music_mixer.h"

namespace hp {

// Null (with a reason in error) when the file is missing or not stereo Ogg
// Vorbis at the mixer's rate.
std::unique_ptr<MusicStream> open_ogg_stream(const std::string& path, int rate, std::string& error);
// The whole file decoded at once (the stingers, a few seconds each), stereo
// interleaved; false with a reason in error.
bool decode_ogg(const std::string& path, int rate, std::vector<float>& frames, std::string& error);

}  // namespace hp
