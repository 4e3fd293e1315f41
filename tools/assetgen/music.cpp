// Each loop: a chord progression of two bars a chord, a triangle bass on the
// roots, a soft square lead that walks the chord's tones, and a small kit of
// noise and sine drums. Themes differ in key, mode, tempo and progression.
#include "music.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>

#include "media_io.h"

namespace assetgen {

namespace {

constexpr float kSr = float(kMusicRate);
constexpr float kPi = 3.14159265f;

struct Theme {
  const char* name;
  float bpm;
  int root;  // MIDI note of the key
  bool minor;
  int chords[4];  // scale degrees, 0-based
  float lead_gain, hat_gain;
  unsigned seed;
};

// Title: bright and quick. Hills: easy-going major. City: driving minor.
// Caves: slow, dark minor. Ice: airy major, sparse drums.
constexpr Theme kThemes[] = {
    {"music_title", 124, 60, false, {0, 4, 5, 3}, 1.0f, 1.0f, 11},
    {"music_world1", 112, 55, false, {0, 3, 4, 0}, 0.9f, 0.8f, 23},
    {"music_world2", 132, 57, true, {0, 5, 2, 6}, 0.9f, 1.2f, 37},
    {"music_world3", 92, 50, true, {0, 6, 5, 4}, 0.7f, 0.5f, 41},
    {"music_world4", 104, 64, false, {0, 5, 3, 4}, 0.8f, 0.4f, 53},
};

int scale_note(const Theme& t, int degree) {
  static const int major[] = {0, 2, 4, 5, 7, 9, 11}, minor[] = {0, 2, 3, 5, 7, 8, 10};
  int octave = degree >= 0 ? degree / 7 : (degree - 6) / 7;
  int d = degree - octave * 7;
  return t.root + 12 * octave + (t.minor ? minor[d] : major[d]);
}

float hz(int midi) { return 440.0f * std::pow(2.0f, (midi - 69) / 12.0f); }

struct Lcg {
  unsigned s;
  unsigned next() {
    s = s * 1103515245u + 12345u;
    return (s >> 16) & 0x7fff;
  }
};

// Adds a note of the given voice; phase runs from the note's own start, and
// every envelope ends at zero, so nothing is cut at the loop point.
void note(std::vector<float>& out, size_t at, float seconds, float f, float gain, int voice) {
  const size_t n = size_t(seconds * kSr);
  for (size_t i = 0; i < n; ++i) {
    const size_t k = (at + i) % out.size();  // a tail past the end rings on at the start
    const float t = i / kSr, ph = std::fmod(f * t, 1.0f);
    const float attack = std::min(1.0f, t / 0.006f), release = std::min(1.0f, float(n - i) / (0.02f * kSr));
    float v = 0;
    if (voice == 0) {  // triangle bass
      v = 4 * std::fabs(ph - 0.5f) - 1;
    } else {  // square lead, softened by mixing in its fundamental
      v = 0.35f * (ph < 0.5f ? 1.0f : -1.0f) + 0.65f * std::sin(2 * kPi * ph);
      v *= std::exp(-t * 2.5f);
    }
    out[k] += v * gain * attack * release;
  }
}

void kick(std::vector<float>& out, size_t at) {
  const size_t n = size_t(0.18f * kSr);
  float ph = 0;
  for (size_t i = 0; i < n; ++i) {
    float t = i / kSr, f = 50 + 90 * std::exp(-t * 30);
    ph += f / kSr;
    out[(at + i) % out.size()] += 0.9f * std::sin(2 * kPi * ph) * std::exp(-t * 14) * std::min(1.0f, (n - i) / 60.0f);
  }
}

void noise_hit(std::vector<float>& out, size_t at, float seconds, float gain, float decay, Lcg& rng) {
  const size_t n = size_t(seconds * kSr);
  float last = 0;
  for (size_t i = 0; i < n; ++i) {
    float w = (rng.next() / 16384.0f) - 1.0f;
    float hp = w - last;  // brighter: first difference
    last = w;
    out[(at + i) % out.size()] += hp * gain * std::exp(-(i / kSr) * decay) * std::min(1.0f, (n - i) / 40.0f);
  }
}

}  // namespace

std::vector<MusicDef> music_catalogue() {
  std::vector<MusicDef> v;
  for (const Theme& t : kThemes) v.push_back({t.name, t.bpm, 8});
  return v;
}

std::vector<int16_t> render_music(const MusicDef& def) {
  const Theme* th = &kThemes[0];
  for (const Theme& t : kThemes)
    if (def.name == t.name) th = &t;
  const float beat = 60.0f / def.bpm;
  const size_t beat_n = size_t(std::lround(beat * kSr));
  const size_t total = beat_n * 4 * def.bars;
  std::vector<float> mix(total, 0.0f);
  Lcg rng{th->seed};
  int last_tone = 2;
  for (int bar = 0; bar < def.bars; ++bar) {
    const int chord = th->chords[(bar / 2) % 4];
    const int tones[3] = {chord, chord + 2, chord + 4};
    for (int e = 0; e < 8; ++e) {  // eighth notes
      const size_t at = bar * 4 * beat_n + e * beat_n / 2;
      // Bass: the root on every eighth, the fifth on the off-beat of beat 4.
      int bass = scale_note(*th, (e == 7 ? tones[2] : tones[0]) - 14);
      note(mix, at, beat * 0.45f, hz(bass), 0.32f, 0);
      // Lead: a step through the chord's tones, with rests; the last bar
      // lands on the root so the loop resolves into its start.
      bool rest = rng.next() % 4 == 0 || (bar == def.bars - 1 && e > 4);
      if (!rest) {
        int step = int(rng.next() % 3) - 1;
        last_tone = std::clamp(last_tone + step, 0, 5);
        int degree = tones[last_tone % 3] + (last_tone / 3) * 7;
        float len = beat * (rng.next() % 3 == 0 ? 0.9f : 0.42f);
        note(mix, at, len, hz(scale_note(*th, degree)), 0.16f * th->lead_gain, 1);
      }
      // Drums: kick on 1 and 3, snare on 2 and 4, hats on the eighths.
      if (e % 4 == 0) kick(mix, at);
      if (e % 4 == 2) noise_hit(mix, at, 0.16f, 0.22f, 22, rng);
      noise_hit(mix, at, 0.04f, 0.07f * th->hat_gain, 90, rng);
    }
  }
  if (def.bars > 0 && std::string(def.name) == "music_world4") {
    // Ice: a high shimmer an octave up on each bar's first beat.
    for (int bar = 0; bar < def.bars; ++bar)
      note(mix, bar * 4 * beat_n, beat * 1.5f, hz(scale_note(*th, th->chords[(bar / 2) % 4] + 14)), 0.06f, 1);
  }
  float peak = 0;
  for (float v : mix) peak = std::max(peak, std::fabs(v));
  const float k = peak > 0 ? kMusicPeak / peak : 0;
  std::vector<int16_t> out(total);
  for (size_t i = 0; i < total; ++i) out[i] = int16_t(std::lround(std::clamp(mix[i] * k, -1.0f, 1.0f) * 32767));
  return out;
}

bool write_music(const std::filesystem::path& root, std::string& error) {
  std::error_code ec;
  std::filesystem::create_directories(root / "music", ec);
  if (ec) {
    error = "cannot create " + (root / "music").string() + ": " + ec.message();
    return false;
  }
  std::string list = "{\n";
  auto defs = music_catalogue();
  for (size_t i = 0; i < defs.size(); ++i) {
    auto pcm = render_music(defs[i]);
    if (!write_wav((root / "music" / (defs[i].name + ".wav")).string(), pcm, kMusicRate)) {
      error = "cannot write music " + defs[i].name;
      return false;
    }
    char secs[32];
    std::snprintf(secs, sizeof secs, "%.3f", double(pcm.size()) / kMusicRate);
    list += "  \"" + defs[i].name + "\": {\"file\": \"music/" + defs[i].name + ".wav\", \"seconds\": " + secs + "}" +
            (i + 1 < defs.size() ? ",\n" : "\n");
  }
  list += "}\n";
  std::ofstream(root / "music.json") << list;
  return true;
}

}  // namespace assetgen
