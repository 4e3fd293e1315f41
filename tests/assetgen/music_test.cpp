// The soundtrack as composed: a theme for the title, each world, the boss and
// the endless runs (in layers), four stingers; every loop a minute or more
// before any eight bars come back unchanged; siblings sharing a tune but not
// a band; and every oscillator free of aliasing at the highest note it plays.
#include "music.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <map>
#include <set>

using namespace assetgen;

namespace {

std::vector<MusicDef> loops() {
  std::vector<MusicDef> v;
  for (auto& d : music_catalogue())
    if (d.role != MusicDef::stinger) v.push_back(d);
  return v;
}

TEST(Soundtrack, HasATitleWorldBossEndlessThemeAndTheStingers) {
  std::set<std::string> names;
  for (auto& d : music_catalogue()) names.insert(d.name);
  std::set<std::string> want{"music_title",        "music_boss",       "music_endless1",
                             "music_endless2",     "music_endless3",   "stinger_levelclear",
                             "stinger_worldclear", "stinger_gameover", "stinger_newbest"};
  for (int w = 1; w <= 19; ++w) want.insert("music_world" + std::to_string(w));
  EXPECT_EQ(names, want);
}

TEST(Soundtrack, EveryLoopPlaysAMinuteBeforeAnyEightBarsRepeat) {
  for (const MusicDef& d : loops()) {
    SCOPED_TRACE(d.name);
    const Score s = compose(d);
    ASSERT_TRUE(s.loops);
    EXPECT_GE(s.seconds(), 60.0);
    std::set<std::string> sections;
    for (auto& label : s.section_of_bar) sections.insert(label);
    EXPECT_GE(sections.size(), 5u) << "intro, A, B and their returns";
    // Each bar as its events, relative to the bar.
    std::vector<std::vector<ScoreEvent>> bars(s.bars);
    for (ScoreEvent e : s.events) {
      ASSERT_GE(e.bar, 0);
      ASSERT_LT(e.bar, s.bars);
      const int b = e.bar;
      e.bar = 0;
      bars[b].push_back(e);
    }
    auto window = [&](int start) {
      std::vector<std::vector<ScoreEvent>> w;
      for (int k = 0; k < 8; ++k) w.push_back(bars[(start + k) % s.bars]);
      return w;
    };
    // Going round the loop, a window that comes back must come back a minute on.
    for (int i = 0; i < s.bars; ++i)
      for (int j = i + 1; j < s.bars; ++j)
        if (window(i) == window(j)) {
          const int gap = std::min(j - i, s.bars - (j - i));
          EXPECT_GE(gap * s.bar_seconds(), 60.0) << "bars " << i << " and " << j << " begin the same eight bars";
        }
  }
}

TEST(Soundtrack, EndlessLayersShareOneGridAndGrowDenser) {
  std::vector<Score> layers;
  for (auto& d : music_catalogue())
    if (d.role == MusicDef::endless_layer) layers.push_back(compose(d));
  ASSERT_EQ(layers.size(), 3u);
  for (size_t k = 1; k < layers.size(); ++k) {
    EXPECT_EQ(layers[k].bars, layers[0].bars);
    EXPECT_EQ(layers[k].bpm, layers[0].bpm);
    EXPECT_GT(layers[k].events.size(), layers[k - 1].events.size() * 11 / 10);
  }
}

TEST(Soundtrack, SiblingWorldsShareATuneButNotAnArrangement) {
  auto lead_rhythm = [](const Score& s) {
    std::vector<std::pair<int, int>> r;
    for (auto& e : s.events)
      if (e.voice == 0) r.emplace_back(e.bar * 16 + e.at16, e.len16);
    return r;
  };
  std::map<std::string, Score> by_name;
  for (auto& d : loops()) by_name[d.name] = compose(d);
  // Night hills takes the hills' tune, snowy mountains the ice's.
  for (auto [a, b] : {std::pair{"music_world1", "music_world9"}, {"music_world4", "music_world10"}}) {
    SCOPED_TRACE(std::string(a) + " / " + b);
    EXPECT_EQ(lead_rhythm(by_name[a]), lead_rhythm(by_name[b]));
    EXPECT_NE(by_name[a].bpm, by_name[b].bpm);
    EXPECT_NE(by_name[a].events, by_name[b].events);
  }
  // Everything else differs already in its tune.
  std::set<std::vector<std::pair<int, int>>> rhythms;
  for (auto& [name, s] : by_name)
    if (name.rfind("music_world", 0) == 0) rhythms.insert(lead_rhythm(s));
  EXPECT_EQ(rhythms.size(), 19u - 2u);
}

// ---- aliasing

void fft(std::vector<std::complex<double>>& a) {
  const size_t n = a.size();
  for (size_t i = 1, j = 0; i < n; ++i) {
    size_t bit = n >> 1;
    for (; j & bit; bit >>= 1) j ^= bit;
    j ^= bit;
    if (i < j) std::swap(a[i], a[j]);
  }
  for (size_t len = 2; len <= n; len <<= 1) {
    const std::complex<double> w = std::polar(1.0, -2 * M_PI / len);
    for (size_t i = 0; i < n; i += len) {
      std::complex<double> z = 1;
      for (size_t k = 0; k < len / 2; ++k, z *= w) {
        auto u = a[i + k], v = a[i + k + len / 2] * z;
        a[i + k] = u + v;
        a[i + k + len / 2] = u - v;
      }
    }
  }
}

// Level in dB of the strongest component that is not a harmonic of f0,
// relative to the fundamental.
double worst_inharmonic_db(const std::vector<float>& x, double f0, double rate) {
  const size_t n = x.size();
  std::vector<std::complex<double>> a(n);
  for (size_t i = 0; i < n; ++i) {  // 4-term Blackman-Harris: side lobes under -92 dB
    const double t = 2 * M_PI * i / (n - 1);
    a[i] = x[i] * (0.35875 - 0.48829 * std::cos(t) + 0.14128 * std::cos(2 * t) - 0.01168 * std::cos(3 * t));
  }
  fft(a);
  const double bin = rate / n;
  auto mag = [&](size_t k) { return std::abs(a[k]); };
  double fundamental = 0;
  for (long k = long(f0 / bin) - 4; k <= long(f0 / bin) + 4; ++k) fundamental = std::max(fundamental, mag(size_t(k)));
  double worst = 0;
  for (size_t k = 8; k < n / 2; ++k) {
    const double f = k * bin, h = std::round(f / f0);
    if (h >= 1 && std::fabs(f - h * f0) < 6 * bin) continue;  // a harmonic's main lobe
    worst = std::max(worst, mag(k));
  }
  return 20 * std::log10(std::max(worst, 1e-300) / fundamental);
}

TEST(Oscillators, NoAliasedComponentAboveMinus60dBAtTheHighestNotePlayed) {
  const auto uses = oscillators_in_use();
  EXPECT_GE(uses.size(), 5u);
  for (const VoiceUse& u : uses) {
    SCOPED_TRACE(wave_name(u.wave) + std::string(" at MIDI ") + std::to_string(u.highest_midi));
    EXPECT_LE(u.highest_midi, 96);
    const double f0 = 440.0 * std::pow(2.0, (u.highest_midi - 69) / 12.0);
    const auto x = render_oscillator(u.wave, float(f0), 1 << 16);
    EXPECT_LT(worst_inharmonic_db(x, f0, kSynthRate), -60.0);
  }
}

TEST(Oscillators, ANaiveSawWouldFailTheSameMeasure) {
  // The measure itself: a saw made by wrapping the phase aliases badly.
  const double f0 = 2093.0;
  std::vector<float> x(1 << 16);
  double ph = 0;
  for (auto& v : x) {
    v = float(2 * ph - 1);
    ph += f0 / kSynthRate;
    ph -= std::floor(ph);
  }
  EXPECT_GT(worst_inharmonic_db(x, f0, kSynthRate), -40.0);
}

}  // namespace
