// hookpop-assetgen OUT_DIR [--font-dir DIR] [--music-cache DIR] [--no-contact-sheet]
// Draws every sprite, synthesises every sound and copies the fonts into OUT_DIR.
// hookpop-assetgen --loudness ASSET_DIR
// Prints the loudness table of a built set: each track and effect's target,
// measured integrated loudness (EBU R128), peak and length.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>

#include "catalogue.h"
#include "loudness.h"
#include "media_io.h"
#include "ogg_io.h"

namespace {

// Gives 0 only when every listed asset could be read and lies within 1 LU of its target. An
// unreadable or off-target asset still lets the rest of the table print, while a missing list ends
// the run at once.
int loudness_table(const std::string& dir) {
  std::printf("| asset | role | target LUFS | measured LUFS | peak dBFS | seconds |\n|---|---|---|---|---|---|\n");
  bool ok = true;
  for (const char* list : {"music.json", "sounds.json"}) {
    nlohmann::json j;
    std::ifstream in(dir + "/" + list);
    if (!in) {
      std::fprintf(stderr, "hookpop-assetgen: no %s/%s\n", dir.c_str(), list);
      return 1;
    }
    in >> j;
    for (auto& [name, e] : j.items()) {
      const std::string file = dir + "/" + e["file"].get<std::string>();
      std::vector<float> x;
      int channels = 1, rate = 44100;
      // The suffix picks the reader, and whatever does not end in .ogg is tried as WAV. Either way
      // a failed read leaves x empty, which is what the unreadable row below goes by.
      if (file.size() > 4 && file.substr(file.size() - 4) == ".ogg") {
        if (!assetgen::read_ogg(file, x, channels, rate)) x.clear();
      } else {
        assetgen::Wav w;
        if (assetgen::read_wav(file, w))
          for (int16_t v : w.samples) x.push_back(v / 32767.0f);
        channels = w.channels, rate = w.rate;
      }
      if (x.empty()) {
        std::printf("| %s | unreadable | | | | |\n", name.c_str());
        ok = false;
        continue;
      }
      // An entry without a role counts as an effect and is looked up by name. The "loop" and
      // "layer" roles that write_music lists both fall through to the music target.
      const std::string role = e.value("role", "effect");
      const double target = role == "effect"    ? assetgen::effect_target_lufs(name)
                            : role == "stinger" ? assetgen::kStingerLufs
                                                : assetgen::kMusicLufs;
      float peak = 0;
      for (float v : x) peak = std::max(peak, std::fabs(v));
      const double lufs = assetgen::integrated_loudness(x, channels, rate);
      // The floor of 1e-9 keeps log10 away from zero, so digital silence prints as -180 dBFS. x
      // holds interleaved samples: 88200 of them in two channels at 44100 Hz are one second.
      std::printf("| %s | %s | %.1f | %.2f | %.2f | %.2f |\n", name.c_str(), role.c_str(), target, lufs,
                  20 * std::log10(std::max(peak, 1e-9f)), double(x.size()) / channels / rate);
      ok = ok && std::fabs(lufs - target) <= 1.0;
    }
  }
  return ok ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  std::string out, font_dir = assetgen::default_font_dir();
  assetgen::Options opt;
  if (argc == 3 && !std::strcmp(argv[1], "--loudness")) return loudness_table(argv[2]);
  for (int i = 1; i < argc; ++i) {
    // An option that needs a value but comes last falls through to the unknown-option branch. Of
    // several plain arguments the last becomes OUT_DIR.
    if (!std::strcmp(argv[i], "--font-dir") && i + 1 < argc)
      font_dir = argv[++i];
    else if (!std::strcmp(argv[i], "--music-cache") && i + 1 < argc)
      opt.music_cache = argv[++i];
    else if (!std::strcmp(argv[i], "--no-contact-sheet"))
      opt.contact_sheet = false;
    else if (argv[i][0] == '-') {
      std::fprintf(stderr, "hookpop-assetgen: unknown option %s\n", argv[i]);
      return 2;
    } else
      out = argv[i];
  }
  if (out.empty()) {
    std::fprintf(stderr, "usage: hookpop-assetgen OUT_DIR [--font-dir DIR] [--music-cache DIR] [--no-contact-sheet]\n");
    // Exit code 2 means a wrong command line, 1 a generation that failed.
    return 2;
  }
  auto r = assetgen::generate(out, font_dir, opt);
  if (!r.ok) {
    std::fprintf(stderr, "hookpop-assetgen: %s\n", r.error.c_str());
    return 1;
  }
  std::printf(
      "hookpop-assetgen: %d sprites, %d sounds, %d music tracks (%d made, %d from the cache, %.1f MB) in %.2f s -> "
      "%s\n",
      r.sprites, r.sounds, r.music.made + r.music.cached, r.music.made, r.music.cached, r.music.bytes / 1e6, r.seconds,
      out.c_str());
  return 0;
}
