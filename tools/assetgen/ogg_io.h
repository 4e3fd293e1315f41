// Ogg Vorbis files for the music: the generator writes them, the tests read
// them back (the game streams them through its own decoder).
#pragma once
#include <string>
#include <vector>

namespace assetgen {

// Interleaved float frames in -1..1; quality as libvorbis takes it (-0.1 .. 1).
bool write_ogg(const std::string& path, const std::vector<float>& frames, int channels, int rate, float quality);
// Decodes a whole file; false when it is not a readable Ogg Vorbis stream.
bool read_ogg(const std::string& path, std::vector<float>& frames, int& channels, int& rate);

}  // namespace assetgen
