// hookpop-assetgen OUT_DIR [--font-dir DIR] [--no-contact-sheet]
// Draws every sprite, synthesises every sound and copies the fonts into OUT_DIR.
#include <cstdio>
#include <cstring>
#include <string>

#include "catalogue.h"

int main(int argc, char** argv) {
  std::string out, font_dir = assetgen::default_font_dir();
  assetgen::Options opt;
  for (int i = 1; i < argc; ++i) {
    if (!std::strcmp(argv[i], "--font-dir") && i + 1 < argc)
      font_dir = argv[++i];
    else if (!std::strcmp(argv[i], "--no-contact-sheet"))
      opt.contact_sheet = false;
    else if (argv[i][0] == '-') {
      std::fprintf(stderr, "hookpop-assetgen: unknown option %s\n", argv[i]);
      return 2;
    } else
      out = argv[i];
  }
  if (out.empty()) {
    std::fprintf(stderr, "usage: hookpop-assetgen OUT_DIR [--font-dir DIR] [--no-contact-sheet]\n");
    return 2;
  }
  auto r = assetgen::generate(out, font_dir, opt);
  if (!r.ok) {
    std::fprintf(stderr, "hookpop-assetgen: %s\n", r.error.c_str());
    return 1;
  }
  std::printf("hookpop-assetgen: %d sprites, %d sounds in %.2f s -> %s\n", r.sprites, r.sounds, r.seconds, out.c_str());
  return 0;
}
