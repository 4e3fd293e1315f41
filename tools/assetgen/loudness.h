// Loudness by EBU R128 (through libebur128), the targets every sound is set
// to by its role, and the offline peak limiter the generator finishes with.
#pragma once
#include <string>
#include <vector>

namespace assetgen {

// One target for every music track; stingers a little above it, since they
// mark a moment and the music ducks under them.
constexpr double kMusicLufs = -20.0;
constexpr double kStingerLufs = -17.0;
// Effects by how often a player hears them: the pop, shot and hook hundreds
// of times a level, the bomb, bonus, clear and death a few times.
constexpr double kFrequentLufs = -24.0, kCommonLufs = -21.0, kRareLufs = -17.0;
double effect_target_lufs(const std::string& effect);

// The ceiling every finished asset's samples stay under (-1 dBFS).
constexpr float kAssetCeiling = 0.891f;

// Integrated loudness in LUFS of interleaved frames (1 or 2 channels; one
// channel counts as the same signal on both speakers, as the mixer plays it).
// A sound shorter than one 400 ms gating block is measured as if followed by
// silence up to 400 ms, i.e. by its loudest block.
double integrated_loudness(const std::vector<float>& frames, int channels, int rate);

// Brings the samples to the target loudness with every peak under the
// ceiling: a gain, then a look-ahead limiter where the gain would push a peak
// over, repeated until both hold. `cyclic` treats the buffer as a loop.
void set_loudness(std::vector<float>& frames, int channels, int rate, double target_lufs, bool cyclic);

}  // namespace assetgen
