// The asset set: every sprite with its drawing routine, every sound with its
// synthesiser, and the whole-set generator.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "canvas.h"
#include "music.h"

namespace assetgen {

struct Mask {
  bool ellipse = false;
  int left = 0, top = 0, right = 0, bottom = 0;  // inclusive-exclusive
};

struct SpriteDef {
  std::string name;
  int width = 0, height = 0, frames = 1;
  int xorigin = 0, yorigin = 0;
  Mask mask;
  // Draws frame f onto an empty canvas of width x height.
  std::function<void(Canvas&, int f)> draw;
};

struct SoundDef {
  std::string name;
  std::function<std::vector<float>()> synth;  // mono, 44100 Hz, any scale
};

constexpr int kSampleRate = 44100;

std::vector<SpriteDef> sprite_catalogue();
std::vector<SoundDef> sound_catalogue();

// Fades both ends, sets the loudness the effect's role asks for (see
// loudness.h) with every peak under -1 dBFS, and converts to 16-bit PCM.
std::vector<int16_t> finish_sound(const std::string& name, std::vector<float> s);

// Draws a world background (index 0 for the title screen, 1..19 worlds).
void draw_background(Canvas& c, int world);

struct Options {
  bool contact_sheet = true;
  // Where finished music tracks are kept between runs ("" for nowhere).
  std::string music_cache;
};
struct Result {
  bool ok = false;
  std::string error;
  int sprites = 0, sounds = 0;
  MusicStats music;
  double seconds = 0;
};
// Writes the whole set into out_dir (sprites, sounds, fonts, manifests).
Result generate(const std::string& out_dir, const std::string& font_dir, const Options& opt);

// Where the free fonts live on the build machine.
std::string default_font_dir();

}  // namespace assetgen
