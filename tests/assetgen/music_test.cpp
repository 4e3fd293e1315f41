// The music loops: whole bars, seamless at the loop point, under the effects'
// level, and each theme its own.
#include "music.h"

#include <gtest/gtest.h>

#include <cmath>
#include <set>

using namespace assetgen;

namespace {

TEST(Music, EveryLoopIsWholeBarsSeamlessAndSofterThanTheEffects) {
  auto defs = music_catalogue();
  ASSERT_EQ(defs.size(), 5u);
  std::set<std::vector<int16_t>> distinct;
  for (const auto& d : defs) {
    SCOPED_TRACE(d.name);
    auto pcm = render_music(d);
    const double beat = std::lround(60.0 / d.bpm * kMusicRate);
    EXPECT_EQ(pcm.size(), static_cast<size_t>(beat * 4 * d.bars));
    EXPECT_GT(pcm.size() / double(kMusicRate), 10.0);  // long enough not to nag
    int peak = 0;
    double energy = 0;
    for (int16_t s : pcm) {
      peak = std::max(peak, std::abs(int(s)));
      energy += double(s) * s;
    }
    EXPECT_LE(peak, int(kMusicPeak * 32767) + 1);
    EXPECT_GT(std::sqrt(energy / pcm.size()), 1500.0);  // not silence
    // Joining the end to the start makes no jump bigger than the loop's own
    // steps from one sample to the next.
    int max_step = 0;
    for (size_t i = 1; i < pcm.size(); ++i) max_step = std::max(max_step, std::abs(pcm[i] - pcm[i - 1]));
    EXPECT_LE(std::abs(pcm.front() - pcm.back()), max_step);
    distinct.insert(pcm);
  }
  EXPECT_EQ(distinct.size(), defs.size());
}

}  // namespace
